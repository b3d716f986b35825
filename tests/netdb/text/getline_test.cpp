// SPDX-License-Identifier: MIT
// The text source on its own terms: its place in the file belongs to the
// state (processes that share a kept-open file after fork() never disturb
// each other), a kept-open file follows its path, a lookup scans regular
// files only, and the builder's streams stop at their limit.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "netdb/source.h"
#include "netdb/source_text.h"
#include "netdb/sources.h"
#include "netdb/state.h"
#include "netdb/text/cursor.h"
#include "netdb/text/getline.h"
#include "netdb/text/line.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Several buffers' worth: a lookup of a late port reads the file in many
// steps, between which another process could move a shared offset.
constexpr unsigned entries = 3000;

std::string numbered(const char *prefix) {
    std::string text;
    for (unsigned port = 1; port <= entries; ++port)
        text += std::string(prefix) + std::to_string(port) + "\t" + std::to_string(port) +
                "/tcp alias-" + std::to_string(port) + "\n";
    return text;
}

std::string expected_for(const char *prefix, unsigned port) {
    std::string n = std::to_string(port);
    return prefix + n + " " + n + "/tcp alias-" + n;
}

// Lookups of ports spread over the file; the number that were wrong.
unsigned wrong_answers(servent_state &state, unsigned lookups, unsigned seed) {
    unsigned wrong = 0;
    for (unsigned i = 0; i < lookups; ++i) {
        unsigned port = entries - (seed * 7919 + i * 104729) % (entries / 2);
        if (lookup(state, port, "tcp") != expected_for("svc-", port)) ++wrong;
    }
    return wrong;
}

class TextSource : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(text, numbered("svc-"));
        state.file_path = text.c_str();
        state.flags = SERVENT_KEEPOPEN;
    }
    void TearDown() override { _endservent_r(&state); }

    TempDir dir;
    std::string text = dir.file("services");
    servent_state state{};
};

TEST_F(TextSource, ForkedProcessesShareTheFileButNotTheirPlaceInIt) {
    ASSERT_EQ(lookup(state, 1, "tcp"), expected_for("svc-", 1)); // now open, and inherited
    constexpr unsigned lookups = 400;
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(static_cast<int>(std::min(wrong_answers(state, lookups, 1), 255u)));
    unsigned wrong_here = wrong_answers(state, lookups, 2);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers in the child";
    EXPECT_EQ(wrong_here, 0u) << "wrong answers in the parent";
}

size_t open_descriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

TEST_F(TextSource, KeptOpenFileFollowsItsPath) {
    ASSERT_EQ(lookup(state, 10, "tcp"), expected_for("svc-", 10));
    size_t open = open_descriptors();
    // Replaced as editors and package managers replace it.
    write_file(text + ".new", numbered("new-"));
    ASSERT_EQ(std::rename((text + ".new").c_str(), text.c_str()), 0);
    EXPECT_EQ(lookup(state, 10, "tcp"), expected_for("new-", 10));
    EXPECT_EQ(lookup(state, entries, "tcp"), expected_for("new-", entries));
    EXPECT_EQ(open_descriptors(), open) << "the file replaced is closed";

    ASSERT_EQ(unlink(text.c_str()), 0);
    EXPECT_EQ(lookup(state, 10, "tcp"), "-");
    EXPECT_EQ(text_error(state), ENOENT);
    EXPECT_EQ(state.flags, SERVENT_KEEPOPEN);
    write_file(text, numbered("svc-"));
    EXPECT_EQ(lookup(state, 10, "tcp"), expected_for("svc-", 10));
}

