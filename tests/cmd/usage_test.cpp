// The command line as a whole: help, version, and what it refuses.
#include <gtest/gtest.h>

#include "run.h"

namespace servdb::test {
namespace {

TEST(Usage, HelpOfTheCommandAndOfEachSubcommand) {
    Outcome help = servdb({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: servdb COMMAND", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    for (std::string command : {"build", "port", "dump"}) {
        Outcome own = servdb({command, "--help"});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.out.rfind("Usage: servdb " + command, 0), 0u) << own.out;
        EXPECT_EQ(own.err, "");
    }
}

TEST(Usage, Version) {
    Outcome version = servdb({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "servdb " SERVDB_VERSION "\n");
}

struct Refused {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const Refused &param, std::ostream *out) {
    *out << "servdb";
    for (const std::string &arg : param.args) *out << " '" << arg << "'";
}

class UsageErrors : public ::testing::TestWithParam<Refused> {};

TEST_P(UsageErrors, ExitWithOneAMessageAndAHint) {
    Outcome refused = servdb(GetParam().args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "servdb: " + GetParam().message + "\nTry 'servdb --help'.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Usage, UsageErrors,
    ::testing::Values(Refused{{}, "no command given"}, Refused{{"frob"}, "unknown command 'frob'"},
                      Refused{{"--frob"}, "unknown option '--frob'"},
                      Refused{{"build", "--frob"}, "build: unknown option '--frob'"},
                      Refused{{"build", "-o"}, "build: option '-o' needs a value"},
                      Refused{{"build", "--strict=yes"}, "build: option '--strict' takes no value"},
                      Refused{{"build", "a", "b"}, "build: more than one FILE given"},
                      Refused{{"dump", "--frob"}, "dump: unknown option '--frob'"},
                      Refused{{"dump", "a", "b"}, "dump: more than one DB given"}));

} // namespace
} // namespace servdb::test
