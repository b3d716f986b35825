// SPDX-License-Identifier: MIT
// servdb build: what it reports, and that a database is replaced whole or
// not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "netdb/text/line.h"
#include "support/crowded.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/lookup.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Builds the exact stderr line expected for a bad input line, newline included. Tests join these
// strings and compare the whole of stderr, so a warning that is extra, lost or out of order fails
// them as surely as a wrong word does.
std::string warning(const std::string &file, int line, const std::string &why) {
    return "servdb: " + file + ":" + std::to_string(line) + ": warning: " + why + "\n";
}

TEST(Build, ReportsEachSkippedLineWithItsNumberAndWhy) {
    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("db");
    write_file(services, "# header\n"                // 1
                         "echo 7/tcp\n"              // 2
                         "echo 7/udp\n"              // 3
                         "echo 7/tcp again\n"        // 4
                         "\n"                        // 5
                         "bad 70000/tcp\n"           // 6
                         "noproto 9/\n"              // 7
                         "lonely\n"                  // 8
                         "discard 9/udp sink null\n" // 9
                         "longproto 10/" +
                             std::string(256, 'p') +
                             "\n" // 10
                             "tail 11/tcp\n" +
                             std::string(1030, 'x') +
                             "\n"                        // 11, 12
                             "   # indented comment\n"); // 13
    Outcome built = servdb({"build", "-o", db, services});
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(built.out, "");
    // Follows the reason on each line that the C library takes differently instead of skipping.
    // The quoted reading is worked out, not copied: port 70000 wraps at 16 bits, 70000 - 65536 =
    // 4464.
    const std::string reads = "; the C library reads it as ";
    EXPECT_EQ(built.err,
              warning(services, 4,
                      "repeats the port and protocol of line 2: found by name, not by port") +
                  warning(services, 6, "port 70000 is over 65535" + reads + "'bad 4464/tcp'") +
                  warning(services, 7, "missing protocol" + reads + "'noproto 9/'") +
                  warning(services, 8, "missing port/protocol; the C library skips this line too") +
                  warning(services, 10,
                          describe(line_status::proto_too_long) + reads + "'longproto 10/" +
                              std::string(47, 'p') + "...'") +
                  warning(services, 12,
                          describe(line_status::too_long) +
                              std::string(", which the C library reads whole")) +
                  "servdb: 5 entries stored, 5 lines skipped, " + db + "\n");
}

// Keys crafted to crowd one stretch of a table under a known seed: a build
// takes a random one, so the file builds like any other and every name it
// has is found in the database.
TEST(Build, AFileCraftedToCollideAnswersEveryNameFromTheDatabase) {
    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("db");
    crowded_file crowded = crowded_services(0);
    write_file(services, crowded.text);
    Outcome built = servdb({"build", "-o", db, services});
    // An assertion, because the lookups below mean nothing without a database; the command's own
    // message is shown if the build fails.
    ASSERT_EQ(built.status, 0) << built.err;
    // All names go into one lookup command, so its output must list the answers in the order they
    // were asked for.
    std::vector<std::string> args{"name", "--db", db};
    std::string expected;
    for (size_t i = 0; i < crowded.names.size(); ++i) {
        args.push_back(crowded.names[i] + "/tcp");
        // An output row is the name padded to 22 columns, then port and protocol. A 4-letter name
        // gets 18 spaces. The subtraction is unsigned, so a crafted name may have at most 22
        // characters. The port is i + 1, so the crafted file must number its names from 1 in the
        // order of the list.
        expected += crowded.names[i] + std::string(22 - crowded.names[i].size(), ' ') +
                    std::to_string(i + 1) + "/tcp\n";
    }
    Outcome found = servdb(args);
    EXPECT_EQ(found.status, 0) << found.err;
    // Compares inside EXPECT_TRUE so that a failure prints one short sentence and not two long
    // listings.
    EXPECT_TRUE(found.out == expected) << "some crafted names are not found";
}

TEST(Build, StrictBuildWithoutWarningsWritesTheDatabase) {
    TempDir dir;
    // Comments and blank lines are no reason for --strict to refuse, and neither is one name on
    // the same port under two protocols.
    write_file(dir.file("services"), "# fine\necho 7/tcp\n\necho 7/udp\n");
    Outcome built = servdb({"build", "--strict", "-o", dir.file("db"), dir.file("services")});
    EXPECT_EQ(built.status, 0) << built.err;
    // Status 0 means that the lookup found its entry, so this shows that the database was written
    // and can be read.
    EXPECT_EQ(servdb({"port", "--db", dir.file("db"), "7/udp"}).status, 0);
}

