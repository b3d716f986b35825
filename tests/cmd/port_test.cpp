// SPDX-License-Identifier: MIT
// servdb port: the layout of its answers, its exit status, and the
// arguments it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include <arpa/inet.h>

#include "compare.h"
#include "netdb/db/format.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/run.h"
#include "support/stored.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Runs `servdb port`, `name` and `list` as a user would and compares exit status, stdout and
// stderr with exact text. The Port fixture writes one services file, builds a database from it,
// and runs each of its tests once against either source, so both must give the same answers. The
// later suites cover arguments that are refused and sources that cannot be opened, where the
// wording of the message matters as much as the status. Across them, 0 means every lookup was
// answered, 2 that some lookup missed, and 1 that the command could not do its work.
const char hint[] = "Try 'servdb port --help'.\n";

// The parameter, "db" or "file", picks which source the command is given; the expected output
// never depends on it. A test that needs other entries must rewrite `services` and also rebuild
// `db`, or the "db" run would still see the entries from SetUp.
class Port : public ::testing::TestWithParam<const char *> {
  protected:
    // The entries cover the edges: port 0 and port 65535, one port under two protocols, entries
    // with no, one and two aliases, and a name of 21 characters that exactly fills the name
    // column.
    void SetUp() override {
        write_file(services, "ssh 22/tcp\n"
                             "ssh 22/udp sshd\n"
                             "averyveryverylongname 5001/tcp a b\n"
                             "zero 0/tcp\n"
                             "top 65535/udp last\n");
        ASSERT_EQ(servdb({"build", "-o", db, services}).status, 0);
    }

    // The options that name the source under test.
    std::vector<std::string> source() const {
        // The parameter is a C string, so it is wrapped in std::string to compare its text rather
        // than its address.
        return std::string(GetParam()) == "db" ? std::vector<std::string>{"--db", db}
                                               : std::vector<std::string>{"--file", services};
    }

    // Must stay declared before the two paths, whose initializers call it; members are initialized
    // in the order of their declaration.
    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("services.cdb");
};

TEST_P(Port, PrintsEntriesInTheLayoutOfGetent) {
    // The answers come in the order of the arguments. A name is padded to 21 characters and
    // followed by a space, so "ssh" gets 19 spaces and the longest name only one. A bare "22"
    // matches both ssh entries but prints just the first, 22/tcp.
    Outcome found =
        servdb(concat(concat({"port"}, source()), {"22", "22/udp", "5001", "0", "65535/udp"}));
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.out, "ssh                   22/tcp\n"
                         "ssh                   22/udp sshd\n"
                         "averyveryverylongname 5001/tcp a b\n"
                         "zero                  0/tcp\n"
                         "top                   65535/udp last\n");
}

TEST_P(Port, ExitsWithTwoWhenAnyPortIsNotFound) {
    // Ports 22 and 65535 do exist, but not under sctp and tcp, so a protocol that does not match
    // is a miss like the unknown port 23. The one hit is still printed, and the misses leave
    // nothing on stderr.
    Outcome some =
        servdb(concat(concat({"port"}, source()), {"23", "22/udp", "22/sctp", "65535/tcp"}));
    EXPECT_EQ(some.status, 2);
    EXPECT_EQ(some.out, "ssh                   22/udp sshd\n");
    EXPECT_EQ(some.err, "");
    Outcome none = servdb(concat(concat({"port"}, source()), {"1"}));
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
}

// A run of one lookup opens the source for it alone and a run of several
// keeps it open: each lookup, hit or miss, answers alike either way.
TEST_P(Port, OneLookupAnswersAsInARunOfSeveral) {
    // Every `found` list must hold at least one miss, written as an empty answer, because the
    // combined run below is expected to exit with 2.
    struct Run {
        std::string command;
        std::vector<std::pair<std::string, std::string>> found; // each key and its answer
    } const runs[] = {
        {"port",
         {{"22", "ssh                   22/tcp\n"},
          {"23", ""},
          {"5001", "averyveryverylongname 5001/tcp a b\n"},
          {"65535/udp", "top                   65535/udp last\n"}}},
        {"name",
         {{"sshd", "ssh                   22/udp sshd\n"},
          {"nope", ""},
          {"b/tcp", "averyveryverylongname 5001/tcp a b\n"}}},
    };
    for (const Run &run : runs) {
        std::vector<std::string> several = concat({run.command}, source());
        std::string all_found;
        for (const auto &[key, found] : run.found) {
            // A single key takes the path that opens the source for one lookup. The same key is
            // then added to `several`, with its answer added to `all_found`, so the combined run
            // is checked against the very answers given one at a time.
            Outcome alone = servdb(concat(concat({run.command}, source()), {key}));
            EXPECT_EQ(alone.status, found.empty() ? 2 : 0) << key;
            EXPECT_EQ(alone.err, "") << key;
            EXPECT_EQ(alone.out, found) << key;
            several.push_back(key);
            all_found += found;
        }
        // Hits that follow a miss show that a failed lookup leaves the open source usable: 5001
        // comes after the missing 23, and b/tcp after nope.
        Outcome together = servdb(several);
        EXPECT_EQ(together.status, 2) << run.command;
        EXPECT_EQ(together.err, "") << run.command;
        EXPECT_EQ(together.out, all_found) << run.command;
    }
}

