// SPDX-License-Identifier: MIT
// The freshness verdict that the process shares (netdb/source_db.cpp): with
// the default sources a state opens its database only when the services
// file it was built from is unchanged, and the process keeps its last look
// for a second, keyed by the database file, under a claim that no thread
// waits for.  Threads that open two databases at once replace it over and
// over.  Run under ThreadSanitizer too (tools/ci-sanitize).  This program's
// default sources are a database and a services file in a directory of its
// own (DEFAULT_DIR), so that a state naming no source uses them as it would
// use the configured ones.
#include <errno.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netdb/source.h"
#include "netdb/source_db.h"
#include "netdb/sources.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

using namespace std::chrono_literals;

// Long enough for the threads to meet many times, short under valgrind.
constexpr auto run_time = 1500ms;
constexpr int threads = 8;
constexpr unsigned ports = 32;

std::string services(char version) {
    return versioned_services(version, version == 'a', ports);
}

// The verdict as _servent_opendb takes it with check_source set, which is
// how _setservent_r opens the default database.  Two databases, one built from a services
// file left as it was and one from a file changed since, are opened on many
// threads at once, each open of one after an open of the other writing the
// verdict anew under its claim: every open of the first succeeds and none of
// the second does, and ThreadSanitizer (tools/ci-sanitize) finds no race on
// the verdict.  Then, on one thread, that the opens take the shared verdict:
// within its second, the first database's verdict stands after its services
// file is changed, but never for the other database.
TEST(SharedVerdict, TwoDatabasesCheckedAgainstTheirSourcesOnManyThreads) {
    TempDir dir;
    const std::string fresh_text = dir.file("fresh"), stale_text = dir.file("stale");
    const std::string fresh_db = dir.file("fresh.cdb"), stale_db = dir.file("stale.cdb");
    write_file(fresh_text, services('a'));
    write_services_db(fresh_text, fresh_db);
    write_file(stale_text, services('b'));
    write_services_db(stale_text, stale_db);
    write_file(stale_text, services('b') + "changed 9/tcp\n");

    // Opens `path` as the default sources do; whether it opened, and why not.
    auto open_checked = [](const std::string &path, int &error) {
        servent_state state{};
        bool opened = _servent_opendb(&state, path.c_str(), 0, 1);
        error = db_error(state);
        _servent_close(&state);
        return opened;
    };

    constexpr unsigned opens_each = 2000;
    std::atomic<unsigned> wrong{0};
    std::vector<std::thread> openers;
    const auto deadline = std::chrono::steady_clock::now() + run_time;
    for (int t = 0; t < threads; ++t)
        openers.emplace_back([&, t] {
            for (unsigned i = 0; i < opens_each && std::chrono::steady_clock::now() < deadline;
                 ++i) {
                bool fresh = (i + unsigned(t)) % 2 == 0;
                int error = 0;
                bool opened = open_checked(fresh ? fresh_db : stale_db, error);
                if (opened != fresh || (!opened && error != ESTALE))
                    wrong.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (std::thread &t : openers) t.join();
    EXPECT_EQ(wrong.load(), 0u) << "a database opened on the other's verdict";

    int error = 0;
    ASSERT_FALSE(open_checked(stale_db, error)) << "the verdict kept is now the other's";
    ASSERT_TRUE(open_checked(fresh_db, error)) << "which has its source looked at anew";
    write_file(fresh_text, services('a') + "changed 9/tcp\n");
    EXPECT_TRUE(open_checked(fresh_db, error))
        << "the verdict of a second ago for the same database is taken";
    EXPECT_FALSE(open_checked(stale_db, error)) << "but never for another database";
    EXPECT_EQ(error, ESTALE);
    EXPECT_FALSE(open_checked(fresh_db, error)) << "which looked again, and replaced it";
    EXPECT_EQ(error, ESTALE);
}

// The same through the public lookups with the default sources: the
// default database is replaced, over and over, by one built from the
// default services file, left as it was, and by one built from another file
// changed since.  The lookups of many threads meanwhile answer as the
// default services file does, from the first database or, while the other
// is in place, from the file itself: never from the stale database, which a
// verdict taken under the other's identity would let answer.
TEST(SharedVerdict, DefaultSourcesWhileTheDatabaseIsReplacedByAStaleOne) {
    namespace fs = std::filesystem;
    const fs::path dir = DEFAULT_DIR;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string text = (dir / "services").string(), db = (dir / "services.cdb").string();
    const std::string fresh = (dir / "fresh.cdb").string(), stale = (dir / "stale.cdb").string();
    const std::string other = (dir / "other").string(), next = (dir / "next.cdb").string();
    write_file(text, services('a'));
    write_services_db(text, fresh);
    write_file(other, services('b'));
    write_services_db(other, stale);
    write_file(other, services('b') + "changed 9/tcp\n");

    std::string expected[ports + 1][2];
    for (unsigned p = 0; p <= ports; ++p)
        for (int tcp = 0; tcp < 2; ++tcp) {
            servent_state state{};
            state.file_path = text.c_str();
            expected[p][tcp] = lookup(state, p, tcp ? "tcp" : nullptr);
        }
    // Puts a copy of `from` in place as the default database, written under a
    // name of its own and renamed over the default one, as a rebuild does.
    auto place = [&](const std::string &from) {
        fs::copy_file(from, next, fs::copy_options::overwrite_existing);
        ASSERT_EQ(std::rename(next.c_str(), db.c_str()), 0);
    };
    place(fresh);

    std::atomic<bool> stop{false};
    std::atomic<unsigned> wrong{0}, from_db{0}, stale_refused{0};
    std::mutex first_wrong_lock;
    std::string first_wrong;
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t)
        readers.emplace_back([&, t] {
            for (unsigned i = unsigned(t); !stop.load(std::memory_order_relaxed); ++i) {
                servent_state state{};
                unsigned port = i % (ports + 1);
                std::string got = lookup(state, port, i % 2 ? "tcp" : nullptr);
                if (got != expected[port][i % 2] && wrong.fetch_add(1) == 0) {
                    std::lock_guard lock(first_wrong_lock);
                    first_wrong = got + " for " + expected[port][i % 2] + ", database error " +
                                  std::to_string(db_error(state));
                }
                int error = db_error(state);
                (error == 0 ? from_db : stale_refused).fetch_add(1, std::memory_order_relaxed);
            }
        });
    unsigned replaced = 0;
    for (auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < run_time; ++replaced) {
        place(replaced % 2 ? fresh : stale);
        if (::testing::Test::HasFatalFailure()) break;
        // A file's times move by the ticks of a coarse clock, and a freed
        // inode's number is given again: two copies made within one tick
        // could have one identity, which no rebuild makes so fast.
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    for (std::thread &t : readers) t.join();

    EXPECT_EQ(wrong.load(), 0u) << "an answer that is not the default services file's: "
                                << first_wrong;
    EXPECT_GT(from_db.load(), 0u) << "no lookup answered from the fresh database";
    EXPECT_GT(stale_refused.load(), 0u) << "no lookup found the stale database refused";
    std::printf("%u replacements; %u lookups from the database, %u refused it as stale\n", replaced,
                from_db.load(), stale_refused.load());
    fs::remove_all(dir);
}

} // namespace
} // namespace servdb::test
