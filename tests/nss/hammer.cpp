// SPDX-License-Identifier: MIT
// nss_hammer SECONDS: 16 threads look services up through the module,
// others list through it and look up and list through the library (kept
// open and one call at a time), while the main thread does to the database
// what administrators and package managers do, at random every few
// milliseconds: renames one of two versions, A and B, into place (as
// `servdb build` does); writes the other over it in place at the same size,
// with its modification time put back or not; cuts it short in place and
// writes a whole version back.  A and B hold the same keys with other
// entries (same_size_services), built with one seed, so that their records
// lie alike.  Counts every answer and fails (exit 1) on any wrong one:
//
// - a lookup through the module gives A's entry, B's, or UNAVAIL (the next
//   source answers); NOTFOUND only for a key neither version holds;
// - a lookup through the library gives A's entry, B's or none;
// - a listing through the module is refused at its start (UNAVAIL);
// - a listing through the library is all of A or all of B, or a beginning
//   of one of them that ends with an error the caller sees (errno set);
//   never a mix, and never a beginning reported as the end; a listing that
//   opened the file while it was written in place is counted apart.
//
// The test build of the module it runs with rechecks every millisecond.
// CI runs it for 20 seconds; `nss_hammer 600` is the long run.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "module.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/sources.h"

namespace servdb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Enough entries for the database to span many pages (its lookups then
// read pages before and after each fault), few enough to list often.
constexpr unsigned ports = 1500;
constexpr int module_lookers = 16;

struct version {
    std::string bytes;                // the database
    std::vector<std::string> listing; // the services file's entries
};

struct query {
    bool by_port;
    unsigned port;
    std::string name;
    const char *proto;
    std::string answer[2]; // of A and B, as support/lookup.h writes an entry
};

struct tally {
    std::atomic<unsigned long> count{0}, wrong{0};
};

struct counts {
    tally module_lookups, module_listings, library_lookups, library_listings;
    std::atomic<unsigned long> unavailable{0}, library_none{0}, listings_cut{0}, faults{0};
    std::atomic<unsigned long> opened_mid_write{0}, mixed_mid_write{0};
} counted;

// Odd while the main thread writes the database in place.  A file written
// over in place passes through states that hold parts of both versions, and
// a reader that opens it then reads one of those, which its identity does
// not tell from a whole file: the library has no way to see that.  Such
// listings are counted apart.
std::atomic<unsigned> writing_in_place{0};
// Counts the faults that write the file over in place, its modification
// time put back, and are followed by a rename over it: a reader that read
// before the write and reads again after the rename finds only the change
// time moved, as a rename over a file leaves it, and no link left (the
// manual pages say so).  Listings under way then are counted apart too.
std::atomic<unsigned> put_back_then_renamed{0};

std::mutex report_lock;
int reported = 0;

void report(tally &t, const std::string &what) {
    t.wrong.fetch_add(1);
    std::lock_guard<std::mutex> hold(report_lock);
    if (reported++ < 20) std::fprintf(stderr, "wrong: %s\n", what.c_str());
}

std::vector<query> make_queries(const std::string (&texts)[2]) {
    std::vector<query> queries;
    for (unsigned p = 1; p <= ports + 1; ++p)
        for (const char *proto : {"tcp", static_cast<const char *>(nullptr)})
            queries.push_back({true, p, "", proto, {}});
    for (unsigned n = 10001; n <= 10000 + ports; n += 3)
        for (const char *proto : {"tcp", static_cast<const char *>(nullptr)}) {
            queries.push_back({false, 0, "svc-" + std::to_string(n), proto, {}});
            queries.push_back({false, 0, "alias-" + std::to_string(n), proto, {}});
        }
    queries.push_back({false, 0, "no-such-service", nullptr, {}});
    for (query &q : queries)
        for (int v = 0; v < 2; ++v) {
            servent_state state{};
            state.file_path = texts[v].c_str();
            servent entry{};
            q.answer[v] = entry_line(
                q.by_port ? _getservbyport_r(htons(uint16_t(q.port)), q.proto, &entry, &state)
                          : _getservbyname_r(q.name.c_str(), q.proto, &entry, &state));
        }
    return queries;
}

std::atomic<bool> stop{false};

void look_through_module(const std::vector<query> &queries, unsigned seed) {
    std::minstd_rand random(seed);
    while (!stop.load(std::memory_order_relaxed)) {
        const query &q = queries[random() % queries.size()];
        answer a = q.by_port ? by_port(q.port, q.proto) : by_name(q.name.c_str(), q.proto);
        counted.module_lookups.count.fetch_add(1, std::memory_order_relaxed);
        if (a == unavailable) {
            counted.unavailable.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        bool right = a.status == NSS_STATUS_SUCCESS
                         ? a.entry == q.answer[0] || a.entry == q.answer[1]
                         : a == not_found && q.answer[0] == "-" && q.answer[1] == "-";
        if (!right)
            report(counted.module_lookups, "module: " + q.name + std::to_string(q.port) + ": " +
                                               std::to_string(a.status) + " " + a.entry);
    }
}

void list_through_module() {
    while (!stop.load(std::memory_order_relaxed)) {
        answer end;
        std::vector<std::string> entries = enumerate(&end);
        counted.module_listings.count.fetch_add(1, std::memory_order_relaxed);
        if (!entries.empty() || end != unavailable)
            report(counted.module_listings,
                   "module listing of " + std::to_string(entries.size()) + " entries");
    }
}

void look_through_library(const std::vector<query> &queries, const std::string &db, bool keep,
                          unsigned seed) {
    std::minstd_rand random(seed);
    servent_state state{};
    state.db_path = db.c_str();
    state.flags = keep ? SERVENT_KEEPOPEN : 0;
    while (!stop.load(std::memory_order_relaxed)) {
        const query &q = queries[random() % queries.size()];
        servent entry{};
        std::string got = entry_line(
            q.by_port ? _getservbyport_r(htons(uint16_t(q.port)), q.proto, &entry, &state)
                      : _getservbyname_r(q.name.c_str(), q.proto, &entry, &state));
        counted.library_lookups.count.fetch_add(1, std::memory_order_relaxed);
        if (got == "-") counted.library_none.fetch_add(1, std::memory_order_relaxed);
        if (got != q.answer[0] && got != q.answer[1] && got != "-")
            report(counted.library_lookups,
                   "library: " + q.name + std::to_string(q.port) + ": " + got);
    }
    _endservent_r(&state);
}

bool begins(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

void list_through_library(const version (&versions)[2], const std::string &db, bool keep) {
    servent_state state{};
    state.db_path = db.c_str();
    while (!stop.load(std::memory_order_relaxed)) {
        std::vector<std::string> entries;
        unsigned renamed = put_back_then_renamed.load();
        unsigned before = writing_in_place.load();
        _setservent_r(keep, &state);
        errno = 0;
        servent entry{};
        while (const servent *e = _getservent_r(&entry, &state)) {
            if (entries.empty() && before != writing_in_place.load()) before = 1;
            entries.push_back(entry_line(e));
        }
        int error = errno;
        // Closed after each listing, so that each opens the file anew: a
        // handle opened while the file was written in place keeps the mixed
        // state it read until a read finds the file changed.
        _endservent_r(&state);
        counted.library_listings.count.fetch_add(1, std::memory_order_relaxed);
        bool whole = entries == versions[0].listing || entries == versions[1].listing;
        bool begun = begins(entries, versions[0].listing) || begins(entries, versions[1].listing);
        if (!whole) counted.listings_cut.fetch_add(1, std::memory_order_relaxed);
        // Or a write began before the first entry, or the file was written
        // over with its time put back and then renamed over.
        bool opened_mid_write = before % 2 == 1 || renamed != put_back_then_renamed.load();
        if (opened_mid_write) counted.opened_mid_write.fetch_add(1, std::memory_order_relaxed);
        if (!begun && opened_mid_write)
            counted.mixed_mid_write.fetch_add(1, std::memory_order_relaxed);
        else if (!begun)
            report(counted.library_listings,
                   "a mixed listing of " + std::to_string(entries.size()) + " entries");
        else if (!whole && error == 0)
            report(counted.library_listings, "a listing cut short at " +
                                                 std::to_string(entries.size()) +
                                                 " entries, reported as its end");
    }
    _endservent_r(&state);
}

// Writes `bytes` over the file in place a page (4 KiB) at a time, as `dd
// bs=4k conv=notrunc` does, then puts the modification time back, as
// `touch -r` would.  Each write moves the file's times as it begins, so
// that a reader that read a page before it finds the file changed when it
// reads again; a write of the whole file at once moves them once, and a
// reader that opens the file while that one write is under way reads both
// versions unseen (the manual pages say so).
void write_over_in_pages(const std::string &path, const std::string &bytes) {
    struct stat was;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &was) != 0) std::abort();
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, bytes.size() - at);
        if (pwrite(fd, bytes.data() + at, n, off_t(at)) != ssize_t(n)) std::abort();
    }
    const timespec times[2] = {was.st_atim, was.st_mtim};
    if (ftruncate(fd, off_t(bytes.size())) != 0 || futimens(fd, times) != 0) std::abort();
    close(fd);
}

