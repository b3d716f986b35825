// SPDX-License-Identifier: MIT
// servdb dump: every entry in file order, as lines that build the same
// database again; damaged records reported; files that are no database
// refused at once, however they are crafted.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include "cdb_tool.h"
#include "netdb/db/format.h"
#include "netdb/db/value.h"
#include "netdb/source.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/marker.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

TEST(Dump, PrintsEveryEntryInFileOrderRepeatsIncluded) {
    TempDir dir;
    write_file(dir.file("services"), "domain\t\t53/udp\tnameserver  # a comment\n"
                                     "http 80/tcp www\n"
                                     "bad 70000/tcp\n"
                                     "alt 80/tcp repeated\n"
                                     "\n"
                                     "ssh 22/tcp\n");
    ASSERT_EQ(servdb({"build", "-o", dir.file("db"), dir.file("services")}).status, 0);
    Outcome dump = servdb({"dump", dir.file("db")});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, "");
    EXPECT_EQ(dump.out, "domain 53/udp nameserver\n"
                        "http 80/tcp www\n"
                        "alt 80/tcp repeated\n"
                        "ssh 22/tcp\n");
}

TEST(Dump, EmptyDatabasePrintsNothing) {
    TempDir dir;
    write_file(dir.file("services"), "# nothing here\n");
    ASSERT_EQ(servdb({"build", "--allow-empty", "-o", dir.file("db"), dir.file("services")}).status,
              0);
    Outcome dump = servdb({"dump", dir.file("db")});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, "");
}