// --strict refuses the lines that the C library's reading of the file takes
// otherwise (tests/nss/strict_test.sh shows each against getent), and only
// them; refusing, it says once, even with -q, which line and what to do.
TEST(Build, StrictRefusesOnlyLinesTheCLibraryReadsOtherwise) {
    // One line tried under --strict. The refusal is only the start of the message, so a case may
    // leave out the end of a long reason. An empty end puts the line last in a file without a
    // closing newline.
    struct Case {
        std::string line;
        std::string refusal;    // empty: the build goes ahead
        std::string end = "\n"; // after the line, the file's last
    };
    // Leading zeros matter only where octal gives another number: 07 is 7 either way and is
    // accepted, while 010 would be 8 to the C library. 09 is not octal at all, and there the
    // library passes over the line.
    const std::string leading_zero = "has a leading zero, which the C library reads as octal";
    // Empty refusals include lines that are skipped, such as "lonely": strictness is about a
    // different reading, not about skipping. The cases come in near pairs that mark the border. A
    // carriage return at the end of the line or in a comment is accepted, but one inside the entry
    // is refused. The line with a leading blank is refused without its newline and accepted with
    // it. Numbers are converted for the message: 0x16 is 1 * 16 + 6 = 22.
    const Case cases[] = {
        {"second 7/tcp alias", ""},
        {"lonely", ""},
        {"seven 07/tcp", ""},
        {"zero 000/tcp", ""},
        {"crlf 8/tcp\r", ""},
        {"comment 8/tcp # a\vb\fc\rd", ""},
        {" \v\f\r ", ""},
        {"eight 010/tcp", "port 010 " + leading_zero},
        {"nine 09/tcp", "port 09 " + leading_zero + ", passing over the line"},
        {"vt 8/tcp\valias", "vertical tab inside the entry, which the C library reads as a blank"},
        {"ff\f8/tcp", "form feed inside the entry"},
        {"cr 8/tcp\ralias", "carriage return inside the entry"},
        {"cr 8/tcp\r # comment", "carriage return inside the entry"},
        {"noproto 8/", "missing protocol; the C library reads it as 'noproto 8/'"},
        {"x 22", "missing protocol; the C library reads it as 'x 22/'"},
        {"x 0x16/tcp", "port 0x16 is hexadecimal; the C library reads it as 'x 22/tcp'"},
        {"x +22/tcp", "port +22 has a sign; the C library reads it as 'x 22/tcp'"},
        {"x 70000/tcp", "port 70000 is over 65535; the C library reads it as 'x 4464/tcp'"},
        {" x 7/ddp al",
         "the last line starts with a blank and ends without a newline, so the C library reads "
         "it as 'x 7/ddp all', its last bytes twice; end the file with a newline",
         ""},
        {" x 7/ddp al", ""},
        {"x 7/ddp al", "", ""},
        {"x11 6000-6063/tcp/udp", ""},
        {"x -1/tcp", ""},
        {"x 22a/tcp", ""},
        {"x 22\r/tcp", ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string services = dir.file("services"), db = dir.file("db");
        // The good first line keeps a case whose own line is skipped from failing for having no
        // entries, which is an error of its own. It also puts the tried line at number 2, which
        // the expected message relies on.
        write_file(services, "echo 7/tcp\n" + c.line + c.end);
        Outcome built = servdb({"build", "--strict", "-q", "-o", db, services});
        // servdb check tells the same, writing nothing.
        Outcome checked = servdb({"check", "-q", services});
        EXPECT_EQ(checked.status, built.status) << c.line << ": " << checked.err;
        if (built.status != 0) {
            // The two commands share the text up to the name of the database. The cut is made at
            // "; " followed by that name, not at the first semicolon, since a refusal can hold one
            // itself, as "missing protocol; the C library reads it as ..." does. What follows the
            // cut is replaced by the ending that check uses.
            EXPECT_EQ(checked.err, built.err.substr(0, built.err.find("; " + db + " ")) +
                                       "; 'servdb build --strict' refuses it\n")
                << c.line;
        }
        if (c.refusal.empty()) {
            EXPECT_EQ(built.status, 0) << c.line << ": " << built.err;
            // With -q an accepted line leaves stderr empty, even one that would otherwise draw a
            // warning for being skipped.
            EXPECT_EQ(built.err, "") << c.line;
            continue;
        }
        EXPECT_EQ(built.status, 1) << c.line;
        EXPECT_EQ(built.err.rfind("servdb: " + services + ":2: " + c.refusal, 0), 0u) << built.err;
        EXPECT_NE(built.err.find("; " + db +
                                 " not written (--strict).  Mend the file and build "
                                 "again ('servdb build --strict -o " +
                                 db + " " + services + "' names every such line)\n"),
                  std::string::npos)
            << built.err;
        // Exactly one newline means exactly one message, so the refusal is not followed by a
        // summary or by a second warning.
        EXPECT_EQ(std::count(built.err.begin(), built.err.end(), '\n'), 1) << built.err;
        // Each case has a directory of its own, so a file found here could only come from this
        // build.
        EXPECT_FALSE(std::filesystem::exists(db)) << c.line;
    }
}

// A line with two faults counts once; a repeated port counts not at all.
TEST(Build, StrictRefusalCountsEachLineOnce) {
    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("db");
    write_file(services, "echo 7/tcp\nvt\v010/tcp\nbad 70000/tcp\necho 7/tcp again\n");
    Outcome built = servdb({"build", "--strict", "-o", db, services});
    EXPECT_EQ(built.status, 1);
    EXPECT_NE(built.err.find("servdb: " + services +
                             ":2: vertical tab inside the entry, which the C library reads as a "
                             "blank (and 1 more line that the C library reads otherwise); "),
              std::string::npos)
        << built.err;
}

TEST(Build, AllowEmptyWritesADatabaseWithoutEntries) {
    TempDir dir;
    // A file without entries fails an ordinary build, so the success below is owed to
    // --allow-empty alone.
    write_file(dir.file("services"), "# none yet\n");
    Outcome built = servdb({"build", "--allow-empty", "-o", dir.file("db"), dir.file("services")});
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "servdb: 0 entries stored, 0 lines skipped, " + dir.file("db") + "\n");
    // Status 2 is the answer for a port that is not found. The empty database was opened and
    // searched; an error would have given another status, as failed builds give 1.
    EXPECT_EQ(servdb({"port", "--db", dir.file("db"), "7"}).status, 2);
}

