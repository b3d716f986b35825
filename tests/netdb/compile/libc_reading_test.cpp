// SPDX-License-Identifier: MIT
// The builder's account of the C library's reading, against the C library
// itself: in a mount namespace of this process, with `services: files` and a
// services file of the test's own over /etc/services, a build reports a
// line that the C library reads otherwise exactly when the C library's
// listing of the file differs from the database's.  A listing holds every
// entry in order, so two sources that list alike answer every lookup alike.
// The lines are made of the pieces that readers tell apart (signs, bases,
// ranges, blanks of every kind, slashes, comments, NUL bytes, indented last
// lines without a newline), at random from a fixed seed.  Skipped where a
// mount namespace cannot be made (it needs root).
#include <fcntl.h>
#include <netdb.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "netdb/compile/build.h"
#include "netdb/text/cursor.h"
#include "support/child.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

using namespace std::string_literals;

class LibcReading : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!can_mount()) GTEST_SKIP() << "no mount namespace here: needs root";
        write_file(text, "");
        write_file(dir.file("nsswitch.conf"), "services: files\n");
        // This process alone: the test runs in a process of its own.
        ASSERT_TRUE(private_mounts());
        ASSERT_EQ(mount(text.c_str(), "/etc/services", nullptr, MS_BIND, nullptr), 0);
        mounted = true;
        ASSERT_EQ(mount(dir.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND,
                        nullptr),
                  0);
    }

    // So that a second test of the process mounts over the files again.
    void TearDown() override {
        if (!mounted) return;
        umount2("/etc/nsswitch.conf", MNT_DETACH);
        umount2("/etc/services", MNT_DETACH);
    }

    // The C library's listing of `file`, written in place over the file
    // that /etc/services is.
    std::vector<std::string> libc_listing(const std::string &file) {
        write_file(text, file);
        std::vector<std::string> entries;
        setservent(0);
        while (const servent *entry = getservent()) entries.push_back(entry_line(entry));
        endservent();
        return entries;
    }

    // Builds the database of the file; the lines it reports as read
    // otherwise by the C library.
    uint32_t build() {
        auto input = std::make_unique<text_cursor>();
        EXPECT_TRUE(open_text_file(*input, text.c_str()));
        int fd = open(db.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        services_compiler compiler(
            fd, db_source{}, [](uint32_t, const std::string &) {}, 1);
        EXPECT_TRUE(compile_lines(*input, compiler));
        EXPECT_TRUE(compiler.finish()) << describe_write_error(compiler.error());
        close_text(*input);
        close(fd);
        return compiler.differences();
    }

    // Whether the build's account of `file` is the truth; says why not.
    void check(const std::string &file) {
        std::vector<std::string> libc = libc_listing(file);
        uint32_t differences = build();
        std::vector<std::string> servdb = enumerated(db.c_str(), "/nonexistent", 0);
        EXPECT_EQ(differences > 0, libc != servdb)
            << testing::PrintToString(file) << ": " << differences << " lines reported, "
            << "the C library lists " << testing::PrintToString(libc) << ", the database "
            << testing::PrintToString(servdb);
        checked++;
        read_otherwise += libc != servdb;
    }

    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    bool mounted = false;
    int checked = 0, read_otherwise = 0;
};