// One fault, at random, leaving a whole database in place.
void fault(const version (&versions)[2], std::minstd_rand &random) {
    const std::string &live = fixture_db;
    int v = int(random() % 2);
    int kind = int(random() % 4);
    static int last_kind = 0;
    if (kind == 0 && (last_kind == 1 || last_kind == 3)) put_back_then_renamed.fetch_add(1);
    last_kind = kind;
    if (kind != 0) writing_in_place.fetch_add(1);
    switch (kind) {
    case 0: // a rebuild: written aside and renamed over
        write_file(live + ".new", versions[v].bytes);
        fs::rename(live + ".new", live);
        break;
    case 1: // written over in place a page at a time, its modification time put back
        write_over_in_pages(live, versions[v].bytes);
        break;
    case 2: // written over in place, as `cp` does
        write_file(live, versions[v].bytes);
        break;
    case 3: // cut short in place, then written whole again
        fs::resize_file(live, versions[v].bytes.size() / (2 + random() % 8));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        write_over_in_place(live, versions[v].bytes);
        break;
    }
    if (kind != 0) writing_in_place.fetch_add(1);
    counted.faults.fetch_add(1, std::memory_order_relaxed);
}

int run(double seconds) {
    fs::create_directories(fixture_dir);
    std::string texts[2] = {fixture_dir + "/hammer-A", fixture_dir + "/hammer-B"};
    version versions[2];
    uint64_t seed = build_seed();
    for (int v = 0; v < 2; ++v) {
        write_file(texts[v], same_size_services(v, ports));
        std::string db = texts[v] + ".cdb";
        if (write_services_db(texts[v], db, db_size_max, seed) != 0) return 2;
        versions[v].bytes = read_file(db);
        servent_state state{};
        state.file_path = texts[v].c_str();
        versions[v].listing = servdb::test::enumerate(state);
        _endservent_r(&state);
    }
    if (versions[0].bytes.size() != versions[1].bytes.size()) return 2;
    const std::vector<query> queries = make_queries(texts);
    fs::remove(fixture_db);
    write_file(fixture_db, versions[0].bytes);

    std::vector<std::thread> threads;
    for (int t = 0; t < module_lookers; ++t)
        threads.emplace_back(look_through_module, std::cref(queries), unsigned(t + 1));
    threads.emplace_back(list_through_module);
    for (bool keep : {false, true}) {
        threads.emplace_back(look_through_library, std::cref(queries), fixture_db, keep,
                             unsigned(keep) + 100);
        threads.emplace_back(list_through_library, std::cref(versions), fixture_db, keep);
    }
    std::minstd_rand random(seed);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        fault(versions, random);
        // Mostly quick faults, and now and then a pause in which the module
        // takes up the file (it waits for one to settle for 20 ms).
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 30000));
    }
    stop = true;
    for (std::thread &t : threads) t.join();

    auto line = [](const char *what, const tally &t) {
        std::printf("%-20s %12lu  wrong %lu\n", what, t.count.load(), t.wrong.load());
    };
    std::printf("%.0f s, %lu faults\n", seconds, counted.faults.load());
    line("module lookups", counted.module_lookups);
    line("module listings", counted.module_listings);
    line("library lookups", counted.library_lookups);
    line("library listings", counted.library_listings);
    std::printf("module UNAVAIL %lu, library lookups with none %lu, library listings ended by "
                "an error %lu\n",
                counted.unavailable.load(), counted.library_none.load(),
                counted.listings_cut.load());
    std::printf("library listings opened while the file was written in place, or under way "
                "when its time was put back and then it was renamed over: %lu, of which mixed "
                "%lu (not counted wrong)\n",
                counted.opened_mid_write.load(), counted.mixed_mid_write.load());
    unsigned long wrong = counted.module_lookups.wrong + counted.module_listings.wrong +
                          counted.library_lookups.wrong + counted.library_listings.wrong;
    bool exercised = counted.module_lookups.count > 0 && counted.library_listings.count > 0 &&
                     counted.faults > 10;
    return wrong == 0 && exercised ? 0 : 1;
}

} // namespace
} // namespace servdb::test

int main(int argc, char **argv) {
    double seconds = argc == 2 ? std::atof(argv[1]) : 0;
    if (seconds <= 0) {
        std::fputs("usage: nss_hammer SECONDS\n", stderr);
        return 2;
    }
    return servdb::test::run(seconds);
}
