// SPDX-License-Identifier: MIT
// servdb check: the diagnostics of `servdb build --strict`, its verdict as
// the exit status, and nothing written.  Build.StrictRefusesOnlyLines...
// checks that it refuses what a build refuses, line by line.
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Runs `check` twice per case on the same path, rewriting the file each time: once in full,
// comparing the exact stderr, and once with -q. The directory is listed only after the last run,
// so a file left behind by any of them would show.
TEST(Check, TellsWhetherTheFileBuildsWithStrictAndWritesNothing) {
    TempDir dir;
    std::string services = dir.file("services");
    // A line that the C library skips too, such as the range, costs only a warning and leaves the
    // status 0. A line it would read otherwise, such as 010, which is 8 in octal, makes the status
    // 1.
    struct Case {
        const char *text;
        int status;
        std::string err; // FILE stands for the services file
    } cases[] = {
        {"echo 7/tcp\nx11 6000-6063/tcp\n", 0,
         "servdb: FILE:2: warning: port range 6000-6063 is not supported; the C library skips "
         "this line too\n"
         "servdb: FILE: 1 entry, 1 line skipped; builds with --strict\n"},
        {"echo 7/tcp\neight 010/tcp\nhex 0x10/tcp\n", 1,
         "servdb: FILE:2: warning: port 010 has a leading zero, which the C library reads as "
         "octal\n"
         "servdb: FILE:3: warning: port 0x10 is hexadecimal; the C library reads it as 'hex "
         "16/tcp'\n"
         "servdb: FILE:2: port 010 has a leading zero, which the C library reads as octal (and 1 "
         "more line that the C library reads otherwise); 'servdb build --strict' refuses it\n"},
        {"# nothing yet\n", 1,
         "servdb: FILE: no entries; a build refuses it unless given --allow-empty\n"},
    };
    for (const Case &c : cases) {
        write_file(services, c.text);
        std::string err = c.err;
        // Each pass searches from the start again, so the path put in must not hold "FILE" itself,
        // or the loop would not end.
        for (size_t at; (at = err.find("FILE")) != std::string::npos;) err.replace(at, 4, services);
        Outcome checked = servdb({"check", services});
        EXPECT_EQ(checked.status, c.status) << c.text;
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, err) << c.text;
        // Quiet, only a refusal is told.
        Outcome quiet = servdb({"check", "-q", services});
        EXPECT_EQ(quiet.status, c.status) << c.text;
        // The refusal is the last message, so the text from the last "servdb: " is what -q leaves:
        // of the second case's three lines, the third. The 'servdb build --strict' quoted in it
        // has no colon and does not match.
        EXPECT_EQ(quiet.err, c.status == 0 ? "" : err.substr(err.rfind("servdb: ")));
    }
    EXPECT_EQ(list_dir(dir.path()).size(), 1u) << "the services file alone";
}

TEST(Check, ReadsStandardInputAndTellsWhyAFileCannotBeChecked) {
    TempDir dir;
    write_file(dir.file("services"), "echo 7/tcp\n");
    RunOptions from_file;
    from_file.input = dir.file("services");
    Outcome piped = servdb({"check", "-"}, from_file);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err,
              "servdb: standard input: 1 entry, 0 lines skipped; builds with --strict\n");

    write_file(dir.file("empty"), "");
    // Without --allow-empty a file of no entries is refused with status 1, as the "nothing yet"
    // case above shows.
    EXPECT_EQ(servdb({"check", "--allow-empty", "-q", dir.file("empty")}).status, 0);
    Outcome missing = servdb({"check", dir.file("missing")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "servdb: " + dir.file("missing") + ": No such file or directory\n");
    Outcome directory = servdb({"check", dir.path().string()});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "servdb: " + dir.path().string() + ": cannot read: Is a directory\n");
    // The database it would write, in memory, is over the file size limit.
    std::string large;
    // Ports 0 to 1999 make 27780 bytes of text, already more than the 16384 allowed below. The
    // test writes this file itself; the limit is passed only to the run of the command.
    for (int i = 0; i < 2000; ++i)
        large += "s" + std::to_string(i) + " " + std::to_string(i) + "/tcp\n";
    write_file(dir.file("large"), large);
    RunOptions limited;
    limited.file_size_limit = 16384;
    Outcome over = servdb({"check", "-q", dir.file("large")}, limited);
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "servdb: " + dir.file("large") + ": does not build: File too large\n");

    Outcome two = servdb({"check", "a", "b"});
    EXPECT_EQ(two.status, 1);
    // rfind from position 0 can match only at the start, so this checks the first line and leaves
    // what follows it open.
    EXPECT_EQ(two.err.rfind("servdb: check: more than one FILE given\n", 0), 0u) << two.err;
}

} // namespace
} // namespace servdb::test
