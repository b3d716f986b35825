// SPDX-License-Identifier: MIT
// The command line as a whole: help, version, and what it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "netdb/db/paths.h"
#include "servdb.h"
#include "support/files.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Runs the built command as a user would and compares its exit status, stdout and stderr with the
// text expected of it. Most tests go through servdb(); those that need a standard stream closed or
// unwritable go through servdb_with_descriptor(), which forks and execs the command itself. Tests
// that read or write files use a TempDir of their own, so none relies on what another left behind.
// The refusals at the end are a table of arguments and messages, run by one parameterized test.
// The list below drives the help tests, so a command added to it must appear in the general help
// and have help of its own.
const std::vector<std::string> commands{"build", "check", "port", "name", "list", "status", "dump"};

// Every line fits a terminal of 80 columns.
void expect_narrow(const std::string &text) {
    // getline drops the newline, so a line of exactly 80 bytes passes and one of 81 fails. The
    // size is in bytes, which equals columns only while the help is ASCII.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << "'" << line << "'";
}

TEST(Usage, HelpOfTheCommandInEveryForm) {
    // The first element is spelled out as a vector because a bare inner brace list gives the loop
    // no type to deduce; the others then convert to it.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"help"},
                                                 {"help", "help"},
                                                 {"help", "-h"},
                                                 {"help", "--help"}}) {
        Outcome help = servdb(args);
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 can match only at the start, so this is a test for a prefix: any
        // text before the usage line fails it.
        EXPECT_EQ(help.out.rfind("Usage: servdb COMMAND", 0), 0u) << help.out;
        for (const std::string &command : commands)
            EXPECT_NE(help.out.find("\n  " + command + " "), std::string::npos) << command;
        // The path macros are string literals joined to their neighbours at compile time. The
        // space before and the newline after make the path the last word of its line, so a longer
        // path that merely contains it does not pass.
        EXPECT_NE(help.out.find(" " SERVDB_DB_PATH "\n"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find(" " SERVDB_FILE_PATH "\n"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
        expect_narrow(help.out);
    }
}

TEST(Usage, HelpOfEachCommandInEveryForm) {
    for (const std::string &command : commands) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{command, "--help"}, {command, "-h"}, {"help", command}}) {
            Outcome own = servdb(args);
            EXPECT_EQ(own.status, 0);
            // The command's name is part of the prefix, so general help printed in place of the
            // command's own fails here.
            EXPECT_EQ(own.out.rfind("Usage: servdb " + command, 0), 0u) << own.out;
            EXPECT_EQ(own.err, "");
            expect_narrow(own.out);
        }
    }
}

