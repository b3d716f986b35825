// SPDX-License-Identifier: MIT
// Lookup by name on both sources: official names and aliases, with and
// without a protocol, in file order, and the names no entry can have.

#include <string>

#include <gtest/gtest.h>

#include "support/lookup.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

const std::string longest(SERVENT_NAME_MAX, 'n');
const std::string too_long_proto(SERVENT_NAME_MAX + 1, 't');

const std::string fixture = "# by-name fixture\n"
                            "echo 7/tcp ping\n"
                            "echo 7/udp ping\n"
                            "ssh 22/tcp shell\n"
                            "domain 53/udp dns\n"
                            "domain 53/tcp dns\n"
                            "http 80/tcp www www-http\n"
                            "http-alt 80/tcp web\n"
                            "80 8080/tcp\n"
                            "Mixed 99/tcp\n"
                            "tcp-only 100/tcp shared\n"
                            "udp-only 101/udp shared\n"
                            "many 300/tcp a1 a2 a3 a4 a5 a6\n"
                            "bad 99999/tcp hidden\n" +
                            longest + " 200/tcp\n";

struct name_case {
    std::string name;
    const char *proto;
    std::string expected;
};

const name_case cases[] = {
    {"ssh", "tcp", "ssh 22/tcp shell"},
    {"ssh", nullptr, "ssh 22/tcp shell"},
    {"shell", nullptr, "ssh 22/tcp shell"},
    {"shell", "tcp", "ssh 22/tcp shell"},
    {"shell", "udp", "-"},
    {"echo", "udp", "echo 7/udp ping"},
    {"ping", "udp", "echo 7/udp ping"},
    {"ping", nullptr, "echo 7/tcp ping"},
    // The first line of the name is of another protocol.
    {"domain", nullptr, "domain 53/udp dns"},
    {"domain", "tcp", "domain 53/tcp dns"},
    {"dns", "tcp", "domain 53/tcp dns"},
    // A repeated port/protocol line is found by its names.
    {"http-alt", "tcp", "http-alt 80/tcp web"},
    {"web", nullptr, "http-alt 80/tcp web"},
    {"www", "tcp", "http 80/tcp www www-http"},
    // An alias shared by entries of two protocols.
    {"shared", nullptr, "tcp-only 100/tcp shared"},
    {"shared", "udp", "udp-only 101/udp shared"},
    // More aliases than the decoding places without counting them.
    {"a6", nullptr, "many 300/tcp a1 a2 a3 a4 a5 a6"},
    {"many", "tcp", "many 300/tcp a1 a2 a3 a4 a5 a6"},
    // A name that is a number is a name; a port number is not.
    {"80", nullptr, "80 8080/tcp"},
    {"8080", nullptr, "-"},
    // Names and protocols compare byte for byte.
    {"Mixed", "tcp", "Mixed 99/tcp"},
    {"mixed", nullptr, "-"},
    {"SSH", nullptr, "-"},
    {"ssh", "TCP", "-"},
    {"ss", nullptr, "-"},
    {"ssh ", nullptr, "-"},
    // A line that holds no entry lends none of its names.
    {"hidden", nullptr, "-"},
    {"", nullptr, "-"},
    {"", "tcp", "-"},
    {"ssh", "", "-"},
    {longest, "tcp", longest + " 200/tcp"},
    {longest + "n", nullptr, "-"},
    {"ssh", too_long_proto.c_str(), "-"},
};

class ByName : public ::testing::TestWithParam<source> {
  protected:
    void SetUp() override {
        write_services(text, fixture, db);
        use(state, GetParam(), db, text);
    }
    void TearDown() override { _endservent_r(&state); }

    TempDir dir;
    std::string text = dir.file("services");
    std::string db = dir.file("services.cdb");
    servent_state state{};
};

TEST_P(ByName, AnswersEveryCase) {
    for (const name_case &c : cases)
        EXPECT_EQ(lookup_name(state, c.name.c_str(), c.proto), c.expected)
            << c.name << "/" << (c.proto ? c.proto : "(any)");
}

// A source kept open answers a name found before as it did the first time:
// the database decodes an entry it has checked once with no check.
TEST_P(ByName, AnswersEveryCaseAgain) {
    for (int pass = 0; pass < 3; ++pass)
        for (const name_case &c : cases)
            EXPECT_EQ(lookup_name(state, c.name.c_str(), c.proto), c.expected)
                << c.name << "/" << (c.proto ? c.proto : "(any)") << ", pass " << pass;
}

TEST_P(ByName, NameAndPortLookupsShareTheState) {
    EXPECT_EQ(lookup_name(state, "www-http", nullptr), "http 80/tcp www www-http");
    EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp shell");
    EXPECT_EQ(lookup_name(state, "echo", nullptr), "echo 7/tcp ping");
    EXPECT_EQ(lookup_name(state, "nothing", nullptr), "-");
    EXPECT_EQ(lookup_name(state, "echo", "udp"), "echo 7/udp ping");
}

INSTANTIATE_TEST_SUITE_P(Sources, ByName, ::testing::ValuesIn(every_source), source_name);

} // namespace
} // namespace servdb::test
