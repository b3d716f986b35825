// SPDX-License-Identifier: MIT
// What tells one file from another, and one version of a file from the
// next, as stat(2) shows them; and a lock word that no thread waits on.
// Shared by the reader, the database as a source and the name-service
// module: the one "same file" check of the tree, and the one way a section
// that holds a claim, a lock or a pin keeps a cancellation out.
#pragma once

#include <assert.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/stat.h>

#include <atomic>

namespace servdb {

// A database is replaced by renaming a new file over it (another inode); a
// write in place changes the size or the times, and the change time cannot
// be set back by any call.
struct file_id {
    uint64_t dev, ino, size;
    int64_t mtime_ns, ctime_ns;
    bool operator==(const file_id &) const = default;
};

inline file_id file_id_of(const struct stat &st) {
    auto ns = [](const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), ns(st.st_mtim),
            ns(st.st_ctim)};
}

// Whether the file that `now` (an fstat of it) describes holds the bytes it
// held when `opened` was taken.  A write changes the size or the
// modification time, and one that puts the modification time back (`cp -p`,
// `touch -r`) moves the change time, which no call can set back: so the
// whole identity is compared.  But a file renamed over or removed (as a
// rebuild does to the database it replaces) has only its change time moved,
// and no name left that a writer could open it by: with no link left, the
// change time alone does not count.
inline bool unchanged_since(const struct stat &now, const file_id &opened) {
    file_id id = file_id_of(now);
    if (id == opened) return true;
    id.ctime_ns = opened.ctime_ns;
    return now.st_nlink == 0 && id == opened;
}

// Whether the file open as `fd` holds the bytes it held when `opened` was
// taken, as its fstat shows (unchanged_since above); false when fstat
// fails.  A rename over the file drops its link and moves its change time,
// two stores that fstat reads without a lock, the link count first: a look
// in the middle of the rename may find the change time moved and the link
// still there.  A look that finds only the change time moved, the file
// still linked, is made once more, which finds the link gone if that is
// what it caught; a file changed in place keeps its link.  One fstat when
// the file is as it was.
bool unchanged_since(int fd, const file_id &opened) noexcept;

// Whether two looks found the same file, whatever its version: one renamed
// over it, or another name given for another file, is not.
inline bool same_file(const file_id &a, const file_id &b) {
    return a.dev == b.dev && a.ino == b.ino;
}

// A word that one thread at a time holds, to read or write what it guards,
// and that no thread waits for: one that finds it held does without.  It
// holds 0 when free, else the mark of the process that holds it: a number
// that each child gets anew when it is forked, and that is never 0 or 1,
// which callers may give meanings of their own.  A child forked while a
// thread of its parent held the word, a thread the child does not have,
// finds its parent's mark and takes the word over.  Reading the mark makes
// no system call.
uint32_t claim_mark() noexcept;

// Takes `word`, free (0) or holding another process's mark; false when a
// thread of this process holds it.  Acquires what its last holder wrote.
inline bool try_claim(std::atomic_ref<uint32_t> word, uint32_t mine) {
    uint32_t seen = word.load(std::memory_order_relaxed);
    while (seen != mine)
        if (word.compare_exchange_weak(seen, mine, std::memory_order_acquire)) return true;
    return false;
}

// Hands `word` back free, with what the holder wrote released.
inline void unclaim(std::atomic_ref<uint32_t> word) {
    word.store(0, std::memory_order_release);
}

// Whether a thread of this process holds `word`.  What the word guards is
// written field by field while it is held, never by a store that covers the
// word itself: other threads compare and swap the word meanwhile.
inline bool claim_held(std::atomic_ref<uint32_t> word) {
    return word.load(std::memory_order_relaxed) == claim_mark();
}

// Holds cancellation off for its lifetime (pthread_setcancelstate): a
// section that holds a claim, a lock or a pin makes system calls that are
// cancellation points (open, pread), and a thread cancelled there would
// leave what it holds held, for every other thread, and a forked child, to
// read around or wait for.  A cancellation requested meanwhile is acted on
// at the thread's next cancellation point after the section.
class no_cancel {
  public:
    no_cancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &was_); }
    ~no_cancel() { pthread_setcancelstate(was_, nullptr); }
    no_cancel(const no_cancel &) = delete;
    no_cancel &operator=(const no_cancel &) = delete;

  private:
    int was_;
};

} // namespace servdb

// At each write of what a claim word guards, a Debug build (SERVDB_DEBUG,
// netdb/CMakeLists.txt) asserts that this process holds the word.
#if defined(SERVDB_DEBUG)
#define SERVDB_ASSERT_CLAIMED(word) assert(servdb::claim_held(word))
#else
#define SERVDB_ASSERT_CLAIMED(word) ((void)0)
#endif