// A crafted source cannot drive the terminal or fake a line of output.
TEST_P(Port, EscapesControlCharacters) {
    write_file(services, "evil\x1b[2J 23/tcp a\rb\x7f\n");
    ASSERT_EQ(servdb({"build", "-o", db, services}).status, 0);
    Outcome found = servdb(concat(concat({"port"}, source()), {"23"}));
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "evil\\x1b[2J           23/tcp a\\x0db\\x7f\n");
    // A C1 control in UTF-8 (U+009B is a terminal's CSI, as ESC [ is) is
    // escaped too; other characters, whose bytes may fall in the same range
    // (U+0101 is C4 81), are as they are.
    write_file(services, "evil\xc2\x9b"
                         "2J 24/tcp \xc4\x81\xc2\x80 \xc3\xa9\n");
    ASSERT_EQ(servdb({"build", "-o", db, services}).status, 0);
    EXPECT_EQ(servdb(concat(concat({"port"}, source()), {"24"})).out,
              "evil\\xc2\\x9b2J        24/tcp \xc4\x81\\xc2\\x80 \xc3\xa9\n");
}

TEST_P(Port, NameFindsTheFirstEntryByNameOrAlias) {
    // "ssh" takes the tcp entry because it comes first, "ssh/udp" passes over it, and "sshd" is
    // only an alias of the udp entry. The udp line therefore appears twice, once for each key that
    // leads to it.
    Outcome found =
        servdb(concat(concat({"name"}, source()), {"ssh", "sshd", "ssh/udp", "b/tcp", "last/udp"}));
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.out, "ssh                   22/tcp\n"
                         "ssh                   22/udp sshd\n"
                         "ssh                   22/udp sshd\n"
                         "averyveryverylongname 5001/tcp a b\n"
                         "top                   65535/udp last\n");
    // Two misses and a hit: names are compared with regard to case, so "SSH" finds nothing, and
    // "sshd" is an alias under udp but not under tcp.
    Outcome some = servdb(concat(concat({"name"}, source()), {"SSH", "sshd/tcp", "zero"}));
    EXPECT_EQ(some.status, 2);
    EXPECT_EQ(some.out, "zero                  0/tcp\n");
}

TEST_P(Port, ListPrintsEveryEntryInFileOrder) {
    // The entries are neither sorted nor unique, so a listing that sorted them or dropped the
    // second 2/tcp would fail; the commented line must not show up.
    write_file(services, "b 2/tcp\na 1/tcp\nb 2/tcp repeat\n# c 3/tcp\n");
    ASSERT_EQ(servdb({"build", "-q", "-o", db, services}).status, 0);
    Outcome listed = servdb(concat({"list"}, source()));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "b                     2/tcp\n"
                          "a                     1/tcp\n"
                          "b                     2/tcp repeat\n");
}

// '-' is standard input for every command that reads a file.
TEST_P(Port, DashIsStandardInput) {
    // The input is the path of a regular file, which can be read again from its start; a pipe in
    // its place is refused, as PipeIsRefusedRatherThanMissing checks.
    RunOptions from_source;
    from_source.input = std::string(GetParam()) == "db" ? db : services;
    std::string option = std::string(GetParam()) == "db" ? "--db" : "--file";
    Outcome found = servdb({"port", option, "-", "22/udp"}, from_source);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "ssh                   22/udp sshd\n");
    Outcome listed = servdb({"list", option, "-"}, from_source);
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The first 22 characters are the padded name column and its separating space, enough to show
    // that the listing starts with the ssh entry.
    EXPECT_EQ(listed.out.substr(0, 22), "ssh                   ");
    // `dump` and `status` work on a database alone, so they are tried only in the "db" run. A dump
    // puts single spaces between fields, hence the 11 characters of "ssh 22/tcp\n" without
    // padding.
    if (option == "--db") {
        Outcome dumped = servdb({"dump", "-"}, from_source);
        EXPECT_EQ(dumped.status, 0) << dumped.err;
        EXPECT_EQ(dumped.out.substr(0, 11), "ssh 22/tcp\n");
        Outcome status = servdb({"status", "--db", "-"}, from_source);
        EXPECT_EQ(status.status, 0) << status.out << status.err;
    }
}

