// The compiler and its writer: the keys each entry is stored under, the
// marker record, and the size limit of the format.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cdbr.h"
#include "db_build.h"
#include "db_format.h"
#include "servent_source.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Names shared across protocols, ports and aliases, and a line that repeats
// the port and protocol of an earlier one.
const char *const services = "echo 7/tcp ping\n"         // 0
                             "echo 7/udp ping\n"         // 1
                             "# a comment\n"             //
                             "sink 9/udp echo discard\n" // 2
                             "shared 10/udp both\n"      // 3
                             "shared 10/tcp both\n"      // 4
                             "ssh 22/tcp\n"              // 5
                             "repeat 22/tcp again ssh\n" // 6
                             "bad 70000/tcp\n"           //
                             "http 80/tcp www www\n"     // 7
                             "discard 9/tcp sink\n";     // 8
// An entry's position here is its order index. The comment and the line with port 70000, which is
// out of range, take no index, so http on the tenth line has index 7.
const char *const in_order[] = {
    "echo 7/tcp ping",         "echo 7/udp ping",     "sink 9/udp echo discard",
    "shared 10/udp both",      "shared 10/tcp both",  "ssh 22/tcp",
    "repeat 22/tcp again ssh", "http 80/tcp www www", "discard 9/tcp sink"};

// Builds a new database from the services text for each test and keeps it open in reader; the
// helpers make a key the way a lookup would and return what is stored under it as a line.
class Compiled : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(text, services);
        // The two clock readings bracket the build, so the time in the marker can be checked
        // without knowing it exactly.
        before = time(nullptr);
        ASSERT_EQ(write_services_db(text, db), 0);
        after = time(nullptr);
        // Opened mapped, because the marker test reads the file's bytes through reader._map.
        ASSERT_EQ(_cdbr_open(&reader, db.c_str(), 1), 0);
    }
    void TearDown() override { _cdbr_close(&reader); }

    // The entry stored under `key`, as a line, or "-".
    std::string stored(const unsigned char *key, uint32_t keylen) {
        const void *value;
        uint32_t length;
        if (_cdbr_find(&reader, key, keylen, &value, &length) != 0) return "-";
        // The decoded entry may point into the state, so the state has to live until entry_line
        // has made its string.
        auto state = std::make_unique<servent_state>();
        servent entry{};
        return entry_line(_servent_parsedb(state.get(), &entry, value, length));
    }
    // A null protocol makes the key that stands for the name under any protocol; by_port works the
    // same way.
    std::string by_name(const char *name, const char *proto) {
        unsigned char key[name_key_max];
        return stored(key, make_name_key(name, proto, key));
    }
    std::string by_port(unsigned port, const char *proto) {
        unsigned char key[port_key_max];
        return stored(key, make_port_key(htons(uint16_t(port)), proto, key));
    }
    std::string by_order(uint32_t index) {
        unsigned char key[order_key_size];
        make_order_key(index, key);
        return stored(key, order_key_size);
    }

    // Has to stay ahead of text and db: members are initialised in the order of declaration, and
    // both paths are made from it.
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    time_t before = 0, after = 0;
    cdbr reader{};
};

