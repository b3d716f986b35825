// SPDX-License-Identifier: MIT
// What tells one file from another, and one version of a file from the
// next, as stat(2) shows them; and a lock word that no thread waits on.
// Shared by the reader, the database as a source and the name-service
// module: the one "same file" check of the tree.
#pragma once

#include <assert.h>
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

// Whether two looks at a file found the same bytes: a write changes the
// size or the modification time.  The change time moves also when the file
// is renamed, linked or unlinked (as a rebuild does to the database it
// replaces), which leave its bytes as they were.
inline bool same_contents(const file_id &a, const file_id &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

// Whether two looks found the same file, whatever its version: one renamed
// over it, or another name given for another file, is not.
inline bool same_file(const file_id &a, const file_id &b) {
    return a.dev == b.dev && a.ino == b.ino;
}

inline file_id file_id_of(const struct stat &st) {
    auto ns = [](const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), ns(st.st_mtim),
            ns(st.st_ctim)};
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

} // namespace servdb

// At each write of what a claim word guards, a Debug build (SERVDB_DEBUG,
// netdb/CMakeLists.txt) asserts that this process holds the word.
#if defined(SERVDB_DEBUG)
#define SERVDB_ASSERT_CLAIMED(word) assert(servdb::claim_held(word))
#else
#define SERVDB_ASSERT_CLAIMED(word) ((void)0)
#endif

namespace servdb {} // namespace servdb
