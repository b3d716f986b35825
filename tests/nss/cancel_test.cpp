// SPDX-License-Identifier: MIT
// Threads that look services up, through the module and through the
// library's one-call lookups, cancelled one after another wherever they
// are (deferred cancellation, the default), while the database is replaced
// by renaming one of two databases into place, as `servdb build` does.  The
// test build of the module used here rechecks every millisecond, so that
// many of the cancels meet a thread that is opening a new database.  What a
// cancelled thread held (the module's recheck lock, a pin of its snapshot,
// a claim on a page) is released: every other thread goes on answering, a
// thread started afterwards answers, fork() returns, and the process ends.
// It all runs in a child, which the test kills when it has not ended within
// a bound, as a hung process would not.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "module.h"
#include "support/files.h"
#include "support/fixtures.h"

namespace servdb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned ports = 64;
constexpr int lookers = 8;
// The length of the cancelling, a cancel every few milliseconds and a
// replacement of the database every few more: the code before held a lock
// for ever within a second of it.
constexpr auto run_time = 2s;
constexpr unsigned min_cancels = 100; // however slow the machine (sanitizers, 2 cores)
constexpr auto cancel_every = 5ms;
constexpr int replace_every = 4; // cancels
// The whole child, however slow the machine (sanitizers): far above the
// seconds it takes.
constexpr auto child_bound = 60s;

std::atomic<unsigned long> answered{0};

bool answers(const answer &a) {
    return a.status == NSS_STATUS_SUCCESS || a.status == NSS_STATUS_UNAVAIL;
}

// Looks up until cancelled: by port and by name through the module, and by
// port through the library with a new state each time.  Cancelled at the
// end of its loop, its frame is unwound without returning: AddressSanitizer
// would find the guards it put around its locals still there when the
// thread ends, and report an overflow that is none.
[[gnu::no_sanitize_address]] void *look(void *) {
    for (unsigned i = 0;; ++i) {
        unsigned port = 1 + i % ports;
        if (answers(by_port(port, "tcp"))) answered.fetch_add(1, std::memory_order_relaxed);
        by_name("A-alias", nullptr);
        servent_state state{};
        state.db_path = fixture_db.c_str();
        servent entry{};
        _getservbyport_r(htons(static_cast<uint16_t>(port)), "tcp", &entry, &state);
        pthread_testcancel();
    }
    return nullptr;
}

void replace(const std::string &db) {
    fs::copy_file(db, fixture_db + ".new", fs::copy_options::overwrite_existing);
    fs::rename(fixture_db + ".new", fixture_db);
}

// The child's work: 0 when every check held.
int cancel_lookers(const std::string (&dbs)[2]) {
    pthread_t threads[lookers];
    for (pthread_t &t : threads)
        if (pthread_create(&t, nullptr, look, nullptr) != 0) return 2;
    unsigned cancels = 0;
    for (auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < run_time || cancels < min_cancels; ++cancels) {
        std::this_thread::sleep_for(cancel_every);
        pthread_t &victim = threads[cancels % lookers];
        if (pthread_cancel(victim) != 0 || pthread_join(victim, nullptr) != 0) return 3;
        if (pthread_create(&victim, nullptr, look, nullptr) != 0) return 2;
        if (cancels % replace_every == 0) replace(dbs[cancels / replace_every % 2]);
    }
    // The threads left still answer...
    unsigned long before = answered.load();
    std::this_thread::sleep_for(100ms);
    if (answered.load() == before) return 4;
    for (pthread_t &t : threads) {
        pthread_cancel(t);
        pthread_join(t, nullptr);
    }
    // ...and so does a thread of the process and a child forked from it.
    answer a = by_port(1, "tcp");
    if (a.status != NSS_STATUS_SUCCESS) return 5;
    pid_t pid = fork();
    if (pid == 0) _exit(by_port(2, "tcp").status == NSS_STATUS_SUCCESS ? 0 : 1);
    int status;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return 6;
    std::printf("%u cancels, %lu answers\n", cancels, answered.load());
    return 0;
}

TEST(Cancel, CancelledLookupsLeaveNothingHeld) {
    fs::create_directories(fixture_dir);
    std::string dbs[2];
    for (int v = 0; v < 2; ++v) {
        char letter = v == 0 ? 'A' : 'B';
        std::string text = fixture_dir + "/" + letter;
        write_file(text, versioned_services(letter, true, ports));
        dbs[v] = text + ".cdb";
        build(text, dbs[v]);
    }
    replace(dbs[0]);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(cancel_lookers(dbs));
    int status = 0;
    pid_t done = 0;
    for (auto start = std::chrono::steady_clock::now();
         done == 0 && std::chrono::steady_clock::now() - start < child_bound;) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(10ms);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the process hung";
    }
    ASSERT_EQ(done, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "check " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " failed";
}

} // namespace
} // namespace servdb::test