// Official names and aliases compete on equal terms, and the earlier line wins. "discard" alone
// gives the sink entry, which has it as an alias, while "discard" with tcp skips that udp entry
// and reaches the last line. Names match whole and by case, so "ech" and "Echo" find nothing.
TEST_F(Compiled, NameKeysHoldTheFirstEntryOfEachNameWithAndWithoutProtocol) {
    struct Case {
        const char *name, *proto, *expected;
    } cases[] = {
        {"echo", nullptr, "echo 7/tcp ping"},
        {"echo", "tcp", "echo 7/tcp ping"},
        {"echo", "udp", "echo 7/udp ping"},
        {"ping", "udp", "echo 7/udp ping"},
        {"echo", "sctp", "-"},
        {"discard", nullptr, "sink 9/udp echo discard"}, // an alias before an official name
        {"discard", "tcp", "discard 9/tcp sink"},
        {"sink", "tcp", "discard 9/tcp sink"},
        {"shared", nullptr, "shared 10/udp both"},
        {"both", "tcp", "shared 10/tcp both"},
        {"repeat", nullptr, "repeat 22/tcp again ssh"}, // a repeated port and protocol
        {"again", "tcp", "repeat 22/tcp again ssh"},
        {"ssh", "tcp", "ssh 22/tcp"},
        {"www", "tcp", "http 80/tcp www www"}, // an alias given twice
        {"bad", nullptr, "-"},
        {"Echo", nullptr, "-"},
        {"ech", nullptr, "-"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(by_name(c.name, c.proto), c.expected)
            << c.name << "/" << (c.proto ? c.proto : "");
}

// Port 22 with tcp stays with ssh although "repeat" has the same pair later; that entry is reached
// by its names and its order key only.
TEST_F(Compiled, PortKeysHoldTheFirstEntryOfEachPort) {
    EXPECT_EQ(by_port(22, "tcp"), "ssh 22/tcp");
    EXPECT_EQ(by_port(22, nullptr), "ssh 22/tcp");
    EXPECT_EQ(by_port(9, nullptr), "sink 9/udp echo discard");
    EXPECT_EQ(by_port(9, "tcp"), "discard 9/tcp sink");
    EXPECT_EQ(by_port(10, nullptr), "shared 10/udp both");
    EXPECT_EQ(by_port(22, "udp"), "-");
}

TEST_F(Compiled, OrderKeysHoldEveryEntryInFileOrderAndTheMarkerCountsThem) {
    for (uint32_t i = 0; i < std::size(in_order); ++i) EXPECT_EQ(by_order(i), in_order[i]) << i;
    // The index just past the last entry has no key, which is where a walk in order ends.
    EXPECT_EQ(by_order(std::size(in_order)), "-");

    db_marker marker;
    // The marker is read in place as the first record, not looked up by key; the size passed is
    // what remains of the file from there.
    ASSERT_TRUE(
        read_marker_record(reader._map + db_first_record, reader._size - db_first_record, marker));
    EXPECT_EQ(marker.version, db_version);
    EXPECT_EQ(marker.entries, std::size(in_order));
    EXPECT_GE(marker.built_sec, before);
    EXPECT_LE(marker.built_sec, after);
    struct stat st;
    // The source has not been touched since SetUp wrote it, so its stat must agree with what the
    // build recorded.
    ASSERT_EQ(stat(text.c_str(), &st), 0);
    EXPECT_EQ(std::string(marker.source.path, marker.source.path_len), text);
    EXPECT_EQ(marker.source.dev, uint64_t(st.st_dev));
    EXPECT_EQ(marker.source.ino, uint64_t(st.st_ino));
    EXPECT_EQ(marker.source.size, uint64_t(st.st_size));
    EXPECT_EQ(marker.source.mtime_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(marker.source.mtime_nsec, uint32_t(st.st_mtim.tv_nsec));
}

TEST(SourceIdentity, IsAbsoluteForARelativePathAndNoneForAPipe) {
    TempDir dir;
    write_file(dir.file("services"), services);
    // The working directory belongs to the whole process. It is put back before the first
    // assertion, so a failure cannot leave later tests in a directory that TempDir removes.
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    int fd = open("services", O_RDONLY);
    db_source source;
    bool identified = source_identity(fd, "services", source);
    close(fd);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(identified);
    EXPECT_EQ(std::string(source.path), dir.file("services"));

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // A pipe has no identity, yet the call succeeds. The source still holds the values of the file
    // above, so the zeros show that they were cleared.
    ASSERT_TRUE(source_identity(pipe_fds[0], "-", source));
    EXPECT_EQ(source.path_len, 0u);
    EXPECT_EQ(source.ino, 0u);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// The format addresses 4 GiB; the limit the writer checks is a parameter so
// that its edge is reached with a small file.
TEST(SizeLimit, TheFileMayReachTheLimitButNotPassIt) {
    TempDir dir;
    write_file(dir.file("services"), services);
    std::string db = dir.file("db");
    ASSERT_EQ(write_services_db(dir.file("services"), db), 0);
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    // The size of an unrestricted build is the exact edge: the same source must fit in that many
    // bytes and fail with one fewer.
    uint64_t size = uint64_t(st.st_size);

    EXPECT_EQ(write_services_db(dir.file("services"), db, size), 0);
    EXPECT_EQ(write_services_db(dir.file("services"), db, size - 1), db_too_large);
    // The table of tables alone takes 256 * 8 = 2048 bytes, so this limit leaves 52 for the
    // records, far too few.
    EXPECT_EQ(write_services_db(dir.file("services"), db, 2100), db_too_large);
    EXPECT_STREQ(describe_write_error(db_too_large),
                 "the database would exceed the format's 4 GiB");
    // Codes other than db_too_large are errno values and get the system's text.
    EXPECT_STREQ(describe_write_error(ENOSPC), strerror(ENOSPC));
}

} // namespace
} // namespace servdb::test
