// servdb dump: every entry, in an order that a rebuild answers alike with,
// and errors rather than crashes on files that are not sound databases.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "cdb_tool.h"
#include "db_format.h"
#include "run.h"
#include "servent_record.h"
#include "support/lookup.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

TEST(Dump, PrintsPortsInOrderAndEachPortAsWritten) {
    TempDir dir;
    write_file(dir.file("services"), "domain 53/udp nameserver\n"
                                     "domain 53/tcp nameserver\n"
                                     "http 80/tcp www\n"
                                     "alt 80/tcp repeated\n"
                                     "http 80/udp\n"
                                     "ssh 22/udp\n"
                                     "ssh 22/tcp\n");
    ASSERT_EQ(servdb({"build", "-o", dir.file("db"), dir.file("services")}).status, 0);
    Outcome dump = servdb({"dump", dir.file("db")});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, "");
    EXPECT_EQ(dump.out, "ssh                   22/udp\n"
                        "ssh                   22/tcp\n"
                        "domain                53/udp nameserver\n"
                        "domain                53/tcp nameserver\n"
                        "http                  80/tcp www\n"
                        "http                  80/udp\n");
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

std::string key_of(unsigned port, const char *proto) {
    unsigned char key[SERVENT_KEY_MAX];
    uint32_t length = make_port_key(htons(uint16_t(port)), proto, key);
    return std::string(reinterpret_cast<char *>(key), length);
}

std::string value_of(const char *name, unsigned port, const char *proto) {
    char *aliases[] = {nullptr};
    servent entry{const_cast<char *>(name), aliases, htons(uint16_t(port)),
                  const_cast<char *>(proto)};
    unsigned char value[SERVENT_VALUE_MAX];
    uint32_t length = encode_servent(entry, value);
    return std::string(reinterpret_cast<char *>(value), length);
}

// In a database from another writer the entry without protocol need not be
// the first one written for its port; the dump still puts it first, so that
// a rebuild finds it first.
TEST(Dump, PutsTheEntryWithoutProtocolFirst) {
    TempDir dir;
    write_db(dir.file("db"), {{key_of(80, "tcp"), value_of("web", 80, "tcp")},
                              {key_of(80, "udp"), value_of("quic", 80, "udp")},
                              {key_of(80, nullptr), value_of("quic", 80, "udp")},
                              {key_of(81, nullptr), value_of("only", 81, "sctp")}});
    Outcome dump = servdb({"dump", dir.file("db")});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, "quic                  80/udp\n"
                        "web                   80/tcp\n"
                        "only                  81/sctp\n");
    write_file(dir.file("dumped"), dump.out);
    ASSERT_EQ(servdb({"build", "-o", dir.file("rebuilt"), dir.file("dumped")}).status, 0);
    for (const char *db : {"db", "rebuilt"})
        EXPECT_EQ(servdb({"port", "--db", dir.file(db), "80", "81"}).out,
                  "quic                  80/udp\n"
                  "only                  81/sctp\n");
}

// A record that a lookup would refuse is reported and left out; the rest is
// still printed.
TEST(Dump, ReportsRecordsThatAreNoEntries) {
    TempDir dir;
    std::string damaged = value_of("damaged", 9, "udp");
    damaged[damaged.size() - 6] ^= 1;
    write_db(dir.file("db"), {{key_of(7, "tcp"), value_of("echo", 7, "tcp")},
                              {"not a port key", "whatever"},
                              {key_of(9, "udp"), damaged},
                              {key_of(10, "udp"), value_of("elsewhere", 11, "udp")},
                              {key_of(12, "tcp"), value_of("twelve", 12, "tcp")},
                              {key_of(12, nullptr), damaged}});
    Outcome dump = servdb({"dump", dir.file("db")});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, "echo                  7/tcp\n"
                        "twelve                12/tcp\n");
    EXPECT_NE(dump.err.find("has no port key, skipped"), std::string::npos) << dump.err;
    EXPECT_NE(dump.err.find("(9/udp) is not a valid entry, skipped"), std::string::npos)
        << dump.err;
    EXPECT_NE(dump.err.find("(10/udp) is not a valid entry, skipped"), std::string::npos)
        << dump.err;
    EXPECT_NE(dump.err.find("(12) is not a valid entry, skipped"), std::string::npos) << dump.err;
}

struct NotADatabase {
    const char *name;
    std::string bytes; // of the file; "-" for no file at all
    std::string message;
};

// Names the case in test output rather than dumping its bytes.
void PrintTo(const NotADatabase &param, std::ostream *out) {
    *out << param.name;
}

class DumpRefuses : public ::testing::TestWithParam<NotADatabase> {};

TEST_P(DumpRefuses, FileThatIsNoDatabase) {
    TempDir dir;
    std::string path = dir.file("db");
    if (GetParam().bytes != "-") write_file(path, GetParam().bytes);
    Outcome dump = servdb({"dump", path});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, "");
    std::string message = GetParam().message;
    if (message == "No such file or directory")
        message += "; run 'servdb build -o " + path + "' to create it";
    EXPECT_EQ(dump.err, "servdb: " + path + ": " + message + "\n");
}

// A table of tables whose first table lies past the end of the file.
std::string table_outside() {
    std::string head(2048, '\0');
    head[0] = '\x00', head[1] = '\x10'; // position 4096
    head[4] = 1;                        // one slot
    return head + std::string(100, '\0');
}

// A table inside the file whose one slot points past its end.
std::string record_outside() {
    std::string file(2048 + 8, '\0');
    file[0] = '\x00', file[1] = '\x08'; // table at 2048
    file[4] = 1;
    file[2048 + 5] = '\x40'; // slot: record at 0x4000
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Dump, DumpRefuses,
    ::testing::Values(NotADatabase{"missing", "-", "No such file or directory"},
                      NotADatabase{"empty", "", "not a services database"},
                      NotADatabase{"text", "ssh 22/tcp\n", "not a services database"},
                      NotADatabase{"short", std::string(2047, '\0'), "not a services database"},
                      NotADatabase{"table_outside", table_outside(), "not a services database"},
                      NotADatabase{"record_outside", record_outside(), "not a services database"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Dump, DirectoryIsNoDatabase) {
    TempDir dir;
    Outcome dump = servdb({"dump", dir.path().string()});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.err, "servdb: " + dir.path().string() + ": not a services database\n");
}

} // namespace
} // namespace servdb::test