// A file of many bad lines gives a screenful of warnings, not one per line.
TEST(Build, WarningsStopAfterAHundredWithACountOfTheRest) {
    TempDir dir;
    std::string services = dir.file("services"), text = "echo 7/tcp\n";
    // The bad lines are numbers 2 to 251, after the one good line that lets the build succeed.
    for (int i = 0; i < 250; ++i) text += "bad 70000/tcp\n";
    write_file(services, text);
    Outcome built = servdb({"build", "-o", dir.file("db"), services});
    EXPECT_EQ(built.status, 0);
    std::string expected;
    for (int line = 2; line <= 101; ++line)
        expected += warning(services, line,
                            "port 70000 is over 65535; the C library reads it as 'bad 4464/tcp'");
    expected += "servdb: " + services + ": warning: 150 more warnings not shown\n";
    expected += "servdb: 1 entry stored, 250 lines skipped, " + dir.file("db") + "\n";
    EXPECT_EQ(built.err, expected);

    // Builds again over the database just made. With -q the warnings, the count of the rest and
    // the summary are all silent, and the database is still usable.
    Outcome quiet = servdb({"build", "-q", "-o", dir.file("db"), services});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(servdb({"port", "--db", dir.file("db"), "7/tcp"}).status, 0);
}

TEST(Build, ReadsStandardInputForADash) {
    TempDir dir;
    write_file(dir.file("services"), "echo 7/tcp\nbad 70000/tcp\n");
    // The file is given as the command's standard input and its path is not among the arguments,
    // so the warning has to call it "standard input".
    RunOptions from_file;
    from_file.input = dir.file("services");
    Outcome built = servdb({"build", "-o", dir.file("db"), "-"}, from_file);
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, warning("standard input", 2,
                                 "port 70000 is over 65535; the C library "
                                 "reads it as 'bad 4464/tcp'") +
                             "servdb: 1 entry stored, 1 line skipped, " + dir.file("db") + "\n");
    EXPECT_EQ(servdb({"port", "--db", dir.file("db"), "7/tcp"}).out,
              "echo                  7/tcp\n");
}

TEST(Build, ReadsAPipe) {
    TempDir dir;
    std::string db = dir.file("db");
    // Both ways of naming standard input are tried, since a pipe has no size to ask for beforehand
    // and cannot be read a second time.
    for (const std::string &input : {std::string("-"), std::string("/dev/stdin")}) {
        // The doubled backslash leaves \n for printf to turn into a newline. SERVDB_COMMAND is a
        // string literal that the preprocessor joins to its neighbours, so it has to stay a macro.
        Outcome built = run_program(
            "/bin/sh",
            {"-c", "printf 'echo 7/tcp\\n' | " SERVDB_COMMAND " build -q -o " + db + " " + input});
        EXPECT_EQ(built.status, 0) << input << ": " << built.err;
        EXPECT_EQ(servdb({"port", "--db", db, "7/tcp"}).status, 0) << input;
        // Removes the database so that the second round cannot pass on what the first one left.
        std::remove(db.c_str());
    }
}

// The temporary file's name is longer than the target's; a target name of
// up to the longest a file may have is still built.
TEST(Build, TargetNamesUpToTheLongestAllowed) {
    TempDir dir;
    write_file(dir.file("services"), "echo 7/tcp\n");
    // A name like .db.Xy12Zw is eight bytes longer than db. At that rate a target of 247 bytes
    // gives a temporary name of 255, which still fits where names may have 255 bytes, while 248
    // gives 256, which does not. 255 is the longest target itself.
    for (size_t length : {247, 248, 251, 255}) {
        std::string db = dir.file(std::string(length, 'd'));
        Outcome built = servdb({"build", "-q", "-o", db, dir.file("services")});
        EXPECT_EQ(built.status, 0) << length << ": " << built.err;
        EXPECT_EQ(servdb({"port", "--db", db, "7/tcp"}).status, 0) << length;
    }
    // Listing the directory also catches a temporary file left beside the databases, which the
    // lookups would not notice.
    EXPECT_EQ(list_dir(dir.path()).size(), 5u) << "the services file and four databases";
}

