// SPDX-License-Identifier: MIT
// The database answers by name and enumerates exactly as the text file it
// was built from: for every name and alias of every fixture, without a
// protocol and with each protocol of the file, and for the whole listing.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

class NameAgreement : public ::testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        write_services(text, GetParam().text, db);
        file.file_path = text.c_str();
        keyed.db_path = db.c_str();
        keyed.flags = SERVENT_KEEPOPEN;
    }
    void TearDown() override {
        _endservent_r(&file);
        _endservent_r(&keyed);
    }

    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    servent_state file{}, keyed{};
};

// The text file's answers, taken from one pass over its entries (the first
// entry in file order of each name, and of each name and protocol), and
// checked against the text scan itself on every name of a small file and
// every hundredth of a large one.
TEST_P(NameAgreement, EveryNameWithAndWithoutEachProtocol) {
    std::map<std::string, std::string> first;                            // name
    std::map<std::pair<std::string, std::string>, std::string> first_of; // name, protocol
    std::set<std::string> protos = {"no-such-protocol"};
    servent entry{};
    while (const servent *e = _getservent_r(&entry, &file)) {
        std::vector<std::string> names = {e->s_name};
        for (char **alias = e->s_aliases; *alias != nullptr; ++alias) names.push_back(*alias);
        for (const std::string &name : names) {
            first.emplace(name, entry_line(e));
            first_of.emplace(std::make_pair(name, std::string(e->s_proto)), entry_line(e));
        }
        protos.insert(e->s_proto);
    }
    first.emplace("no-such-name", "-");
    ASSERT_GT(first.size(), 3u);
    size_t asked = 0;
    for (const auto &[name, line] : first) {
        bool scan = first.size() < 1000 || asked % 100 == 0;
        ++asked;
        EXPECT_EQ(lookup_name(keyed, name.c_str(), nullptr), line) << name;
        if (scan) {
            EXPECT_EQ(lookup_name(file, name.c_str(), nullptr), line) << name;
        }
        for (const std::string &proto : protos) {
            auto found = first_of.find({name, proto});
            std::string expected = found == first_of.end() ? "-" : found->second;
            EXPECT_EQ(lookup_name(keyed, name.c_str(), proto.c_str()), expected)
                << name << "/" << proto;
            if (scan) {
                EXPECT_EQ(lookup_name(file, name.c_str(), proto.c_str()), expected);
            }
        }
    }
}

TEST_P(NameAgreement, TheWholeEnumeration) {
    std::vector<std::string> from_file = enumerate(file);
    EXPECT_GT(from_file.size(), 3u);
    EXPECT_EQ(enumerate(keyed), from_file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NameAgreement, ::testing::ValuesIn(all_fixtures()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace servdb::test
