// SPDX-License-Identifier: MIT
// Lookups on many threads while the database and the text file are rebuilt
// over and over from two services files, A and B, that answer every port
// differently, each rebuild written under a temporary name and renamed into
// place.  Every answer is A's or B's: never a miss where both have the
// entry, never a mix.  A database kept open answers from the one file it
// opened until it is released; a text file kept open follows its path, each
// lookup reading one whole file.  Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/fixtures.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned ports = 64;
// Rebuilds go on for run_time, and at least min_rebuilds times however slow
// the machine (valgrind runs one thread at a time).
constexpr auto run_time = 2500ms;
constexpr unsigned min_rebuilds = 10;
constexpr int db_readers = 16, text_readers = 4;

std::string services(char version) {
    return servdb::test::versioned_services(version, version == 'a', ports);
}

const char *const protos[] = {nullptr, "tcp", "udp"};

struct query {
    unsigned port;
    int proto; // index into protos
};

// The answers of A and B to every query, from their text files.
struct answers {
    std::string of[2][ports + 3][3];

    explicit answers(const std::string (&texts)[2]) {
        for (int v = 0; v < 2; ++v)
            for (unsigned p = 0; p < ports + 3; ++p)
                for (int i = 0; i < 3; ++i) {
                    servent_state state{};
                    state.file_path = texts[v].c_str();
                    of[v][p][i] = lookup(state, p, protos[i]);
                }
    }
    // 0 for A, 1 for B, -1 for neither (both have no entry: 2).
    int version(const query &q, const std::string &got) const {
        if (got == of[0][q.port][q.proto]) return got == of[1][q.port][q.proto] ? 2 : 0;
        return got == of[1][q.port][q.proto] ? 1 : -1;
    }
};

class Concurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int v = 0; v < 2; ++v) {
            texts[v] = dir.file(v == 0 ? "a" : "b");
            write_file(texts[v], services(v == 0 ? 'a' : 'b'));
        }
        write_services_db(texts[0], db);
        write_file(live_text, services('a'));
    }

    // Builds the next version beside the live files and renames it in.
    void rebuild(int v) {
        write_services_db(texts[v], db + ".tmp");
        ASSERT_EQ(std::rename((db + ".tmp").c_str(), db.c_str()), 0);
        write_file(live_text + ".tmp", services(v == 0 ? 'a' : 'b'));
        ASSERT_EQ(std::rename((live_text + ".tmp").c_str(), live_text.c_str()), 0);
    }

    void fail(const std::string &what) {
        std::lock_guard lock(mutex);
        if (failures++ == 0) first_failure = what;
    }

    // One reader's loop.  Kept open, it releases its state now and then, and
    // between releases every answer from the database must come from one
    // version.
    void read(unsigned seed, bool text, bool keep_open, const answers &expected) {
        std::minstd_rand random(seed);
        servent_state state{};
        if (text)
            state.file_path = live_text.c_str();
        else
            state.db_path = db.c_str();
        state.flags = keep_open ? SERVENT_KEEPOPEN : 0;
        int opened = -1; // the version the kept-open state answers from, once known
        unsigned until_release = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (keep_open && until_release-- == 0) {
                _endservent_r(&state);
                opened = -1;
                until_release = 20 + random() % 200;
            }
            query q{unsigned(random() % (ports + 3)), int(random() % 3)};
            std::string got = lookup(state, q.port, protos[q.proto]);
            int v = expected.version(q, got);
            if (v < 0) return fail(std::to_string(q.port) + ": neither A's nor B's: " + got);
            if (v == 2) continue;
            seen[keep_open][v].fetch_add(1, std::memory_order_relaxed);
            if (keep_open && !text && opened >= 0 && v != opened)
                return fail("a kept-open state changed version: " + got);
            opened = v;
        }
        _endservent_r(&state);
    }

    TempDir dir;
    std::string texts[2];
    std::string db = dir.file("services.cdb"), live_text = dir.file("services");
    std::atomic<bool> stop{false};
    std::atomic<unsigned> seen[2][2]{}; // [kept open][version]
    std::mutex mutex;
    unsigned failures = 0;
    std::string first_failure;
};

TEST_F(Concurrency, ReadersSeeOneWholeVersionWhileItIsReplaced) {
    const answers expected(texts);
    std::vector<std::thread> readers;
    for (int i = 0; i < db_readers + text_readers; ++i)
        readers.emplace_back(
            [this, i, &expected] { read(unsigned(i) + 1, i >= db_readers, i % 2 == 1, expected); });
    unsigned rebuilds = 0;
    for (auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < run_time || rebuilds < min_rebuilds;
         ++rebuilds) {
        rebuild(int(rebuilds % 2 == 0));
        if (HasFatalFailure()) break;
    }
    stop = true;
    for (std::thread &t : readers) t.join();

    EXPECT_EQ(failures, 0u) << first_failure;
    for (int kept = 0; kept < 2; ++kept)
        for (int v = 0; v < 2; ++v)
            EXPECT_GT(seen[kept][v].load(), 0u)
                << "no reader (kept open: " << kept << ") saw version "
                << "AB"[v];
    std::printf("%u rebuilds; answers: A %u, B %u (per lookup), A %u, B %u (kept open)\n", rebuilds,
                seen[0][0].load(), seen[0][1].load(), seen[1][0].load(), seen[1][1].load());
}

} // namespace
} // namespace servdb::test