// The project's version (servdb.pc's, tests/packaging/install_test.sh) is
// the header's, in each of its forms, the library's, and the command's.
TEST(Usage, Version) {
    unsigned major, minor, patch;
    // Asserted, not expected: with fewer than three numbers read, the variables compared below
    // would be uninitialized.
    ASSERT_EQ(std::sscanf(SERVDB_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(SERVDB_VERSION_MAJOR, major);
    EXPECT_EQ(SERVDB_VERSION_MINOR, minor);
    EXPECT_EQ(SERVDB_VERSION_PATCH, patch);
    // Shifts bind tighter than |, so the number is major, minor and patch in fields of 8 bits for
    // the lower two: 1.2.3 would give 65536 + 512 + 3 = 66051. Minor and patch must stay below
    // 256, or they would run into the field above.
    EXPECT_EQ(SERVDB_VERSION_NUMBER, major << 16 | minor << 8 | patch);
    EXPECT_STREQ(SERVDB_VERSION, SERVDB_PROJECT_VERSION);
    EXPECT_STREQ(servdb_version(), SERVDB_PROJECT_VERSION);
    for (const char *option : {"--version", "-V"}) {
        Outcome version = servdb({option});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "servdb " SERVDB_PROJECT_VERSION "\n");
    }
}

// The forms getopt_long reads: a value attached or following, bundled short
// options, long ones abbreviated or with '=', options after the operands.
TEST(Usage, OptionsInEveryFormOfGetopt) {
    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("db");
    write_file(services, "ssh 22/tcp\n");
    // In a bundle, -q takes no value, so -o is read next and takes the rest of the word, or the
    // next word when nothing is left. --out and --q are prefixes that fit one option each; a
    // prefix that fits two is refused, as UsageErrors shows with --s.
    const std::vector<std::vector<std::string>> builds{{"build", "-o" + db, "-q", services},
                                                       {"build", "-qo", db, services},
                                                       {"build", "-qo" + db, services},
                                                       {"build", "--out=" + db, "--q", services},
                                                       {"build", services, "--output", db, "-q"}};
    for (const std::vector<std::string> &args : builds) {
        // Without this, the database of the previous round would satisfy the exists() check below.
        // On the first round there is nothing to remove, which is no error. The last round's
        // database stays for the lookups.
        std::filesystem::remove(db);
        Outcome built = servdb(args);
        EXPECT_EQ(built.status, 0) << args[1] << ": " << built.err;
        EXPECT_EQ(built.err, "") << args[1];
        EXPECT_TRUE(std::filesystem::exists(db)) << args[1];
    }
    // By port or by name, from the database or from the services file, each must print the same
    // single line. The -- ends the options, so ssh after it is an operand.
    const std::vector<std::vector<std::string>> lookups{{"port", "--d=" + db, "22"},
                                                        {"port", "--fi", services, "22/tcp"},
                                                        {"port", "22", "--db", db},
                                                        {"name", "--db", db, "--", "ssh"}};
    for (const std::vector<std::string> &args : lookups) {
        Outcome found = servdb(args);
        EXPECT_EQ(found.status, 0) << args[1] << ": " << found.err;
        EXPECT_EQ(found.out, "ssh                   22/tcp\n") << args[1];
    }
}

// Runs servdb with its standard descriptor `fd` closed, or open on the file
// `path`; the rest as run_program() gives them.  Its stderr is caught.
Outcome servdb_with_descriptor(int fd, const char *path, const std::vector<std::string> &args) {
    // A file rather than a pipe: the parent can wait for the child first and read afterwards, with
    // no pipe to fill up and block the child.
    std::FILE *err = std::tmpfile();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(fileno(err), 2);
        // The three standard descriptors are all open at this point, so closing one makes it the
        // lowest free number, and open() must return that very number. That is why the other two
        // are set up first. With a null path the descriptor simply stays closed across the exec.
        close(fd);
        if (path && open(path, fd == 0 ? O_RDONLY : O_WRONLY) != fd) _exit(126);
        std::vector<char *> argv{const_cast<char *>(SERVDB_COMMAND)};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(SERVDB_COMMAND, argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 126 and 127 differ from the statuses the tests expect, 0 and
        // 1.
        _exit(127);
    }
    int wstatus = 0;
    Outcome outcome;
    // If the fork fails or a signal ends the child, the status is left as Outcome initializes it.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        outcome.status = WEXITSTATUS(wstatus);
    // The child's descriptor shares its file offset with this stream, so the offset stands after
    // whatever the child wrote; reading without rewinding would find nothing.
    std::rewind(err);
    for (int c; (c = std::fgetc(err)) != EOF;) outcome.err += char(c);
    std::fclose(err);
    return outcome;
}

// Output that could not be written, to a full device or to no descriptor at
// all (as a daemon may start the command), fails the command and says so:
// a script must not take a listing it never got for an empty one.
TEST(Usage, OutputThatCannotBeWrittenFails) {
    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("services.cdb");
    write_file(services, "echo 7/tcp ping\n");
    // Built with a working stdout, since the lookups, status and dump below need a database that
    // is sound: their only reason to fail is then the output.
    ASSERT_EQ(servdb({"build", "-q", "-o", db, services}).status, 0);
    const std::vector<std::vector<std::string>> printing{{"--help"},
                                                         {"--version"},
                                                         {"help", "port"},
                                                         {"port", "--db", db, "7"},
                                                         {"name", "--db", db, "echo"},
                                                         {"list", "--file", services},
                                                         {"status", "--db", db},
                                                         {"dump", db}};
    // Writes to /dev/full fail with ENOSPC, and a null path leaves stdout closed. The cast gives
    // both elements one type, as the loop cannot deduce one from a string and a bare nullptr.
    for (const char *path : {"/dev/full", static_cast<const char *>(nullptr)}) {
        for (const std::vector<std::string> &args : printing) {
            Outcome failed = servdb_with_descriptor(1, path, args);
            EXPECT_EQ(failed.status, 1) << args[0] << (path ? path : " closed");
            // Only the prefix is compared, because the system's reason after it differs between a
            // full device and a closed descriptor.
            EXPECT_EQ(failed.err.rfind("servdb: standard output: cannot write: "), 0u)
                << failed.err;
        }
    }
    // A command that prints nothing on stdout needs none.
    Outcome built = servdb_with_descriptor(1, nullptr, {"build", "-q", "-o", db, services});
    EXPECT_EQ(built.status, 0) << built.err;
}

// Standard input closed is no empty services file: it cannot be read.
TEST(Usage, ClosedStandardInputCannotBeRead) {
    TempDir dir;
    std::string db = dir.file("services.cdb");
    // --allow-empty rules out a refusal for lack of entries, so the failure has to come from the
    // read itself.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"build", "--allow-empty", "-o", db, "-"},
          {"check", "--allow-empty", "-"}}) {
        Outcome failed = servdb_with_descriptor(0, nullptr, args);
        EXPECT_EQ(failed.status, 1) << args[0];
        EXPECT_NE(failed.err.find("standard input: cannot read: Bad file descriptor"),
                  std::string::npos)
            << failed.err;
    }
    // The database never existed in this test, so even an empty one left by the failed build would
    // show here.
    EXPECT_FALSE(std::filesystem::exists(db));
}

