// SPDX-License-Identifier: MIT
// A database built from a services file answers every lookup by port and by
// name, and lists its entries, as a scan of the file does, and keeps doing
// so through a dump and a rebuild; Debian's cdb tool reads every record.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "cdb_tool.h"
#include "compare.h"
#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/db/value.h"
#include "netdb/source.h"
#include "netdb/source_db.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/lookup.h"
#include "support/run.h"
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

std::string by_name(servent_state &state, const std::string &name, const char *proto) {
    servent entry{};
    return entry_line(_getservbyname_r(name.c_str(), proto, &entry, &state));
}

// What a scan of the file answers, from one pass of the text source: its
// entries in order, and the first entry of each port and protocol, each
// port, each name and protocol and each name (an empty protocol: any).
struct Scan {
    std::vector<std::string> in_order;
    std::map<std::pair<unsigned, std::string>, std::string> by_port;
    std::map<std::pair<std::string, std::string>, std::string> by_name;
};

Scan scan_of(const std::string &services) {
    Scan scan;
    auto state = std::make_unique<servent_state>();
    state->file_path = services.c_str();
    _setservent_r(0, state.get());
    servent entry{};
    while (const servent *e = _getservent_r(&entry, state.get())) {
        std::string line = entry_line(e);
        scan.in_order.push_back(line);
        unsigned port = ntohs(static_cast<uint16_t>(e->s_port));
        scan.by_port.emplace(std::pair(port, e->s_proto), line);
        scan.by_port.emplace(std::pair(port, ""), line);
        std::vector<std::string> names{e->s_name};
        for (char **alias = e->s_aliases; *alias; ++alias) names.push_back(*alias);
        for (const std::string &name : names) {
            scan.by_name.emplace(std::pair(name, e->s_proto), line);
            scan.by_name.emplace(std::pair(name, ""), line);
        }
    }
    _endservent_r(state.get());
    return scan;
}

// Every name and alias, with each protocol it has and with none, and with a
// protocol of no entry; every eighth also asked of the text source itself.
TEST_P(Agreement, DatabaseAnswersEveryNameAsTheFile) {
    Scan scan = scan_of(services);
    auto from_db = std::make_unique<servent_state>(), from_text = std::make_unique<servent_state>();
    from_db->db_path = db.c_str();
    from_text->file_path = services.c_str();
    from_db->flags = from_text->flags = SERVENT_KEEPOPEN;
    size_t asked = 0;
    for (const auto &[key, line] : scan.by_name) {
        const auto &[name, proto] = key;
        EXPECT_EQ(by_name(*from_db, name, proto.empty() ? nullptr : proto.c_str()), line)
            << name << "/" << proto;
        if (proto.empty()) {
            EXPECT_EQ(by_name(*from_db, name, "no-such-proto"), "-") << name;
        }
        if (asked++ % 8 == 0) {
            EXPECT_EQ(by_name(*from_text, name, proto.empty() ? nullptr : proto.c_str()), line)
                << name << "/" << proto;
        }
    }
    _endservent_r(from_db.get());
    _endservent_r(from_text.get());
    EXPECT_GT(asked, 20u);
}

TEST_P(Agreement, DatabaseListsTheEntriesOfTheFileInOrder) {
    std::vector<std::string> from_text = enumerated(nullptr, services.c_str(), 1);
    EXPECT_GT(from_text.size(), 10u);
    EXPECT_EQ(enumerated(db.c_str(), nullptr, 1), from_text);
}

// Dumped and rebuilt, a database has the same entries in the same order,
// answers alike, and dumps the same again.
TEST_P(Agreement, DumpRebuildsADatabaseThatAnswersAlike) {
    std::string dumped = dir.file("dumped"), rebuilt = dir.file("rebuilt.cdb");
    Outcome dump = servdb({"dump", db});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    write_file(dumped, dump.out);
    RunOptions from_stdin;
    from_stdin.input = dumped;
    Outcome build = servdb({"build", "-o", rebuilt, "-"}, from_stdin);
    ASSERT_EQ(build.status, 0) << build.err;
    std::istringstream warnings(build.err);
    for (std::string line; std::getline(warnings, line);)
        if (line.find("warning") != std::string::npos) {
            EXPECT_TRUE(line.find("repeats the port and protocol of line") != std::string::npos ||
                        line.find("more warnings not shown") != std::string::npos)
                << line;
        }
    expect_answers_as_file(rebuilt);
    EXPECT_EQ(enumerated(rebuilt.c_str(), nullptr, 1), enumerated(nullptr, services.c_str(), 1));
    EXPECT_EQ(first_difference(dump.out, servdb({"dump", rebuilt}).out), "");
}

const unsigned char *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The entry a value stored under `key` in the database `db` decodes to,
// the one it refers to for a reference.
std::string decoded(const std::string &db, const std::string &key, const std::string &value) {
    cdbr reader{};
    if (_cdbr_open(&reader, db.c_str(), 1) != 0) return "cannot open " + db;
    servent_state state{};
    servent entry{};
    const void *found;
    uint32_t length;
    std::string line = "-";
    if (entry_value(reader, bytes_of(key), uint32_t(key.size()), value.data(),
                    uint32_t(value.size()), reader._rec, &found, &length) == cdbr_found)
        line = entry_line(_servent_parsedb(&state, &entry, found, length));
    _cdbr_close(&reader);
    return line;
}

