// SPDX-License-Identifier: MIT
// The claim words that guard what threads share without waiting: one held
// by a thread of this process is refused to the others; a child forked
// while its parent held one (by a thread the child does not have) takes it
// over, so that nothing stays held for ever in the child.  And the one
// check that a file is the version it was.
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

// A write with the modification time put back still moves the change time;
// a file renamed over or removed, which keeps its bytes, moves it too, and
// is left with no link.
TEST(FileId, UnchangedSinceComparesTheChangeTimeOfALinkedFile) {
    struct stat st {};
    st.st_dev = 1, st.st_ino = 2, st.st_size = 4096, st.st_nlink = 1;
    st.st_mtim = {1000, 5}, st.st_ctim = {1000, 7};
    const file_id opened = file_id_of(st);
    EXPECT_TRUE(unchanged_since(st, opened));

    struct stat changed = st;
    changed.st_ctim.tv_nsec = st.st_ctim.tv_nsec + 1;
    EXPECT_FALSE(unchanged_since(changed, opened)) << "rewritten, its mtime put back";
    changed.st_nlink = 0;
    EXPECT_TRUE(unchanged_since(changed, opened)) << "renamed over: the same bytes";
    changed.st_mtim.tv_nsec = st.st_mtim.tv_nsec + 1;
    EXPECT_FALSE(unchanged_since(changed, opened)) << "written after it was renamed over";
    changed = st;
    changed.st_size += 1;
    EXPECT_FALSE(unchanged_since(changed, opened));
}

} // namespace
} // namespace servdb::test