// One refused command line. The message is what stands between "servdb: " and the newline; the
// test adds both, and the hint.
struct Refused {
    std::vector<std::string> args;
    std::string message;
    std::string help = "servdb"; // the help the hint points at
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refused.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Refused &param, std::ostream *out) {
    *out << "servdb";
    for (const std::string &arg : param.args) *out << " '" << arg << "'";
}

class UsageErrors : public ::testing::TestWithParam<Refused> {};

// The whole of stderr is compared, so a second message or a missing hint fails too, and stdout
// must stay empty.
TEST_P(UsageErrors, ExitWithOneAMessageAndAHintAtTheRightHelp) {
    Outcome refused = servdb(GetParam().args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "servdb: " + GetParam().message + "\nTry '" + GetParam().help + " --help'.\n");
}

// An abbreviated option is reported by its full name: --str=yes is told as --strict. A command
// drops the value of an unknown option, --frob=x becoming --frob, while before any command
// --help=x is quoted whole. After -- the word --db is an operand, so it fails as a port and not as
// an option lacking its value. Cases that leave out the third member expect the hint of the
// general help.
INSTANTIATE_TEST_SUITE_P(
    Usage, UsageErrors,
    ::testing::Values(
        Refused{{}, "no command given"}, Refused{{"frob"}, "unknown command 'frob'"},
        Refused{{"--frob"}, "unknown option '--frob'"},
        Refused{{"--help=x"}, "unknown option '--help=x'"},
        Refused{{"help", "frob"}, "help: unknown command 'frob'"},
        Refused{{"help", "port", "dump"}, "help: more than one COMMAND given"},
        Refused{{"build", "--frob"}, "build: unknown option '--frob'", "servdb build"},
        Refused{{"build", "--frob=x"}, "build: unknown option '--frob'", "servdb build"},
        Refused{{"build", "-x"}, "build: unknown option '-x'", "servdb build"},
        Refused{{"build", "--s"},
                "build: option '--s' is ambiguous: --source or --strict",
                "servdb build"},
        Refused{{"port", "--=x"}, "port: unknown option '--'", "servdb port"},
        Refused{{"build", "-qx"}, "build: unknown option '-x'", "servdb build"},
        Refused{{"build", "-qo"}, "build: option '-o' needs a file name", "servdb build"},
        Refused{{"build", "--out"}, "build: option '--output' needs a file name", "servdb build"},
        Refused{{"build", "--str=yes"}, "build: option '--strict' takes no value", "servdb build"},
        Refused{{"build", "-o"}, "build: option '-o' needs a file name", "servdb build"},
        Refused{
            {"build", "--output="}, "build: option '--output' needs a file name", "servdb build"},
        Refused{
            {"build", "--strict=yes"}, "build: option '--strict' takes no value", "servdb build"},
        Refused{{"build", "--quiet=yes"}, "build: option '--quiet' takes no value", "servdb build"},
        Refused{{"build", "--help=x"}, "option '--help' takes no value", "servdb build"},
        Refused{{"build", "a", "b"}, "build: more than one FILE given", "servdb build"},
        Refused{{"build", "-o", "-", "a"},
                "build: a database cannot be written to standard output; name a file with -o "
                "(./- for one named '-')",
                "servdb build"},
        Refused{{"port", "--help=x"}, "option '--help' takes no value", "servdb port"},
        Refused{{"port", "--", "--db"},
                "port: '--db' is not PORT or PORT/PROTO with PORT from 0 to 65535",
                "servdb port"},
        Refused{{"status", "--f", "x"}, "status: unknown option '--f'", "servdb status"},
        Refused{{"dump", "--frob"}, "dump: unknown option '--frob'", "servdb dump"},
        Refused{{"dump", "a", "b"}, "dump: more than one DB given", "servdb dump"}));

} // namespace
} // namespace servdb::test