// Each TEST_P above runs once for each of these values; source() treats anything other than "db"
// as the services file.
INSTANTIATE_TEST_SUITE_P(Sources, Port, ::testing::Values("db", "file"));

TEST(NameUsage, RefusesWithAMessageAndAHint) {
    // /dev/null holds no entries, so a name that was wrongly accepted would end as a miss with
    // status 2 rather than the 1 expected here.
    for (const auto &[arg, message] : std::vector<std::pair<std::string, std::string>>{
             {"/tcp", "'/tcp' is not NAME or NAME/PROTO, both non-empty"},
             {"ssh/", "'ssh/' is not NAME or NAME/PROTO, both non-empty"},
             {"--bogus", "unknown option '--bogus'"}}) {
        Outcome refused = servdb({"name", "--file", "/dev/null", arg});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "servdb: name: " + message + "\nTry 'servdb name --help'.\n");
    }
    EXPECT_EQ(servdb({"name"}).err, "servdb: name: no NAME given\nTry 'servdb name --help'.\n");
    EXPECT_EQ(servdb({"list", "x"}).err,
              "servdb: list: unexpected argument 'x'\nTry 'servdb list --help'.\n");
}

// A port number is looked up as a name all the same (a file may name a
// service so), and only when it is not found is the user pointed to
// `servdb port`; a name that is no number gets no such hint.
TEST(NameUsage, APortNumberNotFoundAsANamePointsToPort) {
    TempDir dir;
    write_file(dir.file("services"), "ssh 22/tcp\n80 8080/tcp\n");
    // The four names cover each outcome: "22/tcp" misses and looks like a port, "80" is a
    // service's real name, "ssh" is found, and "nosuch" misses without a hint. Stderr is compared
    // whole, so a message about "nosuch" would fail the test.
    Outcome missed =
        servdb({"name", "--file", dir.file("services"), "22/tcp", "80", "ssh", "nosuch"});
    EXPECT_EQ(missed.status, 2);
    EXPECT_EQ(missed.out, "80                    8080/tcp\nssh                   22/tcp\n");
    EXPECT_EQ(missed.err, "servdb: name: no service is named '22/tcp'; use 'servdb port 22/tcp' "
                          "to look up a port number\n");
}

// One refused command line. `name` becomes part of the test's name, so it may hold only letters,
// digits and underscores and must be unique in the suite; `message` leaves out the "servdb: port:
// " prefix and the closing hint.
struct BadArguments {
    const char *name;
    std::vector<std::string> args; // after "port --file FILE"
    std::string message;
};

// Names the case in test output rather than dumping its bytes.
void PrintTo(const BadArguments &param, std::ostream *out) {
    *out << param.name;
}

class PortUsage : public ::testing::TestWithParam<BadArguments> {};

// A usage error prints nothing on stdout, even for the good arguments
// before the bad one.
TEST_P(PortUsage, RefusesWithAMessageAndAHint) {
    TempDir dir;
    write_file(dir.file("services"), "ssh 22/tcp\n");
    // The services file is sound and holds port 22, so only the arguments can cause the refusal,
    // and a lookup done before all of them were checked would show on stdout.
    Outcome refused = servdb(concat({"port", "--file", dir.file("services")}, GetParam().args));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "servdb: port: " + GetParam().message + "\n" + hint);
}

// The argument is quoted back exactly as given, so an empty one reads '' and a leading blank stays
// visible.
std::string not_a_port(const std::string &arg) {
    return "'" + arg + "' is not PORT or PORT/PROTO with PORT from 0 to 65535";
}

