// SPDX-License-Identifier: MIT
// The claim words that guard what threads share without waiting: one held
// by a thread of this process is refused to the others; a child forked
// while its parent held one (by a thread the child does not have) takes it
// over, so that nothing stays held for ever in the child.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "netdb/db/identity.h"

namespace servdb::test {
namespace {

TEST(Claim, HeldInThisProcessIsRefusedAndTakenOverInAChild) {
    uint32_t word = 0;
    std::atomic_ref<uint32_t> claim(word);
    uint32_t mine = claim_mark();
    EXPECT_GE(mine, 2u) << "never free, never a page's full";
    ASSERT_TRUE(try_claim(claim, mine));
    EXPECT_FALSE(try_claim(claim, claim_mark())) << "held by this process";
    pid_t pid = fork();
    if (pid == 0) {
        uint32_t child = claim_mark();
        bool taken = child != mine && try_claim(claim, child);
        bool refused = !try_claim(claim, claim_mark());
        unclaim(claim);
        bool again = try_claim(claim, claim_mark());
        _exit(taken && refused && again ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(claim_mark(), mine) << "the parent's mark stays";
    unclaim(claim);
    EXPECT_TRUE(try_claim(claim, mine));
}

TEST(FileId, SameContentsIgnoresTheChangeTime) {
    file_id a{1, 2, 3, 4, 5}, b = a;
    b.ctime_ns = 6;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(same_contents(a, b));
    b.mtime_ns = 7;
    EXPECT_FALSE(same_contents(a, b));
}

} // namespace
} // namespace servdb::test
