// SPDX-License-Identifier: MIT
// servdb status: what it tells of a database, and its exit status for each
// state the database may be in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <utility>

#include "netdb/db/format.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Checks what `servdb status` prints and returns as a database goes from fresh to stale, is
// absent, or is not a database at all. The fixture builds a small database from a services file,
// and the tests then alter that file, the path asked about or the way the database was built. The
// exit status tells the states apart: 0 fresh, 2 stale, 3 missing, 4 not a services database, and
// 1 for a path that cannot be read as a file.
class Status : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 70000 is out of range, so the build leaves that line out and still succeeds; this
        // is why a file of three lines gives "entries:  2".
        write_file(services, "echo 7/tcp\nbad 70000/tcp\ndiscard 9/udp\n");
        ASSERT_EQ(servdb({"build", "-q", "-o", db, services}).status, 0);
    }

    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("services.cdb");
};

TEST_F(Status, FreshDatabase) {
    Outcome status = servdb({"status", "--db", db});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, "");
    std::string head = "database: " + db +
                       "\n"
                       "format:   servdb 5\n"
                       "entries:  2\n"
                       "source:   " +
                       services + "\nbuilt:    ";
    EXPECT_EQ(status.out.substr(0, head.size()), head) << status.out;
    EXPECT_NE(status.out.find("\nstate:    fresh\n"), std::string::npos) << status.out;
}

// Any change of the file counts, however small and however soon after the
// build: its size, its modification time, or another file renamed over it.
TEST_F(Status, StaleOnceTheFileChanges) {
    // Each change is a closure that runs only after a new build, so it acts on a file the database
    // has just recorded.
    struct {
        const char *name;
        std::function<void()> change;
    } const changes[] = {
        {"appended", [&] { write_file(services, "echo 7/tcp\ndiscard 9/udp\nnew 1/tcp\n"); }},
        {"touched",
         [&] {
             // UTIME_OMIT leaves the access time alone and only the modification time is set, so
             // neither the content nor the size changes in this case.
             struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 5}};
             utimensat(AT_FDCWD, services.c_str(), later, 0);
         }},
        {"replaced",
         [&] {
             // The new file is written elsewhere and renamed into place, so the path leads to
             // another file without the old one being written to.
             write_file(dir.file("new"), "echo 7/tcp\nbad 70000/tcp\ndiscard 9/udp\n");
             rename(dir.file("new").c_str(), services.c_str());
         }},
    };
    for (const auto &c : changes) {
        // Building again clears the staleness left by the previous case, and the check for status
        // 0 proves it, so the 2 that follows can only come from this case's change.
        ASSERT_EQ(servdb({"build", "-q", "-o", db, services}).status, 0);
        ASSERT_EQ(servdb({"status", "--db", db}).status, 0);
        c.change();
        Outcome status = servdb({"status", "--db", db});
        EXPECT_EQ(status.status, 2) << c.name;
        // The text after "changed at " is a time, so the search stops just before it.
        EXPECT_NE(status.out.find("\nstate:    stale (" + services + " changed at "),
                  std::string::npos)
            << c.name << ": " << status.out;
        EXPECT_EQ(status.err, "servdb: " + db + ": stale; run 'servdb build -o " + db + " " +
                                  services + "' to rebuild it\n")
            << c.name;
    }
    // With its source gone the database still exists and can be read, so it counts as stale with
    // status 2, not as missing with status 3.
    std::remove(services.c_str());
    Outcome gone = servdb({"status", "--db", db});
    EXPECT_EQ(gone.status, 2);
    EXPECT_NE(gone.out.find("\nstate:    stale (" + services + ": No such file or directory)\n"),
              std::string::npos)
        << gone.out;
}

TEST_F(Status, MissingAndNotADatabase) {
    Outcome missing = servdb({"status", "--db", dir.file("absent")});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out, "database: " + dir.file("absent") + "\nstate:    missing\n");
    EXPECT_EQ(missing.err, "servdb: " + dir.file("absent") + ": missing; run 'servdb build -o " +
                               dir.file("absent") + "' to create it\n");
    Outcome directory = servdb({"status", "--db", dir.path().string()});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "servdb: " + dir.path().string() + ": Is a directory\n");
    // A device is told for what it is: no build would replace it, as one
    // replaces a file that is not a database.
    for (const auto &[other, why] :
         {std::pair<std::string, std::string>{services, "not a services database"},
          {"/dev/null", "not a regular file"}}) {
        Outcome not_one = servdb({"status", "--db", other});
        EXPECT_EQ(not_one.status, 4) << other;
        EXPECT_EQ(not_one.out, "database: " + other + "\nstate:    not a services database\n");
        EXPECT_EQ(not_one.err, "servdb: " + other + ": " + why + "\n");
    }
}