TEST(Build, DatabaseIsReadableByAllWhateverTheUmask) {
    TempDir dir;
    std::string db = dir.file("db");
    write_file(dir.file("services"), "echo 7/tcp\n");
    ASSERT_EQ(servdb({"build", "-q", "-o", db, dir.file("services")}).status, 0);
    // The old mode and the umask below each lead to 0600 if the build copies the one or obeys the
    // other, so 0644 at the end rules out both.
    chmod(db.c_str(), 0600); // an old database that only its owner could read
    RunOptions strict_umask;
    // Under umask 077 a file created with mode 0644 comes out as 0600, so the build has to set the
    // mode itself after creating the file.
    strict_umask.umask = 077;
    ASSERT_EQ(servdb({"build", "-o", db, dir.file("services")}, strict_umask).status, 0);
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison, so
    // none of them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A reader that has the old database open keeps reading it whole: the new
// one is a new file renamed over the name, never the old one rewritten.
TEST(Build, ReplacesTheDatabaseWithoutTouchingTheOldFile) {
    TempDir dir;
    std::string db = dir.file("db");
    write_file(dir.file("old"), "echo 7/tcp\n");
    write_file(dir.file("new"), "discard 9/udp\n");
    ASSERT_EQ(servdb({"build", "-o", db, dir.file("old")}).status, 0);
    std::string old_bytes = read_file(db);
    // Opened before the second build, so the descriptor stays tied to the old file even once the
    // name leads to another one.
    int reader = open(db.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    ASSERT_EQ(servdb({"build", "-o", db, dir.file("new")}).status, 0);
    // One byte longer than the old database, so that a file that had grown would make pread return
    // more than the old size. A file cut short would make it return less.
    std::string still(old_bytes.size() + 1, '\0');
    EXPECT_EQ(pread(reader, still.data(), still.size(), 0), ssize_t(old_bytes.size()));
    still.resize(old_bytes.size());
    EXPECT_EQ(still, old_bytes);
    close(reader);
    EXPECT_EQ(servdb({"port", "--db", db, "9/udp"}).status, 0);
    // The old entry must be gone: a build replaces the contents and does not merge into them.
    EXPECT_EQ(servdb({"port", "--db", db, "7/tcp"}).status, 2);
}

// A build killed by SIGKILL on a file system without unnamed files leaves
// its temporary file behind; the next build is not disturbed by it, and
// readers never take it for the database.
TEST(Build, SucceedsBesideATemporaryFileOfAKilledBuild) {
    TempDir dir;
    std::string db = dir.file("db");
    // Made by hand in the form of a build's temporary name, hidden and with a random ending. Its
    // 5000 bytes of 0xff are no database, so a command that took it for one would not find the
    // port below.
    write_file(dir.file(".db.Xy12Zw"), std::string(5000, '\xff'));
    write_file(dir.file("services"), "echo 7/tcp\n");
    ASSERT_EQ(servdb({"build", "-o", db, dir.file("services")}).status, 0);
    EXPECT_EQ(servdb({"port", "--db", db, "7"}).status, 0);
}

// A symbolic link to a database is replaced by the new database, and the
// file it pointed to is left as it was.
TEST(Build, ReplacesASymbolicLinkToARegularFile) {
    TempDir dir;
    // Two names that are easily confused: "old" is the services file and "old.cdb" is the database
    // built from it, to which the link will point.
    std::string db = dir.file("db"), old = dir.file("old.cdb");
    write_file(dir.file("services"), "echo 7/tcp\n");
    write_file(dir.file("old"), "discard 9/udp\n");
    ASSERT_EQ(servdb({"build", "-q", "-o", old, dir.file("old")}).status, 0);
    std::string old_bytes = read_file(old);
    ASSERT_EQ(symlink(old.c_str(), db.c_str()), 0);
    ASSERT_EQ(servdb({"build", "-q", "-o", db, dir.file("services")}).status, 0);
    struct stat st;
    // lstat looks at the name itself. stat would follow a link left in place and report a regular
    // file either way.
    ASSERT_EQ(lstat(db.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(old), old_bytes);
    EXPECT_EQ(servdb({"port", "--db", db, "7/tcp"}).status, 0);
}

// What may stand at the target, and whether a build replaces it: a
// database of any format version, an empty file, or anything with --force;
// never a file that is not a database without it.
struct ExistingTarget {
    const char *name;
    std::string bytes; // "DB": a database; "DB3": one whose marker says version 3
    bool force;
    bool replaced;
};

// GoogleTest finds this through the namespace of its argument, so it has to stay in the same
// namespace as the type.
void PrintTo(const ExistingTarget &param, std::ostream *out) {
    *out << param.name;
}

// Has no members of its own; it ties the parameter type to the test below and gives the
// instantiation its name.
class ExistingTargets : public ::testing::TestWithParam<ExistingTarget> {};

TEST_P(ExistingTargets, AreReplacedOnlyWhenDatabases) {
    TempDir dir;
    std::string target = dir.file("target"), services = dir.file("services");
    write_file(services, "echo 7/tcp\n");
    // Matches both "DB" and "DB3". For these a real database is built at the target from another
    // services file, so a replacement shows by its entry for 7/tcp.
    if (GetParam().bytes.rfind("DB", 0) == 0) {
        write_file(dir.file("old"), "discard 9/udp\n");
        ASSERT_EQ(servdb({"build", "-q", "-o", target, dir.file("old")}).status, 0);
        if (GetParam().bytes == "DB3") {
            std::string old = read_file(target);
            // The offset comes to 2048 + 8 + 7 = 2063. It holds only while the marker is the first
            // record and its key has 7 bytes; a change to either must be followed here, or the
            // patch lands on other bytes.
            const size_t version_at = 2048 + 8 + 7; // after the marker's header and key
            // The length 4 is given because the text holds zero bytes. Without it the string would
            // end after \x03, and replacing four bytes by one would make the file three bytes
            // shorter and shift all that follows.
            old.replace(version_at, 4, std::string("\x03\0\0\0", 4));
            write_file(target, old);
        }
    } else {
        write_file(target, GetParam().bytes);
    }
    std::string before = read_file(target);
    std::vector<std::string> args{"build", "-q", "-o", target, services};
    // Inserted at index 1, just after "build", so that it stands among the options and before the
    // services file.
    if (GetParam().force) args.insert(args.begin() + 1, "--force");

    Outcome built = servdb(args);
    if (GetParam().replaced) {
        EXPECT_EQ(built.status, 0) << built.err;
        EXPECT_EQ(built.err, "");
        EXPECT_EQ(servdb({"port", "--db", target, "7/tcp"}).out, "echo                  7/tcp\n");
    } else {
        EXPECT_EQ(built.status, 1);
        EXPECT_EQ(built.err, "servdb: " + target +
                                 ": exists and is not a services database; left as it was.  "
                                 "Name a database file with -o, or give --force to replace "
                                 "it\n");
        // Refusal must leave the target's bytes alone, not just report an error.
        EXPECT_EQ(read_file(target), before);
    }
    // Database cases have three files: the target, the services file and the "old" input. The
    // others have two, so any further file is a leftover.
    EXPECT_EQ(list_dir(dir.path()).size(), GetParam().bytes.rfind("DB", 0) == 0 ? 3u : 2u)
        << "no temporary file left";
}

// "zeros" stands for a file that is not empty yet says nothing: unlike the empty file it has to be
// refused. The forced text file has the same bytes as the refused one, so only --force makes the
// difference. The last argument turns each name into part of the test's name, which allows only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Build, ExistingTargets,
    ::testing::Values(ExistingTarget{"database", "DB", false, true},
                      ExistingTarget{"older_database", "DB3", false, true},
                      ExistingTarget{"empty_file", "", false, true},
                      ExistingTarget{"text_file", "my notes\n", false, false},
                      ExistingTarget{"zeros", std::string(4096, '\0'), false, false},
                      ExistingTarget{"text_file_forced", "my notes\n", true, true}),
    [](const auto &info) { return std::string(info.param.name); });

struct SpecialTarget {
    const char *name;
    const char *kind; // as the message names it
    // Makes the node at `path`: 0, or the errno of a refusal.
    int (*make)(const std::string &path);
};

void PrintTo(const SpecialTarget &param, std::ostream *out) {
    *out << param.name;
}

// Turns the usual 0 or -1 of a system call into 0 or its errno. Call it directly around the system
// call, since a later call may change errno.
int made(int result) {
    return result == 0 ? 0 : errno;
}

// The nodes name device numbers in the range kept for local use, so that
// no driver answers them: nothing the test does can reach a real device.
const dev_t no_driver = makedev(240, 17);

// The lambdas capture nothing, which lets them convert to the plain function pointer of the
// struct. In the last case the expected kind is that of the file behind the link, so the build has
// to look through the link to name it.
const SpecialTarget special_targets[] = {
    {"fifo", "a FIFO", [](const std::string &path) { return made(mkfifo(path.c_str(), 0644)); }},
    {"character_device", "a character device",
     [](const std::string &path) { return made(mknod(path.c_str(), S_IFCHR | 0666, no_driver)); }},
    {"block_device", "a block device",
     [](const std::string &path) { return made(mknod(path.c_str(), S_IFBLK | 0660, no_driver)); }},
    {"socket", "a socket",
     [](const std::string &path) {
         // The braces zero the whole address. The copy below adds no terminator, so the path is
         // ended by one of these zeros.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Strictly shorter is needed to keep one zero byte after the path. With the 108 bytes
         // that Linux has, a path of 107 fits and one of 108 does not.
         if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
         path.copy(address.sun_path, path.size());
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         // bind is what creates the node in the file system, and the node stays when the socket is
         // closed. The errno is taken here, before close can change it.
         int error = made(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address));
         close(fd);
         return error;
     }},
    {"link_to_a_fifo", "a FIFO",
     [](const std::string &path) {
         std::string fifo = path + ".fifo";
         if (mkfifo(fifo.c_str(), 0644) != 0) return errno;
         return made(symlink(fifo.c_str(), path.c_str()));
     }},
};

class SpecialTargets : public ::testing::TestWithParam<SpecialTarget> {};

// `servdb build -o /dev/null` run as root must not rename a file over the
// machine's /dev/null: a target that is not a regular file is refused, and
// left the very node it was, with nothing else in its directory.
TEST_P(SpecialTargets, AreRefusedAndLeftAsTheyWere) {
    TempDir dir;
    std::string target = dir.file("target");
    write_file(dir.file("services"), "echo 7/tcp\n");
    // Only EPERM skips the case, since making device nodes takes a privilege that the test may
    // lack. Any other error fails it, so a broken setup does not pass for a skipped one.
    if (int error = GetParam().make(target); error != 0) {
        if (error == EPERM) GTEST_SKIP() << "mknod is not permitted here: needs root";
        FAIL() << GetParam().name << ": " << std::strerror(error);
    }
    struct stat before;
    // lstat, so that for a link the link itself is recorded and compared later, not the FIFO
    // behind it.
    ASSERT_EQ(lstat(target.c_str(), &before), 0);
    // Listed after the node is made, because the link case puts a second file, the FIFO, into the
    // directory.
    auto names = list_dir(dir.path());

    Outcome built = servdb({"build", "-o", target, dir.file("services")});
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(built.err, "servdb: " + target + ": is " + GetParam().kind +
                             ", not a regular file; left as it was.  Name a database file "
                             "with -o\n");
    struct stat after;
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    // A file renamed over the name would have another inode number, even if its type and mode were
    // the same.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(list_dir(dir.path()), names) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Build, SpecialTargets, ::testing::ValuesIn(special_targets),
                         [](const auto &info) { return std::string(info.param.name); });

struct FailedBuild {
    const char *name;
    std::vector<std::string> args; // after "build"; DIR/ stands for the test's directory
    std::string message;           // part of what stderr says
    // Handed to the command as its limit on the size of files. Only the write error case sets it.
    long long file_size_limit = -1;
};

// Names the case in test output rather than dumping its bytes.
void PrintTo(const FailedBuild &param, std::ostream *out) {
    *out << param.name;
}

class FailedBuilds : public ::testing::TestWithParam<FailedBuild> {};

// The name and bytes of every file in a directory.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    // Kept sorted by name, so two snapshots compare equal whatever order the directory is read in.
    // is_regular_file follows links, so a link to a file is recorded with the bytes of the file
    // behind it. Subdirectories are noted by name and not entered.
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? read_file(entry.path().string()) : "(not a file)";
    return files;
}