// 65536 is one past the highest port, and the twenty nines overflow even 64 bits, so a parser that
// wrapped around would be caught. "+22", " 22" and "-1" are forms that strtoul accepts but the
// command must not.
INSTANTIATE_TEST_SUITE_P(
    Port, PortUsage,
    ::testing::Values(
        BadArguments{"no_port", {}, "no PORT given"},
        BadArguments{"over_65535", {"22", "65536"}, not_a_port("65536")},
        BadArguments{"huge", {"99999999999999999999"}, not_a_port("99999999999999999999")},
        BadArguments{"plus_sign", {"+22"}, not_a_port("+22")},
        BadArguments{"trailing_junk", {"22x/tcp"}, not_a_port("22x/tcp")},
        BadArguments{"hex", {"0x16"}, not_a_port("0x16")},
        BadArguments{"blank", {" 22"}, not_a_port(" 22")},
        BadArguments{"empty", {""}, not_a_port("")},
        BadArguments{"empty_protocol", {"22/"}, not_a_port("22/")},
        BadArguments{"protocol_only", {"/tcp"}, not_a_port("/tcp")},
        BadArguments{"negative", {"-1"}, not_a_port("-1")},
        BadArguments{"name",
                     {"22", "http/tcp"},
                     "'http/tcp' is not a port number; use 'servdb name http/tcp' to look up "
                     "a service name"},
        BadArguments{"unknown_option", {"--bogus", "22"}, "unknown option '--bogus'"},
        BadArguments{"db_without_path", {"22", "--db"}, "option '--db' needs a file name"},
        BadArguments{"db_empty", {"22", "--db="}, "option '--db' needs a file name"}),
    [](const auto &info) { return std::string(info.param.name); });

// Each source tried is named with the reason it could not serve, and the
// next step where there is one.
// A lookup that meets damage is no miss: the command says the database is
// damaged and how to rebuild it, and exits 1, where a miss exits 2.  The
// entry of 22/tcp, which the name ssh refers to, fails its checksum.
TEST(PortSources, DamageIsToldAndExitsOne) {
    TempDir dir;
    std::string services = dir.file("services"), db = dir.file("services.cdb");
    write_file(services, "ssh 22/tcp\nhttp 80/tcp www\n");
    ASSERT_EQ(servdb({"build", "-q", "-o", db, services}).status, 0);
    unsigned char key[port_key_max];
    auto [at, length] = stored_at(db, key, make_port_key(htons(22), "tcp", key));
    ASSERT_GT(at, 0u);
    std::string bytes = read_file(db);
    bytes[at + length - 1] ^= 0x20;
    write_file(db, bytes);

    const std::string damaged =
        "servdb: " + db + ": damaged; run 'servdb build -o " + db + "' to rebuild it\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"port", "--db", db, "22/tcp"}, 1, "", damaged},
        {{"name", "--db", db, "ssh"}, 1, "", damaged},
        {{"name", "--db", db, "www", "ssh"}, 1, "http                  80/tcp www\n", damaged},
        {{"port", "--db", db, "81/tcp"}, 2, "", ""},
        {{"port", "--db", db, "80/tcp"}, 0, "http                  80/tcp www\n", ""},
    };
    for (const auto &c : cases) {
        Outcome run = servdb(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(run.out, c.out) << c.args.back();
        EXPECT_EQ(run.err, c.err) << c.args.back();
    }
}

// A services file written over in place while the command reads it (the
// rewrite made between its first read and its next, by a preloaded
// library): the command says so and exits 1, rather than answer from a mix
// of the two versions or end its listing as if whole.
TEST(PortSources, AServicesFileChangedWhileItIsReadIsToldToBeReadAgain) {
    TempDir dir;
    std::string services = dir.file("services"), next = dir.file("next");
    std::string text;
    // Far more than one read of the file takes in.
    for (unsigned port = 1; port <= 3000; ++port)
        text += "svc-" + std::to_string(port) + " " + std::to_string(port) + "/tcp\n";
    write_file(next, "moved 2500/tcp\n" + text);
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    setenv("SERVDB_TEST_REWRITE", services.c_str(), 1);
    setenv("SERVDB_TEST_REWRITE_WITH", next.c_str(), 1);
    setenv("LD_PRELOAD", REWRITE_MID_READ, 1);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"port", "--file", services, "2500/tcp"},
          std::vector<std::string>{"list", "--file", services}}) {
        write_file(services, text);
        Outcome run = servdb(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err,
                  "servdb: " + services + ": changed while it was read; run the command again\n")
            << args[0];
    }
    unsetenv("LD_PRELOAD");
    unsetenv("SERVDB_TEST_REWRITE");
    unsetenv("SERVDB_TEST_REWRITE_WITH");
    if (asan)
        setenv("ASAN_OPTIONS", asan, 1);
    else
        unsetenv("ASAN_OPTIONS");
}