// A database of the format before this one, sound in every other way, is
// not one to this servdb: its lookups answer from the file, status says so,
// and a build replaces it, as an upgrade's rebuild does.
TEST_F(Status, ADatabaseOfTheFormerFormatIsNotOneAndIsRebuilt) {
    std::string bytes = read_file(db);
    const uint32_t at = db_first_record + 8 + marker_key_size;
    auto *value = reinterpret_cast<unsigned char *>(bytes.data()) + at;
    uint32_t length =
        db_number(reinterpret_cast<const unsigned char *>(bytes.data()) + db_first_record + 4);
    db_marker marker;
    ASSERT_TRUE(decode_marker(value, length, marker));
    marker.version = db_version - 1;
    unsigned char former[marker_value_max];
    ASSERT_EQ(encode_marker(marker, former), length);
    bytes.replace(at, length, reinterpret_cast<const char *>(former), length);
    write_file(db, bytes);

    const std::string told = "servdb: " + db + ": a database of servdb's format " +
                             std::to_string(db_version - 1) + ", which this servdb (format " +
                             std::to_string(db_version) + ") does not read; run 'servdb build -o ";
    Outcome status = servdb({"status", "--db", db});
    EXPECT_EQ(status.status, 4);
    EXPECT_EQ(status.out, "database: " + db + "\nstate:    not a services database\n");
    EXPECT_EQ(status.err, told + db + "' to rebuild it\n");
    Outcome missed = servdb({"port", "--db", db, "9"});
    EXPECT_EQ(missed.status, 1);
    EXPECT_EQ(missed.err, told + db + "' to rebuild it\n");
    Outcome found = servdb({"port", "--db", db, "--file", services, "9"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "discard               9/udp\n");

    Outcome rebuilt = servdb({"build", "-q", "-o", db, services});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(servdb({"status", "--db", db}).status, 0);
}

// A database built from standard input records no services file: what it
// stands for may have changed in any way, so it is never told fresh.  Named
// with --source, the file is recorded and checked as any input is.
TEST_F(Status, BuiltFromStandardInput) {
    RunOptions from_file;
    from_file.input = services;
    ASSERT_EQ(servdb({"build", "-q", "-o", db, "-"}, from_file).status, 0);
    Outcome status = servdb({"status", "--db", db});
    EXPECT_EQ(status.status, 5);
    EXPECT_NE(status.out.find("\nsource:   standard input\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\nstate:    unchecked (built from standard input, which cannot "
                              "be checked)\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.err, "servdb: " + db +
                              ": unchecked, it records no services file to compare with; run "
                              "'servdb build -o " +
                              db + "' to build it from one\n");

    ASSERT_EQ(servdb({"build", "-q", "-o", db, "--source", services, "-"}, from_file).status, 0);
    Outcome named = servdb({"status", "--db", db});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("\nsource:   " + services + "\n"), std::string::npos) << named.out;
    write_file(services, "echo 7/tcp\n");
    EXPECT_EQ(servdb({"status", "--db", db}).status, 2);
}

// A services file named through a descriptor of the building process names
// another file, or none, in the process that checks it later: it is recorded
// as standard input is, and never told fresh whatever that process's input.
TEST_F(Status, BuiltFromAFileNamedThroughADescriptor) {
    for (const char *name :
         {"/dev/stdin", "/dev/fd/0", "/dev//./fd/0", "/proc/self/fd/0", "/proc/$$/fd/0"}) {
        // exec: the shell's own number is then the command's.
        Outcome built = run_program(
            "/bin/bash", {"-c", "exec \"$1\" build -q -o \"$2\" " + std::string(name) + " < \"$3\"",
                          "bash", SERVDB_COMMAND, db, services});
        ASSERT_EQ(built.status, 0) << name << built.err;
        RunOptions from_file;
        from_file.input = services;
        Outcome status = servdb({"status", "--db", db}, from_file);
        EXPECT_EQ(status.status, 5) << name;
        EXPECT_NE(status.out.find("\nsource:   standard input\n"), std::string::npos) << status.out;
    }
    // Named as itself, the same file is recorded and checked.
    ASSERT_EQ(servdb({"build", "-q", "-o", db, services}).status, 0);
    EXPECT_EQ(servdb({"status", "--db", db}).status, 0);
}

// The database is named by --db alone, so a bare operand is refused, as is --file, which `port`,
// `name` and `list` accept.
TEST(StatusUsage, RefusesOperandsAndFile) {
    EXPECT_EQ(servdb({"status", "x"}).err,
              "servdb: status: unexpected argument 'x'\nTry 'servdb status --help'.\n");
    EXPECT_EQ(servdb({"status", "--file", "x"}).err,
              "servdb: status: unknown option '--file'\nTry 'servdb status --help'.\n");
}

} // namespace
} // namespace servdb::test