// The records, as the cdb tool lists them in file order, with their
// positions; laid out again in another order, each reference is pointed
// at where the record it names now lies.
Records moved_references(const Records &from, const Records &to) {
    std::map<uint32_t, std::string> key_at;
    uint32_t pos = db_first_record;
    for (const auto &[key, value] : from) {
        key_at[pos] = key;
        pos += uint32_t(8 + key.size() + value.size());
    }
    std::map<std::string, uint32_t> now_at;
    pos = db_first_record;
    for (const auto &[key, value] : to) {
        now_at[key] = pos;
        pos += uint32_t(8 + key.size() + value.size());
    }
    Records moved = to;
    for (auto &[key, value] : moved) {
        if (value.size() != reference_size) continue;
        unsigned char reference[reference_size];
        uint32_t target = now_at.at(key_at.at(db_number(bytes_of(value))));
        encode_reference(bytes_of(key), uint32_t(key.size()), target, reference);
        value.assign(reinterpret_cast<const char *>(reference), reference_size);
    }
    return moved;
}

// What a scan answers for the lookup that a key stands for.
std::string scanned(const Scan &scan, const db_key &key) {
    auto text = [](const unsigned char *s, uint32_t n) {
        return std::string(reinterpret_cast<const char *>(s), n);
    };
    auto answer = [](const auto &map, const auto &k) {
        auto found = map.find(k);
        return found == map.end() ? std::string("-") : found->second;
    };
    if (key.kind == db_key_kind::port)
        return answer(scan.by_port, std::pair(key.port, text(key.proto, key.proto_len)));
    if (key.kind == db_key_kind::name)
        return answer(scan.by_name,
                      std::pair(text(key.name, key.name_len), text(key.proto, key.proto_len)));
    return key.index < scan.in_order.size() ? scan.in_order[key.index]
                                            : "no entry " + std::to_string(key.index);
}

// Debian's cdb tool reads every record of the database, the marker first;
// each other record is what a scan of the file answers for its key, and
// every answer of the scan has its key.
TEST_P(Agreement, CdbToolDumpsExactlyTheKeysOfTheFile) {
    Outcome dump = run_program(CDB_COMMAND, {"-d", db});
    ASSERT_EQ(dump.status, 0) << dump.err;
    Records records = parse_cdb_dump(dump.out);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].first,
              std::string(reinterpret_cast<const char *>(marker_key), marker_key_size));
    Scan scan = scan_of(services);
    std::set<std::string> keys;
    std::map<db_key_kind, size_t> kinds;
    for (size_t i = 1; i < records.size(); ++i) {
        const auto &[key, value] = records[i];
        db_key parsed;
        ASSERT_TRUE(parse_key(reinterpret_cast<const unsigned char *>(key.data()),
                              uint32_t(key.size()), parsed))
            << testing::PrintToString(key);
        EXPECT_TRUE(keys.insert(key).second) << "key stored twice";
        kinds[parsed.kind]++;
        EXPECT_EQ(decoded(db, key, value), scanned(scan, parsed)) << testing::PrintToString(key);
    }
    std::map<db_key_kind, size_t> expected{{db_key_kind::port, scan.by_port.size()},
                                           {db_key_kind::name, scan.by_name.size()},
                                           {db_key_kind::order, scan.in_order.size()}};
    EXPECT_EQ(kinds, expected);
}

TEST_P(Agreement, RecordsRewrittenInAnyOrderAnswerAlike) {
    Records records = parse_cdb_dump(run_program(CDB_COMMAND, {"-d", db}).out);
    // In reverse but for the marker, which stays first, so that the answers
    // cannot depend on the order of the records.
    ASSERT_FALSE(records.empty());
    Records reversed = records;
    std::reverse(reversed.begin() + 1, reversed.end());
    std::string made = dir.file("made.cdb");
    write_db(made, moved_references(records, reversed));
    expect_answers_as_file(made);
}

// Whatever the records, the writer lays them out so that Debian's cdb tool
// reads every one back, in the order written: binary and empty keys and
// values, a key stored twice, values longer than the writer's buffer.
TEST(Writer, CdbToolReadsBackEveryRecordInOrder) {
    TempDir dir;
    Records records = {{"", ""},
                       {std::string("\0\xff\n", 3), "binary key"},
                       {"twice", "first"},
                       {"twice", "second"},
                       {"long", std::string(200000, 'v')},
                       {"empty value", ""}};
    for (int i = 0; i < 2000; ++i)
        records.emplace_back("key " + std::to_string(i), std::to_string(i));
    write_db(dir.file("db"), records);
    Outcome dump = run_program(CDB_COMMAND, {"-d", dir.file("db")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(parse_cdb_dump(dump.out) == records);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Agreement, ::testing::ValuesIn(all_fixtures()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace servdb::test