// The lines of the issue that named what --strict got wrong, and what the
// C library does with lines of those kinds: each after a first entry, with
// a newline and as the last line without one.
TEST_F(LibcReading, TheBuildReportsExactlyTheLinesTheCLibraryReadsOtherwise) {
    const std::string lines[] = {
        "x 0x16/tcp",
        "x +22/tcp",
        "x 70000/tcp",
        "x 010/tcp",
        "x 22",
        "x 22/",
        "x 8/tcp\va",
        "x\f8/tcp",
        "x 6000-6063/tcp/udp",
        "x -1/tcp",
        "x 22a/tcp",
        "x 22\r/tcp",
        "x 7/ddp",
        " x 7/ddp",
        " x 7/ddp al",
        "  x 7/u",
        " x 7/ddp ",
        " x 7/ddp #c",
        "\tx 7/ddp\r",
        "x 4294967295/tcp",
        "x 4294967296/tcp",
        "x -18446744073709551615/tcp",
        "x 2147483648/tcp",
        "x 08/tcp",
        "x 07/tcp",
        "x -0/tcp",
        "x 0x/tcp",
        "x 22 /tcp",
        "x 22#c",
        "x 22/#c",
        "x 22/tcp a#b",
        "x 22/tcp al\0b"s,
        "  x 7/tc\0zz"s,
        "x 22/tcp\r\r",
        "x 22/tcp\ral",
        "x 22/\vtcp",
        "lonely",
        " \v\f\r ",
        "x 22//tcp",
        "x 1e3/tcp",
        "x 99999999999999999999/tcp",
    };
    for (const std::string &line : lines) {
        check("echo 7/tcp\n" + line + "\n");
        check("echo 7/tcp\n" + line);
    }
    // Over servdb's limits: the C library has none.
    std::string aliases;
    for (int i = 0; i < 33; ++i) aliases += " a" + std::to_string(i);
    const std::string over_limits[] = {std::string(256, 'n') + " 22/tcp",
                                       "x 22/" + std::string(256, 'p'),
                                       "x 22/tcp" + aliases,
                                       "x 22/tcp " + std::string(1100, 'a'),
                                       "x 22/tcp" + std::string(1100, ' ') + "al",
                                       std::string(1100, ' ') + "x 22/tcp",
                                       "x 22/tcp #" + std::string(2000, 'c')};
    for (const std::string &line : over_limits) check("echo 7/tcp\n" + line + "\n");
}

std::string pick(std::mt19937 &random, const std::vector<std::string> &from) {
    return from[random() % from.size()];
}

// A name, then a few bytes of those that the readers tell apart, any
// order: what the pieces below would not think of.
std::string byte_soup(std::mt19937 &random) {
    static const char bytes[] = " \t\v\f\r/#0x18-+a";
    std::string line = "x ";
    for (unsigned n = random() % 14; n > 0; --n)
        line += random() % 40 == 0 ? '\0' : bytes[random() % (sizeof bytes - 1)];
    return line;
}

// A line of the pieces that the two readers may take differently.
std::string random_line(std::mt19937 &random) {
    if (random() % 3 == 0) return byte_soup(random);
    static const std::vector<std::string> leading = {"", "", "", " ", "\t", "  ", "\v", "\r"};
    static const std::vector<std::string> names = {"x", "al", "a-b", "n\xc3\xa9", "7"};
    static const std::vector<std::string> blanks = {" ", " ", "\t", "  ", "\v", "\f", "\r", " \r"};
    static const std::vector<std::string> ports = {
        "22", "0",  "65535", "65536",     "70000", "4294967295", "4294967296", "010",
        "08", "07", "00",    "0x16",      "0X1f",  "0x",         "+22",        "-1",
        "-0", "",   "22a",   "6000-6063", "1e3",   " 22",        "22 ",        "2\r2"};
    static const std::vector<std::string> protos = {"/tcp",  "/tcp",     "/udp",   "/", "",
                                                    "//tcp", "/tcp/udp", "/t\rcp", "/#"};
    static const std::vector<std::string> ends = {"",   "",     "",  "\r",    " ", "\r\r",
                                                  "\v", " # c", "#", " #\va", "\t"};
    static const std::vector<std::string> odd = {std::string(1, '\0'), "#", "/", "\r", " ", "x"};
    std::string line = pick(random, leading) + pick(random, names);
    if (random() % 8 != 0)
        line += pick(random, blanks) + pick(random, ports) + pick(random, protos);
    for (unsigned n = random() % 4; n > 0; --n) line += pick(random, blanks) + pick(random, names);
    line += pick(random, ends);
    if (random() % 6 == 0) line.insert(random() % (line.size() + 1), pick(random, odd));
    return line;
}

TEST_F(LibcReading, TheBuildReportsExactlyTheFilesTheCLibraryListsOtherwise) {
    std::mt19937 random(28);
    for (int i = 0; i < 1500; ++i) {
        std::string file = "echo 7/tcp\n";
        for (unsigned n = 1 + random() % 3; n > 0; --n) file += random_line(random) + "\n";
        if (random() % 3 == 0) file.pop_back(); // the last line without its newline
        check(file);
        if (HasFailure()) break;
    }
    EXPECT_EQ(checked, 1500);
    // Both answers are common, so neither side of the claim goes untried.
    EXPECT_GT(read_otherwise, 300);
    EXPECT_LT(read_otherwise, 1200);
}

} // namespace
} // namespace servdb::test
