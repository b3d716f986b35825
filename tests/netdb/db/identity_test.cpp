// SPDX-License-Identifier: MIT
// The claim words that guard what threads share without waiting: one held
// by a thread of this process is refused to the others; a child forked
// while its parent held one (by a thread the child does not have) takes it
// over, so that nothing stays held for ever in the child.  And the one
// check that a file is the version it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>

#include <gtest/gtest.h>

#include "netdb/db/identity.h"
#include "support/files.h"
#include "support/tempdir.h"

namespace {
// What the next looks at a file find, in place of the file itself, and the
// number of looks: fstat is replaced for this program.
std::deque<struct stat> scripted_looks;
int looks = 0;
} // namespace

extern "C" int fstat(int fd, struct stat *buf) noexcept {
    ++looks;
    if (scripted_looks.empty()) return int(syscall(SYS_newfstatat, fd, "", buf, AT_EMPTY_PATH));
    *buf = scripted_looks.front();
    scripted_looks.pop_front();
    return 0;
}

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

// The open file itself, as it was and once renamed over: the version it
// was, each at one look.
TEST(FileId, AnOpenFileRenamedOverIsTheVersionItWas) {
    TempDir dir;
    const std::string path = dir.file("services.cdb"), next = dir.file("next");
    write_file(path, "version 1");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    const file_id opened = file_id_of(st);
    looks = 0;
    EXPECT_TRUE(unchanged_since(fd, opened));
    EXPECT_EQ(looks, 1);

    write_file(next, "version 2");
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    looks = 0;
    EXPECT_TRUE(unchanged_since(fd, opened)) << "renamed over";
    EXPECT_EQ(looks, 1);
    close(fd);
}

// A rename over the file drops its link and moves its change time, and a
// look may read the link count from before the one and the change time from
// after the other: the file looks changed in place.  A second look tells.
TEST(FileId, ALookThatFindsOnlyTheChangeTimeMovedIsMadeAgain) {
    struct stat st {};
    st.st_dev = 1, st.st_ino = 2, st.st_size = 4096, st.st_nlink = 1;
    st.st_mtim = {1000, 5}, st.st_ctim = {1000, 7};
    const file_id opened = file_id_of(st);
    struct stat moved = st, unlinked = st, written = st;
    moved.st_ctim.tv_nsec += 1;
    unlinked.st_ctim.tv_nsec += 1, unlinked.st_nlink = 0;
    written.st_size += 1;
    struct look_case {
        const char *what;
        std::deque<struct stat> found;
        bool unchanged;
        int looks;
    };
    const look_case cases[] = {
        {"unchanged", {st}, true, 1},
        {"renamed over", {unlinked}, true, 1},
        {"caught in the middle of a rename over it", {moved, unlinked}, true, 2},
        {"changed in place, its mtime put back", {moved, moved}, false, 2},
        {"written", {written}, false, 1},
    };
    for (const look_case &c : cases) {
        scripted_looks = c.found;
        looks = 0;
        EXPECT_EQ(unchanged_since(-1, opened), c.unchanged) << c.what;
        EXPECT_EQ(looks, c.looks) << c.what;
        scripted_looks.clear();
    }
}

} // namespace
} // namespace servdb::test
