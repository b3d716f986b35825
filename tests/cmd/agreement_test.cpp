// A database built from a services file answers every lookup as a scan of
// the file does, and keeps doing so through a dump and a rebuild, and through
// Debian's cdb tool.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cdb_tool.h"
#include "compare.h"
#include "fixtures.h"
#include "run.h"
#include "servent_source.h"
#include "support/lookup.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

class Agreement : public ::testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        write_file(services, GetParam().text);
        Outcome built = servdb({"build", "-o", db, services});
        ASSERT_EQ(built.status, 0) << built.err;
        lookups = lookups_for(GetParam().text);
    }

    // The answers of a scan of the file, asked once: they take the longest.
    const Outcome &from_file() {
        if (file_answers.status < 0)
            file_answers = servdb(concat({"port", "--file", services}, lookups));
        return file_answers;
    }

    // Checks that the database at `path` answers every lookup as the file.
    void expect_answers_as_file(const std::string &path) {
        Outcome from_db = servdb(concat({"port", "--db", path}, lookups));
        EXPECT_EQ(from_db.status, from_file().status);
        EXPECT_EQ(first_difference(from_file().out, from_db.out), "");
        EXPECT_EQ(from_db.err, "");
    }

    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("services.cdb");
    std::vector<std::string> lookups;
    Outcome file_answers;
};

TEST_P(Agreement, DatabaseAnswersEveryLookupAsTheFile) {
    // The file's answers are themselves checked: one line per lookup that a
    // scan finds, and misses among the lookups.
    size_t answered = answered_by_file(services, lookups);
    EXPECT_EQ(std::count(from_file().out.begin(), from_file().out.end(), '\n'), answered);
    EXPECT_GT(answered, lookups.size() / 10);
    EXPECT_LT(answered, lookups.size());
    EXPECT_EQ(from_file().status, 2);
    expect_answers_as_file(db);
}

TEST_P(Agreement, DumpRebuildsADatabaseThatAnswersAlike) {
    std::string dumped = dir.file("dumped"), rebuilt = dir.file("rebuilt.cdb");
    Outcome dump = servdb({"dump", db});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    write_file(dumped, dump.out);
    RunOptions from_stdin;
    from_stdin.input = dumped;
    Outcome build = servdb({"build", "-o", rebuilt, "/dev/stdin"}, from_stdin);
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.err.find("warning"), std::string::npos) << build.err;
    expect_answers_as_file(rebuilt);
    EXPECT_EQ(first_difference(dump.out, servdb({"dump", rebuilt}).out), "");
}

// The entry a value decodes to, and the lookup its key stands for.
std::string decoded(const std::string &value) {
    servent_state state{};
    servent entry{};
    return entry_line(_servent_parsedb(&state, &entry, value.data(), uint32_t(value.size())));
}

std::string scanned(const std::string &services, const std::string &key) {
    servent_state state{};
    state.file_path = services.c_str();
    unsigned port = static_cast<unsigned char>(key[2]) << 8 | static_cast<unsigned char>(key[3]);
    std::string proto = key.substr(4);
    return lookup(state, port, proto.empty() ? nullptr : proto.c_str());
}

// Port/protocol pairs and ports of the entries a scan of the file finds.
size_t keys_expected(const std::string &services) {
    servent_state state{};
    state.file_path = services.c_str();
    _setservent_r(0, &state);
    std::set<std::pair<int, std::string>> pairs;
    std::set<int> ports;
    servent entry{};
    while (_servent_getline(&state) != -1)
        if (_servent_parseline(&state, &entry)) {
            pairs.emplace(entry.s_port, entry.s_proto);
            ports.insert(entry.s_port);
        }
    _servent_close(&state);
    return pairs.size() + ports.size();
}

TEST_P(Agreement, CdbToolDumpsExactlyTheKeysOfTheFile) {
    Outcome dump = run_program(CDB_COMMAND, {"-d", db});
    ASSERT_EQ(dump.status, 0) << dump.err;
    Records records = parse_cdb_dump(dump.out);
    std::set<std::string> keys;
    size_t port_keys = 0;
    for (const auto &[key, value] : records) {
        ASSERT_FALSE(key.empty());
        if (key[0] != '\0') continue;
        port_keys++;
        ASSERT_GE(key.size(), 4u);
        EXPECT_EQ(key[0], '\0');
        EXPECT_EQ(static_cast<unsigned char>(key[1]), key.size() - 4);
        EXPECT_TRUE(keys.insert(key).second) << "key stored twice";
        EXPECT_EQ(decoded(value), scanned(services, key));
    }
    EXPECT_EQ(port_keys, keys_expected(services));
}

TEST_P(Agreement, RecordsRewrittenInAnyOrderAnswerAlike) {
    Records records = parse_cdb_dump(run_program(CDB_COMMAND, {"-d", db}).out);
    // In reverse but for the marker, which stays first, so that the answers
    // cannot depend on the order of the records.
    ASSERT_FALSE(records.empty());
    std::reverse(records.begin() + 1, records.end());
    std::string made = dir.file("made.cdb");
    write_db(made, records);
    expect_answers_as_file(made);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Agreement, ::testing::ValuesIn(all_fixtures()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace servdb::test