// A lookup reads only the lines that hold the port's digits and slash: the
// same digits at the end of a longer number, in a name or in a comment do
// not make an entry, and leading zeros do not hide one.
TEST(TextSourceScan, FindsThePortNotItsDigits) {
    TempDir dir;
    std::string text = dir.file("services");
    write_file(text, "a-122 122/udp\n"
                     "a-102 102/udp # 2/udp\n"
                     "svc2/udp 40/udp\n"
                     "zero-padded 002/udp\n"
                     "plain 2/udp\n"
                     "c-100 100/tcp\n"
                     "zero 0/tcp\n");
    const struct {
        unsigned port;
        const char *proto;
        const char *found;
    } cases[] = {
        {2, "udp", "zero-padded 2/udp"},
        {2, nullptr, "zero-padded 2/udp"},
        {22, nullptr, "-"},
        {12, "udp", "-"},
        {0, nullptr, "zero 0/tcp"},
        {40, "udp", "svc2/udp 40/udp"},
        {100, "tcp", "c-100 100/tcp"},
        {2, "tcp", "-"},
    };
    for (uint32_t keep : {0u, SERVENT_KEEPOPEN}) {
        servent_state state{};
        state.file_path = text.c_str();
        state.flags = keep;
        for (const auto &c : cases) EXPECT_EQ(lookup(state, c.port, c.proto), c.found) << c.port;
        _endservent_r(&state);
    }
}

// What a lookup leaves in text_error(state) when its file is none it can scan:
// none of these may block it or make it run on.
TEST(TextSourceKinds, OnlyARegularFileIsScanned) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {fifo, EINVAL},
        {"/dev/zero", EINVAL},
        {"/dev/null", EINVAL},
        {dir.path().string(), EISDIR},
        {dir.file("missing"), ENOENT},
        {"/proc/self/mem", EIO}, // a regular file whose every read fails
    };
    for (const auto &c : cases) {
        for (uint32_t keep : {0u, SERVENT_KEEPOPEN}) {
            servent_state state{};
            state.file_path = c.path.c_str();
            state.flags = keep;
            EXPECT_EQ(lookup(state, 22, nullptr), "-") << c.path;
            EXPECT_EQ(text_error(state), c.error)
                << c.path << ": " << std::strerror(text_error(state));
            _endservent_r(&state);
        }
    }
}

// A stream read through to its end: the lines it gave, each as the builder
// sees it; "ERROR" and the errno's name when reading failed.
std::string read_stream(text_cursor &text) {
    std::string lines;
    servent entry{};
    while (next_line(text) != -1)
        if (parse_servent_line(text, entry) == line_status::entry)
            lines += entry_line(&entry) + "\n";
    if (text_error(text) != 0) lines += std::string("ERROR ") + strerrorname_np(text_error(text));
    return lines;
}

// The builder's streams: a pipe is read as it comes, up to its limit.
TEST(TextSourceStream, ReadsAPipeUpToItsLimit) {
    const std::string text = "a 1/tcp\nb 2/tcp # comment\nc 3/udp";
    const struct {
        uint64_t limit;
        const char *lines;
    } cases[] = {
        {text.size() + 1, "a 1/tcp\nb 2/tcp\nc 3/udp\n"},
        {text.size(), "a 1/tcp\nb 2/tcp\nc 3/udp\n"},
        {text.size() - 1, "ERROR EFBIG"}, // nothing from a stream cut short is read
        {1, "ERROR EFBIG"},
    };
    for (const auto &c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::thread writer([&] {
            EXPECT_EQ(write(ends[1], text.data(), text.size()), ssize_t(text.size()));
            close(ends[1]);
        });
        auto text = std::make_unique<text_cursor>();
        open_text_stream(*text, ends[0], c.limit);
        EXPECT_EQ(read_stream(*text), c.lines) << "limit " << c.limit;
        writer.join();
        // A stream is read once.
        rewind_text(*text);
        EXPECT_EQ(read_stream(*text), "ERROR ESPIPE");
        close_text(*text);
        EXPECT_EQ(fcntl(ends[0], F_GETFD), -1) << "the cursor closes its stream";
    }
}

} // namespace
} // namespace servdb::test