TEST(PortSources, ReportsWhyEachSourceCannotBeUsed) {
    TempDir dir;
    std::string text = dir.file("text"), absent = dir.file("absent"), subdir = dir.file("subdir");
    write_file(text, "ssh 22/tcp\n");
    std::filesystem::create_directory(subdir);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct {
        std::vector<std::string> source;
        std::string message;
    } const cases[] = {
        {{"--db", absent},
         absent + ": No such file or directory; run 'servdb build -o " + absent +
             "' to create it\n"},
        {{"--file", absent}, absent + ": No such file or directory\n"},
        {{"--db", text}, text + ": not a services database\n"},
        {{"--file", subdir}, subdir + ": Is a directory\n"},
        {{"--file", fifo}, fifo + ": not a regular file\n"},
        {{"--file", "/dev/zero"}, "/dev/zero: not a regular file\n"},
        {{"--db", fifo}, fifo + ": not a regular file\n"},
        {{"--db", "/dev/null"}, "/dev/null: not a regular file\n"},
        {{"--file", "/proc/self/mem"}, "/proc/self/mem: cannot read: Input/output error\n"},
        {{"--db", subdir, "--file", absent},
         subdir + ": Is a directory\nservdb: " + absent + ": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        Outcome none = servdb(concat(concat({"port"}, c.source), {"22"}));
        EXPECT_EQ(none.status, 1) << c.message;
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err, "servdb: " + c.message);
    }
}

// A pipe can be read once: as a lookup source it would answer the first
// lookup and miss every other, so it is refused.
TEST(PortSources, PipeIsRefusedRatherThanMissing) {
    Outcome refused = run_program(
        "/bin/sh", {"-c", "printf 'ssh 22/tcp\\n' | " SERVDB_COMMAND " port --file - 22 22"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "servdb: standard input: not a regular file\n");
    // So is a database through a pipe, which is no less a database.
    TempDir dir;
    std::string db = dir.file("db");
    write_file(dir.file("services"), "ssh 22/tcp\n");
    ASSERT_EQ(servdb({"build", "-q", "-o", db, dir.file("services")}).status, 0);
    Outcome piped =
        run_program("/bin/sh", {"-c", "cat \"$1\" | " SERVDB_COMMAND " port --db - 22", "sh", db});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "servdb: standard input: not a regular file\n");
}

TEST(PortSources, FileAnswersWhenTheDatabaseCannotBeOpened) {
    TempDir dir;
    write_file(dir.file("text"), "ssh 22/tcp\n");
    // One database path does not exist and the other is a text file, so falling back is checked
    // both for a failed open and for content that is no database.
    for (const std::string &db : {dir.file("absent"), dir.file("text")}) {
        Outcome found = servdb({"port", "--db", db, "--file", dir.file("text"), "22"});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out, "ssh                   22/tcp\n");
    }
}

// A database named as the services file reads as lines that hold no entry;
// that it is a database is told, with the option to name it by, whatever
// its format version (here one of version 4 too).
TEST(PortSources, ADatabaseNamedAsTheFileIsToldToBeOne) {
    TempDir dir;
    write_file(dir.file("services"), "ssh 22/tcp\n");
    std::string db = dir.file("my db.cdb"), old = dir.file("old.cdb");
    ASSERT_EQ(servdb({"build", "-q", "-o", db, dir.file("services")}).status, 0);
    std::string bytes = read_file(db);
    bytes[2048 + 8 + 7] = 4; // the marker's version, least significant byte first
    write_file(old, bytes);
    for (const auto &[path, quoted] : {std::pair{db, "'" + db + "'"}, std::pair{old, old}}) {
        const std::vector<std::string> commands[] = {{"port", "--file", path, "22"},
                                                     {"name", "--file", path, "ssh"},
                                                     {"list", "--file", path}};
        for (const std::vector<std::string> &command : commands) {
            Outcome told = servdb(command);
            EXPECT_EQ(told.status, 1) << command[0];
            EXPECT_EQ(told.out, "");
            EXPECT_EQ(told.err, "servdb: " + path +
                                    ": is a servdb database, not a services file; use --db " +
                                    quoted + "\n")
                << command[0];
        }
    }
}

TEST(PortSources, DatabaseIsUsedBeforeTheFile) {
    TempDir dir;
    write_file(dir.file("old"), "old 22/tcp\n");
    write_file(dir.file("new"), "new 22/tcp\n");
    ASSERT_EQ(servdb({"build", "-o", dir.file("db"), dir.file("old")}).status, 0);
    // Both sources answer port 22 under different names, so the output tells which one was used.
    // --file is given first to show that the order of the options does not decide.
    Outcome found = servdb({"port", "--file", dir.file("new"), "--db", dir.file("db"), "22"});
    EXPECT_EQ(found.out, "old                   22/tcp\n");
}

} // namespace
} // namespace servdb::test
