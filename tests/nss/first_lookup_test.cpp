// SPDX-License-Identifier: MIT
// What a process pays for its first lookups through the module, counted
// exactly: pread is replaced for this program, and the module, a shared
// library, calls this one.  The database is large (megabytes); the first
// lookup reads its table of tables and the pages of one probe, later ones
// the pages they have not touched yet, and a lookup of a page held reads
// nothing.  Whatever is then done to the file, no answer is wrong.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixture.h"
#include "module.h"
#include "support/files.h"

namespace {
long preads = 0;
long long pread_bytes = 0;
} // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    ++preads;
    ssize_t n = syscall(SYS_pread64, fd, buf, count, offset);
    if (n > 0) pread_bytes += n;
    return n;
}

namespace servdb::test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned entries = 30000;

std::string line_of(unsigned port, const std::string &prefix = "s") {
    return prefix + std::to_string(port) + " " + std::to_string(port) + "/tcp a" +
           std::to_string(port) + " b" + std::to_string(port);
}

std::string large_services(const std::string &prefix = "s") {
    std::string text;
    for (unsigned port = 1; port <= entries; ++port) text += line_of(port, prefix) + "\n";
    return text;
}

struct reads {
    long calls;
    long long bytes;
};

template <class Call> reads reads_of(Call call) {
    long calls = preads;
    long long bytes = pread_bytes;
    call();
    return {preads - calls, pread_bytes - bytes};
}

TEST(FirstLookup, ReadsOnlyThePagesItTouches) {
    install_fixture(large_services());
    auto size = static_cast<long long>(fs::file_size(fixture_db));
    ASSERT_GT(size, 2'000'000) << "a database of many pages";

    // The table of tables with the marker, then the slots' page and the
    // record's (each at most two pages: a fetch never spans more).
    reads first = reads_of([] { EXPECT_EQ(by_port(12345, "tcp"), found(line_of(12345))); });
    EXPECT_GE(first.calls, 3);
    EXPECT_LE(first.calls, 5);
    EXPECT_LE(first.bytes, 8192 + 4 * 4096);

    reads again = reads_of([] { EXPECT_EQ(by_port(12345, "tcp"), found(line_of(12345))); });
    EXPECT_EQ(again.calls, 0) << "its pages are held";

    long long before = pread_bytes;
    for (unsigned port = 100; port < 100 + 40; ++port) {
        EXPECT_EQ(by_port(port * 7, nullptr), found(line_of(port * 7)));
        std::string name = "a" + std::to_string(port * 11);
        EXPECT_EQ(by_name(name.c_str(), "tcp"), found(line_of(port * 11)));
    }
    EXPECT_LE(pread_bytes - before, 80 * 4 * 4096) << "four pages a lookup at most";
    EXPECT_LT(pread_bytes - before, size / 4);
}

// Cut short in place (which would fault a mapping of the file): what the
// lookups have read still answers, the rest is unavailable (the next
// source in the switch line answers), never wrong; after the recheck the
// file is no database at all.
TEST(FirstLookup, FileCutShortUnderTheModuleGivesNoWrongAnswer) {
    install_fixture(large_services());
    EXPECT_EQ(by_port(22, "tcp"), found(line_of(22)));
    fs::resize_file(fixture_db, fs::file_size(fixture_db) / 3);
    EXPECT_EQ(by_port(22, "tcp"), found(line_of(22)));
    for (unsigned port = 1; port <= entries; port += 97) {
        answer a = by_port(port, "tcp");
        if (a != unavailable) {
            EXPECT_EQ(a, found(line_of(port)));
        }
    }
    std::ofstream(fixture_db, std::ios::binary | std::ios::in | std::ios::out)
        << std::string(100000, '\xa5');
    for (unsigned port = 2; port <= entries; port += 89) {
        answer a = by_port(port, "tcp");
        if (a != unavailable) {
            EXPECT_EQ(a, found(line_of(port)));
        }
    }
}

// Another database written over it in place (`cp` onto the live file), the
// same ports under other names: pages read before and after come from two
// versions.  A hit is one version's entry; a port both hold is never
// reported missing (the next source answers instead).
TEST(FirstLookup, DatabaseRewrittenInPlaceNeverMissesAKeyBothVersionsHold) {
    install_fixture(large_services());
    EXPECT_EQ(by_port(22, "tcp"), found(line_of(22)));
    std::string other = fixture_dir + "/other";
    write_file(other, large_services("t"));
    build(other, fixture_dir + "/other.cdb");
    std::ofstream(fixture_db, std::ios::binary | std::ios::in | std::ios::out)
        << read_file(fixture_dir + "/other.cdb");
    for (unsigned port = 1; port <= entries; port += 37) {
        answer a = by_port(port, "tcp");
        if (a != unavailable && a != found(line_of(port, "t"))) {
            EXPECT_EQ(a, found(line_of(port))) << port;
        }
    }
}

} // namespace
} // namespace servdb::test