// Whatever makes a build fail, the old database and its input are left
// byte for byte as they were, and no temporary file is left behind.
TEST_P(FailedBuilds, LeaveTheOldDatabaseAndNoTemporaryFile) {
    TempDir dir;
    std::string db = dir.file("services.cdb");
    write_file(dir.file("good"), "echo 7/tcp\n");
    write_file(dir.file("warned"), "echo 7/tcp\nbad 70000/tcp\n");
    // 4000 entries give a database larger than the 16384 bytes allowed in the write error case, so
    // writing fails part of the way through.
    write_file(dir.file("large"), generated_services(4000));
    write_file(dir.file("empty"), "");
    write_file(dir.file("comments"), "# nothing but\n\n  # comments\n");
    write_file(dir.file("passwd"),
               "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534::/:/bin/false\n");
    std::filesystem::create_directory(dir.file("subdir"));
    ASSERT_EQ(servdb({"build", "-o", db, dir.file("good")}).status, 0);
    // A second name for the same file. Comparing paths would not show that this input is the
    // database to be written; only the identity of the file does.
    std::filesystem::create_hard_link(db, dir.file("link"));
    std::filesystem::create_symlink(dir.file("passwd"), dir.file("text-link"));
    // Taken once all the files are in place and before the command runs, so every difference found
    // later is the build's doing.
    auto before = snapshot(dir.path());

    // Puts the real directory in place of each "DIR/", in the arguments and in the expected
    // message alike. The search starts again from the beginning after each replacement, so the
    // directory's own path must not contain "DIR/", or the loop would not end.
    auto in_dir = [&](std::string text) {
        for (size_t at; (at = text.find("DIR/")) != std::string::npos;)
            text.replace(at, 4, dir.path().string() + "/");
        return text;
    };
    std::vector<std::string> args{"build"};
    for (const std::string &arg : GetParam().args) args.push_back(in_dir(arg));
    RunOptions options;
    options.file_size_limit = GetParam().file_size_limit;
    Outcome failed = servdb(args, options);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find(in_dir(GetParam().message)), std::string::npos) << failed.err;
    // The message must also be the first thing on stderr, with the program's name in front.
    EXPECT_EQ(failed.err.rfind("servdb: ", 0), 0u) << failed.err;
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Some cases fix which complaint wins. When input and target are both DIR/good, the expected
// message says that the input is the database to write, though the same file is also a target that
// is not a database. With the operands mixed up, the services file stands as the target and is
// protected by not being a database. /dev/zero never ends, so that build can fail only through its
// limit of 256 MiB.
INSTANTIATE_TEST_SUITE_P(
    Build, FailedBuilds,
    ::testing::Values(FailedBuild{"missing_input",
                                  {"-o", "DIR/services.cdb", "DIR/absent"},
                                  "absent: No such file or directory"},
                      FailedBuild{"input_is_a_directory",
                                  {"-o", "DIR/services.cdb", "DIR/subdir"},
                                  "subdir: cannot read: Is a directory"},
                      FailedBuild{"strict_with_a_warning",
                                  {"--strict", "-o", "DIR/services.cdb", "DIR/warned"},
                                  "warned:2: port 70000 is over 65535; the C library "
                                  "reads it as 'bad 4464/tcp'; "
                                  "DIR/services.cdb left as it was (--strict)"},
                      FailedBuild{"operands_mixed_up",
                                  {"-o", "DIR/good", "DIR/services.cdb"},
                                  "DIR/good: exists and is not a services database; left as "
                                  "it was.  Name a database file with -o, or give --force to "
                                  "replace it"},
                      FailedBuild{"missing_source",
                                  {"--source", "DIR/absent", "-o", "DIR/services.cdb", "DIR/good"},
                                  "servdb: DIR/absent: No such file or directory"},
                      FailedBuild{"source_is_not_a_file",
                                  {"--source", "DIR/subdir", "-o", "DIR/services.cdb", "DIR/good"},
                                  "servdb: DIR/subdir: is not a regular file that can be checked "
                                  "later, so cannot be recorded as the services file the "
                                  "database stands for"},
                      FailedBuild{"target_is_a_text_file",
                                  {"-o", "DIR/passwd", "DIR/good"},
                                  "DIR/passwd: exists and is not a services database"},
                      FailedBuild{"target_is_a_link_to_a_text_file",
                                  {"-o", "DIR/text-link", "DIR/good"},
                                  "DIR/text-link: exists and is not a services database"},
                      FailedBuild{"input_is_the_database",
                                  {"-o", "DIR/services.cdb", "DIR/services.cdb"},
                                  "services.cdb: is the database to write"},
                      FailedBuild{"input_is_the_target",
                                  {"-o", "DIR/good", "DIR/good"},
                                  "good: is the database to write, "
                                  "DIR/good; name the services file to read"},
                      FailedBuild{"input_is_a_link_to_the_database",
                                  {"-o", "DIR/services.cdb", "DIR/link"},
                                  "link: is the database to write"},
                      FailedBuild{"endless_input",
                                  {"-o", "DIR/services.cdb", "/dev/zero"},
                                  "/dev/zero: cannot read past 256 MiB, far more than any "
                                  "services file holds"},
                      FailedBuild{"empty_input",
                                  {"-o", "DIR/services.cdb", "DIR/empty"},
                                  "empty: no entries; "
                                  "DIR/services.cdb left as it was.  Name a "
                                  "services file, or give --allow-empty"},
                      FailedBuild{"only_comments",
                                  {"-o", "DIR/services.cdb", "DIR/comments"},
                                  "comments: no entries"},
                      FailedBuild{"not_a_services_file",
                                  {"-o", "DIR/services.cdb", "DIR/passwd"},
                                  "passwd: no entries"},
                      FailedBuild{"write_error",
                                  {"-o", "DIR/services.cdb", "DIR/large"},
                                  "services.cdb: cannot write: File too large",
                                  16384},
                      FailedBuild{"target_is_a_directory",
                                  {"-o", "DIR/subdir", "DIR/good"},
                                  "subdir: is a directory, not a regular file; left as it "
                                  "was"},
                      FailedBuild{"target_directory_missing",
                                  {"-o", "DIR/absent/services.cdb", "DIR/good"},
                                  "services.cdb: cannot open the directory DIR/absent: No such "
                                  "file or directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// A target that names a descriptor of the command, as /dev/stdout does (a
// link to /proc/self/fd/1), is refused: renamed over, the machine's link
// would become a database, and the file that standard output is open on be
// left empty.  The links here stand for /dev's own, which a failing build
// would replace.
TEST(Build, ATargetNamingADescriptorIsRefused) {
    TempDir dir;
    write_file(dir.file("services"), "echo 7/tcp\n");
    // Three ways to the same descriptor: a direct link, a relative link to that link, and a link
    // to the directory of descriptors, used as fd/1. The path in /proc is also given as it stands.
    // Checking only the first link, or only the last part of the path, would miss some of them.
    std::filesystem::create_symlink("/proc/self/fd/1", dir.file("stdout"));
    std::filesystem::create_symlink("stdout", dir.file("link-to-stdout"));
    std::filesystem::create_symlink("/dev/fd", dir.file("fd"));
    for (const std::string &target : {dir.file("stdout"), dir.file("link-to-stdout"),
                                      dir.file("fd") + "/1", std::string("/proc/self/fd/1")}) {
        // Emptied for every target. An empty file is one that a build replaces without --force, so
        // the refusal cannot come from what standard output holds.
        write_file(dir.file("out.cdb"), "");
        // The words after the script become $0 to $3: the command, the target, the services file
        // and the file for standard output. Passed this way, the paths need no quoting inside the
        // script. With exec the command takes the shell's place and keeps descriptor 1 open on
        // out.cdb.
        Outcome refused = run_program(
            "/bin/sh", {"-c", "exec \"$0\" build -o \"$1\" \"$2\" > \"$3\"", SERVDB_COMMAND, target,
                        dir.file("services"), dir.file("out.cdb")});
        EXPECT_EQ(refused.status, 1) << target;
        EXPECT_EQ(refused.err, "servdb: " + target +
                                   ": names a descriptor of this command, not a file; left as it "
                                   "was.  A database cannot be written to standard output: name "
                                   "a database file with -o\n");
        EXPECT_EQ(read_file(dir.file("out.cdb")), "");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("stdout")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link-to-stdout")));
}

// With SOURCE_DATE_EPOCH set, two builds of one file are the same bytes,
// built at that time, and so are two builds of its bytes from standard
// input (which records no file); without it, each build draws its seed.
// A value that is no count of seconds fails the build, writing nothing.
TEST(Build, SourceDateEpochMakesTheSameBytesOfTheSameInput) {
    TempDir dir;
    std::string services = dir.file("services");
    write_file(services, "echo 7/tcp ping\nssh 22/tcp\nhttp 80/tcp www\n");
    RunOptions from_file;
    from_file.input = services;
    // Sets the variable in the test's own process, from which the command inherits it, and clears
    // it afterwards so that later commands do not see it. A null epoch leaves it unset, which is
    // not the same as setting it to an empty string. Standard input is always the services file,
    // though it matters only when the input is "-".
    auto build = [&](const char *epoch, const std::string &db, const std::string &input) {
        if (epoch)
            setenv("SOURCE_DATE_EPOCH", epoch, 1);
        else
            unsetenv("SOURCE_DATE_EPOCH");
        Outcome built = servdb({"build", "-q", "-o", db, input}, from_file);
        unsetenv("SOURCE_DATE_EPOCH");
        return built;
    };
    for (const std::string &input : {services, std::string("-")}) {
        ASSERT_EQ(build("1700000000", dir.file("a"), input).status, 0) << input;
        ASSERT_EQ(build("1700000000", dir.file("b"), input).status, 0) << input;
        EXPECT_TRUE(read_file(dir.file("a")) == read_file(dir.file("b"))) << input;
    }
    // An empty value does not fail the build, unlike the bad values tried below.
    ASSERT_EQ(build("", dir.file("c"), "-").status, 0);
    ASSERT_EQ(build(nullptr, dir.file("d"), "-").status, 0);
    EXPECT_FALSE(read_file(dir.file("c")) == read_file(dir.file("d")));

    // The status shows local time, so the zone is fixed to get the same text on every machine.
    // 1700000000 seconds are 19675 days and 80000 seconds, and 80000 seconds are 22:13:20.
    setenv("TZ", "UTC", 1);
    Outcome status = servdb({"status", "--db", dir.file("a")});
    unsetenv("TZ");
    EXPECT_NE(status.out.find("\nbuilt:    2023-11-14 22:13:20 +0000\n"), std::string::npos)
        << status.out;

    // Each value would get past a looser check: "17e8" is a number in exponent form, number
    // parsers such as strtoull accept a sign or a leading blank, and the twenty nines are all
    // digits but exceed 64 bits, whose largest value is about 1.8 * 10^19.
    for (const char *bad : {"yesterday", "-1", "17e8", " 1", "99999999999999999999"}) {
        Outcome refused = build(bad, dir.file("e"), services);
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_EQ(refused.err, "servdb: SOURCE_DATE_EPOCH is not a number of seconds since 1970 "
                               "(digits only); set it to one, or unset it\n")
            << bad;
        // No other step builds to "e", so the file would exist only if a refused build had written
        // it.
        EXPECT_FALSE(std::filesystem::exists(dir.file("e"))) << bad;
    }
}

} // namespace
} // namespace servdb::test
