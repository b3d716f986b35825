// SPDX-License-Identifier: MIT
// Every way the database can be unusable makes every entry point UNAVAIL
// (with ENOENT), so that `services: servdb files` falls through to the
// file; a damaged record does the same for the lookups that meet it, and is
// never mistaken for a buffer too small.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "module.h"
#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/walk.h"
#include "support/files.h"
#include "support/overlong.h"

namespace servdb::test {
namespace {

namespace fs = std::filesystem;

void rewrite(const std::string &path, const std::function<void(std::string &)> &change) {
    std::string bytes = read_file(path);
    change(bytes);
    write_file(path + ".new", bytes);
    fs::rename(path + ".new", path);
}

// The marker record starts the file's records: its header, its key, its value.
constexpr size_t marker_value_at = db_first_record + 8 + marker_key_size;

void set_marker_version(std::string &bytes, uint32_t version) {
    db_marker marker;
    auto *record = reinterpret_cast<const unsigned char *>(bytes.data() + db_first_record);
    ASSERT_TRUE(read_marker_record(record, uint32_t(bytes.size() - db_first_record), marker));
    marker.version = version;
    unsigned char value[marker_value_max];
    uint32_t length = encode_marker(marker, value);
    ASSERT_EQ(length, db_number(record + 4));
    bytes.replace(marker_value_at, length, reinterpret_cast<char *>(value), length);
}

struct unusable {
    const char *name;
    std::function<void()> make;
};

const unusable cases[] = {
    {"missing", [] { fs::remove(fixture_db); }},
    {"directory",
     [] {
         fs::remove(fixture_db);
         fs::create_directory(fixture_db);
     }},
    {"fifo",
     [] {
         fs::remove(fixture_db);
         mkfifo(fixture_db.c_str(), 0644);
     }},
    {"empty", [] { fs::resize_file(fixture_db, 0); }},
    {"services_text",
     [] { fs::copy_file(fixture_text, fixture_db, fs::copy_options::overwrite_existing); }},
    {"table_of_tables_only",
     [] { rewrite(fixture_db, [](std::string &b) { b.resize(db_first_record); }); }},
    {"table_outside_the_file",
     [] {
         rewrite(fixture_db,
                 [](std::string &b) { b.replace(0, 8, "\xf0\xff\xff\xff\x01\0\0\0", 8); });
     }},
    {"marker_damaged",
     [] { rewrite(fixture_db, [](std::string &b) { b[marker_value_at + 9] ^= 1; }); }},
    {"marker_of_another_key",
     [] { rewrite(fixture_db, [](std::string &b) { b[db_first_record + 8 + 1] = 'S'; }); }},
    {"another_format_version",
     [] { rewrite(fixture_db, [](std::string &b) { set_marker_version(b, db_version + 1); }); }},
    {"source_edited", [] { write_file(fixture_text, read_file(fixture_text) + "new 9999/tcp\n"); }},
    {"source_touched",
     [] {
         timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
         utimensat(AT_FDCWD, fixture_text.c_str(), times, 0);
     }},
    {"source_replaced_by_a_copy",
     [] {
         fs::copy_file(fixture_text, fixture_text + ".copy");
         fs::rename(fixture_text + ".copy", fixture_text);
     }},
    {"source_removed", [] { fs::remove(fixture_text); }},
};

void PrintTo(const unusable &u, std::ostream *out) {
    *out << u.name;
}

class Unavailable : public ::testing::TestWithParam<unusable> {};

TEST_P(Unavailable, EveryEntryPointFallsThrough) {
    install_fixture();
    GetParam().make();
    EXPECT_EQ(by_port(22, "tcp"), unavailable);
    EXPECT_EQ(by_port(22, nullptr, 0), unavailable) << "not TRYAGAIN, whatever the buffer";
    EXPECT_EQ(by_name("ssh", nullptr), unavailable);
    EXPECT_EQ(by_name("no-such-service", "tcp"), unavailable);
    EXPECT_EQ(_nss_servdb_setservent(0), NSS_STATUS_UNAVAIL);
    EXPECT_EQ(next_entry(), unavailable);
    _nss_servdb_endservent();
}

INSTANTIATE_TEST_SUITE_P(Nss, Unavailable, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Root reads any file: the lookup runs as an unprivileged user then.
TEST(UnavailableWhenUnreadable, EveryEntryPointFallsThrough) {
    install_fixture();
    ASSERT_EQ(chmod(fixture_db.c_str(), 0), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        bool ok = by_port(22, "tcp") == unavailable && by_name("ssh", nullptr) == unavailable &&
                  _nss_servdb_setservent(0) == NSS_STATUS_UNAVAIL;
        _exit(ok ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Flips the last byte of the value that holds the long entry, so that its
// checksum fails: under its two port keys, what every key of the entry leads to.
void damage_the_long_entry() {
    struct found {
        std::vector<uint32_t> last_bytes;
    } f;
    cdbr db{};
    ASSERT_EQ(_cdbr_open(&db, fixture_db.c_str(), 1), 0);
    _cdbr_walk(
        &db,
        [](void *context, const void *, uint32_t klen, const void *value, uint32_t vlen,
           uint32_t pos) {
            std::string v(static_cast<const char *>(value), vlen);
            if (v.find("a-long-entry-") != std::string::npos)
                static_cast<found *>(context)->last_bytes.push_back(pos + 8 + klen + vlen - 1);
            return 0;
        },
        &f);
    _cdbr_close(&db);
    // Under its port key with its protocol and without; the others refer to the first.
    ASSERT_EQ(f.last_bytes.size(), 2u);
    rewrite(fixture_db, [&](std::string &b) {
        for (uint32_t at : f.last_bytes) b[at] ^= 0x55;
    });
}

TEST(DamagedRecord, IsUnavailableNeverTryAgainAndSparesTheOthers) {
    install_fixture();
    damage_the_long_entry();
    for (size_t size : {0, 8, 64, 4096}) {
        EXPECT_EQ(by_port(4444, "tcp", size), unavailable) << size;
        EXPECT_EQ(by_name("alias-00-xxxxxxxxxxxxxxxxxx", nullptr, size), unavailable) << size;
    }
    EXPECT_EQ(by_port(22, "tcp"), found("ssh 22/tcp"));
    EXPECT_EQ(by_name("www", nullptr), found("http 80/tcp www www-http"));
    // A listing that would stop part way falls through whole instead.
    EXPECT_EQ(_nss_servdb_setservent(0), NSS_STATUS_UNAVAIL);
    EXPECT_EQ(next_entry(), unavailable);
}

// A value over SERVENT_VALUE_MAX with a sound checksum is damage here as in
// the library: its lookups are unavailable, the others answer, and the
// listing falls through whole.
TEST(DamagedRecord, AnOverlongValueIsUnavailableAsAnyDamage) {
    install_fixture();
    write_overlong_db(fixture_db, fixture_text);
    EXPECT_EQ(by_port(4444, "tcp"), unavailable);
    EXPECT_EQ(by_port(4444, nullptr), unavailable);
    EXPECT_EQ(by_name("long", nullptr), unavailable);
    EXPECT_EQ(by_port(22, "tcp"), found("ssh 22/tcp"));
    EXPECT_EQ(_nss_servdb_setservent(0), NSS_STATUS_UNAVAIL);
    EXPECT_EQ(next_entry(), unavailable);
}

} // namespace
} // namespace servdb::test