// Entries whose fields end in CR, and lines at the line limit whose
// separators are wider than one space: the dump's lines read back as the
// same entries, and stay within the limit.
TEST(Dump, LinesReadBackAsTheSameEntries) {
    TempDir dir;
    std::string at_limit = "wide\t\t\t1/tcp";
    at_limit += std::string(SERVENT_LINE_MAX - at_limit.size() - 3, '\t') + "a\r";
    std::string text = "alias-cr 7/tcp echo\r\r\n"
                       "proto-cr 8/tcp\r\r\n"
                       "name-cr\r 9/tcp\n"
                       "inner\rcr 10/tcp a\rb\n" +
                       at_limit + "\r\n" + "last 11/udp\r\r";
    write_file(dir.file("services"), text);
    ASSERT_EQ(servdb({"build", "-o", dir.file("db"), dir.file("services")}).status, 0);
    Outcome dump = servdb({"dump", dir.file("db")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, "alias-cr 7/tcp echo\r\r\n"
                        "proto-cr 8/tcp\r\r\n"
                        "name-cr\r 9/tcp\n"
                        "inner\rcr 10/tcp a\rb\n"
                        "wide 1/tcp a\r\r\n"
                        "last 11/udp\r\r\n");

    write_file(dir.file("dumped"), dump.out);
    ASSERT_EQ(servdb({"build", "-o", dir.file("rebuilt"), dir.file("dumped")}).status, 0);
    std::vector<std::string> original = enumerated(nullptr, dir.file("services").c_str(), 0);
    EXPECT_EQ(original.size(), 6u);
    EXPECT_EQ(enumerated(dir.file("rebuilt").c_str(), nullptr, 0), original);
    EXPECT_EQ(enumerated(nullptr, dir.file("dumped").c_str(), 0), original);
}

// A crafted name reaches a terminal escaped, and a file or a pipe byte for
// byte, so that the dump still builds the same database.
TEST(Dump, EscapesControlCharactersOnATerminalOnly) {
    TempDir dir;
    write_file(dir.file("services"), "esc\x1b[2Jname 7/tcp a\x01"
                                     "b\n");
    ASSERT_EQ(servdb({"build", "-o", dir.file("db"), dir.file("services")}).status, 0);
    EXPECT_EQ(servdb({"dump", dir.file("db")}).out, "esc\x1b[2Jname 7/tcp a\x01"
                                                    "b\n");
    // script(1) gives the command a terminal of its own, which ends lines
    // in CR LF.
    Outcome shown =
        run_program("/usr/bin/script",
                    {"-qec", std::string(SERVDB_COMMAND) + " dump " + dir.file("db"), "/dev/null"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "esc\\x1b[2Jname 7/tcp a\\x01b\r\n");
}

std::string bytes(const unsigned char *p, uint32_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

std::string order_key(uint32_t index) {
    unsigned char key[order_key_size];
    make_order_key(index, key);
    return bytes(key, order_key_size);
}

std::string port_key(unsigned port, const char *proto) {
    unsigned char key[port_key_max];
    return bytes(key, make_port_key(htons(uint16_t(port)), proto, key));
}

std::string value_of(const char *name, unsigned port, const char *proto) {
    char *aliases[] = {nullptr};
    servent entry{const_cast<char *>(name), aliases, htons(uint16_t(port)),
                  const_cast<char *>(proto)};
    unsigned char value[SERVENT_VALUE_MAX];
    return bytes(value, encode_servent(entry, value));
}

// A record that no lookup would accept, or that no line could hold, is
// reported and left out; so are entries the marker counts but the file
// lacks, and records of no kind.  The rest is still printed, in order.
TEST(Dump, ReportsRecordsThatAreNoEntries) {
    TempDir dir;
    std::string damaged = value_of("damaged", 9, "udp");
    damaged[damaged.size() - 6] ^= 1;
    write_db(dir.file("db"), {{marker_key_bytes(), marker_value_bytes(5)},
                              {order_key(0), value_of("echo", 7, "tcp")},
                              {order_key(1), damaged},
                              {order_key(3), value_of("two words", 10, "tcp")},
                              {order_key(4), value_of("last", 12, "tcp")},
                              {order_key(0), value_of("again", 7, "tcp")},
                              {order_key(5), value_of("beyond", 13, "tcp")},
                              {port_key(7, "tcp"), value_of("echo", 7, "tcp")},
                              {"\x07 no kind", "whatever"}});
    Outcome dump = servdb({"dump", dir.file("db")});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, "echo 7/tcp\n"
                        "last 12/tcp\n");
    for (const char *report :
         {"has a key of no kind a database holds, skipped", "has an order key of no entry, skipped",
          "repeats entry 0, skipped", "(entry 1) is not a valid entry, skipped",
          "entry 2 is missing", "(entry 3) cannot be written as a services file line, skipped"})
        EXPECT_NE(dump.err.find(report), std::string::npos) << report << "\n" << dump.err;
    EXPECT_EQ(std::count(dump.err.begin(), dump.err.end(), '\n'), 6) << dump.err;
}

// A listing that stops at a damaged entry prints the entries before it, says
// so and fails; a dump prints every sound entry and reports the damaged one.
TEST(Damaged, ListAndDumpReportAListingCutShort) {
    TempDir dir;
    std::string db = dir.file("db"), damaged = value_of("damaged", 9, "udp");
    damaged[damaged.size() - 6] ^= 1;
    write_db(db, {{marker_key_bytes(), marker_value_bytes(4)},
                  {order_key(0), value_of("echo", 7, "tcp")},
                  {order_key(1), value_of("discard", 9, "tcp")},
                  {order_key(2), damaged},
                  {order_key(3), value_of("last", 12, "tcp")}});
    for (const char *from : {"file", "stdin"}) {
        bool stdin_db = std::string(from) == "stdin";
        RunOptions options;
        if (stdin_db) options.input = db;
        Outcome listed = servdb({"list", "--db", stdin_db ? "-" : db}, options);
        EXPECT_EQ(listed.status, 1) << from;
        EXPECT_EQ(listed.out, "echo                  7/tcp\n"
                              "discard               9/tcp\n")
            << from;
        EXPECT_EQ(listed.err,
                  stdin_db ? "servdb: standard input: damaged: the listing stops after 2 entries\n"
                           : "servdb: " + db +
                                 ": damaged: the listing stops after 2 entries; run "
                                 "'servdb build -o " +
                                 db + "' to rebuild it\n")
            << from;
    }
    Outcome dumped = servdb({"dump", db});
    EXPECT_EQ(dumped.status, 1);
    EXPECT_EQ(dumped.out, "echo 7/tcp\ndiscard 9/tcp\nlast 12/tcp\n");
    EXPECT_NE(dumped.err.find("(entry 2) is not a valid entry, skipped"), std::string::npos)
        << dumped.err;
}

struct NotADatabase {
    const char *name;
    std::function<void(const std::string &)> make; // lays out the file at the path
    std::string message;
};

// Names the case in test output rather than dumping its bytes.
void PrintTo(const NotADatabase &param, std::ostream *out) {
    *out << param.name;
}

void write_bytes(const std::string &path, const std::string &content) {
    write_file(path, content);
}

// A sound database of one entry with `change` applied to its bytes.
std::function<void(const std::string &)> changed(std::function<void(std::string &)> change) {
    return [change](const std::string &path) {
        write_db(path, {{marker_key_bytes(), marker_value_bytes(1)},
                        {order_key(0), value_of("echo", 7, "tcp")}});
        std::string db = read_file(path);
        change(db);
        write_file(path, db);
    };
}

// The first slot in use of the first table in use.
size_t first_slot(const std::string &db) {
    for (size_t t = 0; t < 256; ++t) {
        auto number = [&](size_t at) {
            return db_number(reinterpret_cast<const unsigned char *>(db.data() + at));
        };
        uint32_t pos = number(8 * t), slots = number(8 * t + 4);
        for (uint32_t i = 0; i < slots; ++i)
            if (number(pos + 8 * i + 4) != 0) return pos + 8 * i;
    }
    return 0;
}

class DumpRefuses : public ::testing::TestWithParam<NotADatabase> {};

TEST_P(DumpRefuses, FileThatIsNoDatabase) {
    TempDir dir;
    std::string path = dir.file("db");
    GetParam().make(path);
    Outcome dump = servdb({"dump", path});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, "");
    std::string message = GetParam().message;
    for (size_t at; (at = message.find("PATH")) != std::string::npos;) message.replace(at, 4, path);
    EXPECT_EQ(dump.err, "servdb: " + message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Dump, DumpRefuses,
    ::testing::Values(
        NotADatabase{"missing", [](const std::string &) {},
                     "PATH: No such file or directory; run 'servdb build -o PATH' to create it"},
        NotADatabase{"empty", [](const std::string &p) { write_bytes(p, ""); },
                     "PATH: not a services database"},
        NotADatabase{"text", [](const std::string &p) { write_bytes(p, "ssh 22/tcp\n"); },
                     "PATH: not a services database"},
        NotADatabase{"zeros", [](const std::string &p) { write_bytes(p, std::string(4096, '\0')); },
                     "PATH: not a services database"},
        NotADatabase{"no_marker",
                     [](const std::string &p) {
                         write_db(p, {{order_key(0), value_of("echo", 7, "tcp")}});
                     },
                     "PATH: not a services database"},
        NotADatabase{"record_outside", changed([](std::string &db) {
                         db.replace(first_slot(db) + 4, 4, std::string("\0\0\0\x40", 4));
                     }),
                     "PATH: not a services database"},
        NotADatabase{"count_beyond_the_file",
                     [](const std::string &p) {
                         write_db(p, {{marker_key_bytes(), marker_value_bytes(1000000)}});
                     },
                     "PATH: not a services database"},
        NotADatabase{"fifo", [](const std::string &p) { mkfifo(p.c_str(), 0644); },
                     "PATH: not a regular file"},
        NotADatabase{"directory", [](const std::string &p) { mkdir(p.c_str(), 0755); },
                     "PATH: Is a directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// The worst files for a walk: slots that all share one record with a long
// key, and a marker that counts as many entries as the file could hold with
// none of them there.  Each takes a dump one pass; a walk that hashed the
// key once per slot, or reported each missing entry at length, would run
// for hours.
TEST(Dump, CraftedFilesTakeOnePass) {
    TempDir dir;
    const uint32_t size = 8 << 20, key_size = 4 << 20;
    std::string shared(size, '\0');
    {
        std::string marker = marker_key_bytes(), value = marker_value_bytes(0);
        auto put = [&](size_t at, uint32_t n) {
            for (int i = 0; i < 4; ++i) shared[at + i] = char(n >> (8 * i));
        };
        size_t at = 2048;
        put(at, uint32_t(marker.size()));
        put(at + 4, uint32_t(value.size()));
        shared.replace(at + 8, marker.size() + value.size(), marker + value);
        uint32_t record = uint32_t(at + 8 + marker.size() + value.size());
        put(record, key_size);
        put(record + 4, 0);
        std::string key(key_size, 'k');
        shared.replace(record + 8, key_size, key);
        uint32_t h = db_hash(0, reinterpret_cast<const unsigned char *>(key.data()), key_size);
        uint32_t slots_at = record + 8 + key_size, slots = (size - slots_at) / 8;
        put(8 * (h & 255), slots_at);
        put(8 * (h & 255) + 4, slots);
        for (uint32_t i = 0; i < slots; ++i) {
            put(slots_at + 8 * i, h);
            put(slots_at + 8 * i + 4, record);
        }
    }
    write_file(dir.file("shared"), shared);
    write_db(dir.file("missing"), {{marker_key_bytes(), marker_value_bytes(size / 64)},
                                   {"padding", std::string(size, 'p')}});

    RunOptions bounded;
    bounded.cpu_seconds = 20;
    Outcome dump = servdb({"dump", dir.file("shared")}, bounded);
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.err, "servdb: " + dir.file("shared") + ": not a services database\n");
    dump = servdb({"dump", dir.file("missing")}, bounded);
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, "");
    EXPECT_NE(dump.err.find("entry 0 is missing"), std::string::npos);
    EXPECT_LT(dump.err.size(), 100000u);
}

} // namespace
} // namespace servdb::test
