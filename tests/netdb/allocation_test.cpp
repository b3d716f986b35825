// SPDX-License-Identifier: MIT
// Lookups allocate nothing on the heap, on any path.  The allocator is
// replaced for this program so that every call to it is counted.

#include <arpa/inet.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/lookup.h"
#include "support/services_db.h"
#include "support/tempdir.h"

// Replaces malloc and its relatives with versions that add one to a shared counter and hand the
// request to glibc's own allocator, so free needs no replacement. The main test reads the counter
// before and after a run of lookups and an enumeration, for several combinations of database and
// text file, and expects no difference. A second test shows that the counter does move, without
// which a difference of zero would prove nothing.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);

namespace {
// Atomic because any thread may allocate, and initialized at compile time, so it is ready for
// allocations made before main.
std::atomic<long> allocations{0};
}

extern "C" void *malloc(size_t size) {
    // The wrapper must not allocate by way of malloc itself, or it would call itself without end.
    ++allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *old, size_t size) {
    ++allocations;
    return __libc_realloc(old, size);
}
extern "C" void *memalign(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void **out, size_t alignment, size_t size) {
    ++allocations;
    *out = __libc_memalign(alignment, size);
    // posix_memalign reports failure through its return value, so a null result becomes a nonzero
    // error number.
    return *out ? 0 : 12;
}
extern "C" void *aligned_alloc(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}

namespace servdb::test {
namespace {

// Allocations made by `lookups` lookups of ports 1, 2, ... and of the names
// s1, s2, ... on `state`, and by a whole enumeration.
long allocations_in(servent_state &state, unsigned lookups) {
    std::vector<std::string> names;
    // The names are built before the first reading of the counter, since the strings and the
    // vector may allocate themselves.
    for (unsigned port = 1; port <= lookups; ++port) names.push_back("s" + std::to_string(port));
    long before = allocations.load();
    servent entry{};
    for (unsigned port = 1; port <= lookups; ++port)
        for (const char *proto : {"tcp", "udp", static_cast<const char *>(nullptr)}) {
            _getservbyport_r(htons(static_cast<uint16_t>(port)), proto, &entry, &state);
            _getservbyname_r(names[port - 1].c_str(), proto, &entry, &state);
        }
    // Runs until the null that ends the enumeration, so every entry it yields is covered.
    while (_getservent_r(&entry, &state) != nullptr) {
    }
    return allocations.load() - before;
}

TEST(Allocation, LookupsAllocateNothing) {
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    std::string file;
    // Only odd ports from 1 to 2999 are written, all tcp. Of the ports 1 to 40 looked up later,
    // the 20 even ones are misses, and so is every udp lookup.
    for (unsigned port = 1; port <= 3000; port += 2)
        file += "s" + std::to_string(port) + " " + std::to_string(port) + "/tcp a b c\n";
    // A line far beyond SERVENT_LINE_MAX, placed last so that a search of the text that finds
    // nothing earlier runs into it.
    file += std::string(SERVENT_LINE_MAX * 20, 'x') + "\n";
    write_services(text, file, db);
    std::string missing = dir.file("missing");

    struct {
        const char *db_path;
        const char *file_path;
    } const sources[] = {{db.c_str(), nullptr},
                         {nullptr, text.c_str()},
                         {missing.c_str(), text.c_str()},
                         {missing.c_str(), missing.c_str()}};
    for (const auto &source : sources)
        for (uint32_t keep : {0u, SERVENT_KEEPOPEN}) {
            // A fresh state for each of the eight runs, so nothing kept open by one run serves the
            // next.
            servent_state state{};
            state.db_path = source.db_path;
            state.file_path = source.file_path;
            state.flags = keep;
            // The count is taken before the state is closed and before a failure message could
            // allocate.
            long counted = allocations_in(state, 40);
            _endservent_r(&state);
            EXPECT_EQ(counted, 0) << (source.db_path ? source.db_path : "-") << " "
                                  << (source.file_path ? source.file_path : "-") << " " << keep;
        }
}

TEST(Allocation, TheCounterSeesAllocations) {
    // Reading the pointer through volatile keeps the compiler from dropping the malloc and free
    // pair as having no effect.
    void *(*volatile allocate)(size_t) = malloc;
    long before = allocations.load();
    free(allocate(64));
    EXPECT_EQ(allocations.load() - before, 1);
}

} // namespace
} // namespace servdb::test
