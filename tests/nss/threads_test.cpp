// SPDX-License-Identifier: MIT
// Lookups by key on 16 threads, and listings on one more, while the
// database is replaced over and over by renaming one of two databases, A and
// B, into place; A and B answer every query differently.  Every lookup
// answers, from A or from B, or is unavailable (the next source answers)
// while a new database settles; never a mix or a miss.  Every listing is
// refused at its start, for the next source on the line to list.  The test
// build of the module used here rechecks every millisecond, so that the
// snapshot lookups read is replaced many times while they run.  Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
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
constexpr int lookup_threads = 16;
constexpr auto run_time = 2s;
constexpr unsigned min_swaps = 20;

std::string services(char version) {
    return servdb::test::versioned_services(version, version == 'A', ports);
}

// Ports with and without protocol, names and aliases of both versions.
std::vector<query> all_queries() {
    std::vector<query> queries;
    for (unsigned p = 1; p <= ports + 2; ++p)
        for (const char *proto : {"", "tcp", "udp"}) queries.push_back({true, p, "", proto});
    for (char v : {'A', 'B'}) {
        for (unsigned p = 1; p <= ports; ++p)
            for (const char *proto : {"", "tcp"})
                queries.push_back({false, 0, std::string(1, v) + "-" + std::to_string(p), proto});
        queries.push_back({false, 0, std::string(1, v) + "-alias", ""});
    }
    return queries;
}

struct version {
    std::string db;
    std::vector<std::string> answers;
};

version make_version(char v, const std::vector<query> &queries) {
    std::string text = fixture_dir + "/" + v;
    version out{text + ".cdb", {}};
    write_file(text, services(v));
    build(text, out.db);
    for (const query &q : queries) out.answers.push_back(scan(text, q));
    return out;
}

std::string ask_module(const query &q) {
    answer a = q.by_port ? by_port(q.port, q.proto_arg()) : by_name(q.name.c_str(), q.proto_arg());
    if (a.status == NSS_STATUS_NOTFOUND && a.errnop == untouched) return "-";
    return a.status == NSS_STATUS_SUCCESS ? a.entry : "status " + std::to_string(a.status);
}

TEST(Threads, EveryAnswerIsFromTheOldOrTheNewDatabase) {
    fs::create_directories(fixture_dir);
    const std::vector<query> queries = all_queries();
    const version both[2] = {make_version('A', queries), make_version('B', queries)};
    fs::copy_file(both[0].db, fixture_db, fs::copy_options::overwrite_existing);

    std::atomic<bool> stop{false};
    std::atomic<unsigned long> answered[2] = {0, 0}, wrong{0};
    std::mutex first_wrong_lock;
    std::string first_wrong;
    auto report = [&](const std::string &what) {
        if (wrong++ == 0) {
            std::lock_guard<std::mutex> hold(first_wrong_lock);
            first_wrong = what;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < lookup_threads; ++t)
        threads.emplace_back([&, t] {
            std::minstd_rand random(t + 1);
            while (!stop.load()) {
                size_t i = random() % queries.size();
                std::string got = ask_module(queries[i]);
                // The next source answers while a new database settles.
                if (got == "status " + std::to_string(NSS_STATUS_UNAVAIL)) continue;
                bool a = got == both[0].answers[i], b = got == both[1].answers[i];
                if (!a && !b) report(queries[i].text() + ": " + got);
                if (a != b) ++answered[a ? 0 : 1];
            }
        });
    threads.emplace_back([&] {
        while (!stop.load()) {
            answer end;
            std::vector<std::string> listing = enumerate(&end);
            if (!listing.empty() || end != unavailable)
                report("a listing of " + std::to_string(listing.size()) + " entries");
        }
    });

    unsigned swaps = 0;
    for (auto start = std::chrono::steady_clock::now();
         swaps < min_swaps || std::chrono::steady_clock::now() - start < run_time; ++swaps) {
        fs::copy_file(both[(swaps + 1) % 2].db, fixture_db + ".new",
                      fs::copy_options::overwrite_existing);
        fs::rename(fixture_db + ".new", fixture_db);
        std::this_thread::sleep_for(25ms); // longer than the module lets a new file settle
    }
    stop = true;
    for (std::thread &t : threads) t.join();

    EXPECT_EQ(wrong.load(), 0u) << "first: " << first_wrong;
    EXPECT_GT(answered[0].load(), 0u);
    EXPECT_GT(answered[1].load(), 0u);
}

} // namespace
} // namespace servdb::test
