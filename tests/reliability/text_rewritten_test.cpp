// SPDX-License-Identifier: MIT
// A services file written over in place while a lookup scans it: pread is
// replaced for this program, so that the file is rewritten at an exact
// point of the scan, between two reads of it.  The lookup answers from the
// version it began on, or from the one it ended on, or not at all with
// ESTALE; never with a line that only the mix of the two holds first.

#include <arpa/inet.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/lookup.h"
#include "support/tempdir.h"

namespace {
// Run before the next read at an offset past the file's start, once.
std::function<void()> before_a_later_read;
} // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    if (offset > 0 && before_a_later_read) {
        auto rewrite = std::move(before_a_later_read);
        before_a_later_read = nullptr;
        rewrite();
    }
    return syscall(SYS_pread64, fd, buf, count, offset);
}

namespace servdb::test {
namespace {

// 3000 lines, far more than one read of the scan takes in: the entry for
// port 2500 lies beyond the first read.  The new version holds another
// entry for it first, and the old one's renamed, where the old one was.
std::string old_version() {
    std::string text;
    for (unsigned port = 1; port <= 3000; ++port)
        text += "svc-" + std::to_string(port) + " " + std::to_string(port) + "/tcp\n";
    return text;
}
std::string new_version() {
    std::string text = "moved 2500/tcp\n" + old_version();
    text.replace(text.find("svc-2500 "), 4, "mix-");
    return text;
}

struct rewrite_case {
    const char *what;
    void (*write)(const std::string &, const std::string &);
};

TEST(TextRewrittenDuringALookup, AnswersFromOneVersionOrEndsWithEstale) {
    const rewrite_case rewrites[] = {{"truncated and written", write_file},
                                     {"written over, time put back", write_over_in_place}};
    TempDir dir;
    std::string text = dir.file("services");
    for (const rewrite_case &r : rewrites) {
        for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
            write_file(text, old_version());
            servent_state state{};
            state.file_path = text.c_str();
            state.flags = flags;
            ASSERT_EQ(lookup(state, 1, "tcp"), "svc-1 1/tcp");
            before_a_later_read = [&] { r.write(text, new_version()); };
            errno = 0;
            std::string answer = lookup(state, 2500, "tcp");
            EXPECT_EQ(before_a_later_read, nullptr) << "the file was rewritten mid-scan";
            EXPECT_NE(answer, "mix-2500 2500/tcp") << r.what << ", flags " << flags;
            if (answer == "-") {
                EXPECT_EQ(errno, ESTALE) << r.what << ", flags " << flags;
            } else {
                EXPECT_TRUE(answer == "svc-2500 2500/tcp" || answer == "moved 2500/tcp") << answer;
            }
            EXPECT_EQ(lookup(state, 2500, "tcp"), "moved 2500/tcp") << "then the file as it is";
            _endservent_r(&state);
        }
    }
}

} // namespace
} // namespace servdb::test
