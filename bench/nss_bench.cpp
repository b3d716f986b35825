// SPDX-License-Identifier: MIT
// servdb-nss-bench: lookups through the C library's getservbyport_r and
// getservbyname_r with `services: servdb` (the name-service module) beside
// the same lookups with `services: files`, in one process, then the table of
// their ratios against the target.
//
//   servdb-nss-bench --services=FILE --label=TEXT --target=RATIO [--details=FILE]
//                    [benchmark flags]
//
// Runs where /etc/services is FILE (bench/run makes a mount namespace for
// that) and the module's configured database was built from FILE.  Each
// benchmark switches the C library to its source first.
#include <arpa/inet.h>
#include <netdb.h>
#include <nss.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "medians.h"
#include "servdb.h"

namespace {

struct Config {
    std::string services, label, details; // details: where the per-benchmark figures go
    double target = 0;
} config;

struct Query {
    int port; // network byte order
    std::string name, proto;
};

// Every entry of the services file, read with the library's text scan.
std::vector<Query> entries() {
    servent_state state{};
    state.file_path = config.services.c_str();
    std::vector<Query> all;
    servent entry;
    while (const servent *e = _getservent_r(&entry, &state))
        all.push_back({e->s_port, e->s_name, e->s_proto});
    _endservent_r(&state);
    return all;
}

constexpr size_t query_count = 4096;

uint64_t next_random() {
    static uint64_t seed = 0x5eed;
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return seed >> 33;
}

// Random hits over all entries, or queries that no entry answers.
const std::vector<Query> &queries(bool hits) {
    static std::map<bool, std::vector<Query>> made;
    std::vector<Query> &q = made[hits];
    if (!q.empty()) return q;
    std::vector<Query> all = entries();
    std::set<int> ports;
    for (const Query &e : all) ports.insert(e.port);
    for (size_t i = 0; i < query_count; ++i) {
        if (hits) {
            q.push_back(all[next_random() % all.size()]);
            continue;
        }
        int port;
        do port = htons(static_cast<uint16_t>(next_random() % 65536));
        while (ports.count(port) != 0);
        q.push_back({port, "no-such-service-" + std::to_string(i), "tcp"});
    }
    return q;
}

const servent *by_port(const Query &q, servent &entry, char (&buf)[4096]) {
    servent *result = nullptr;
    getservbyport_r(q.port, q.proto.c_str(), &entry, buf, sizeof buf, &result);
    return result;
}

const servent *by_name(const Query &q, servent &entry, char (&buf)[4096]) {
    servent *result = nullptr;
    getservbyname_r(q.name.c_str(), q.proto.c_str(), &entry, buf, sizeof buf, &result);
    return result;
}

template <bool ByPort> void lookups(benchmark::State &state, const char *source, bool hits) {
    __nss_configure_lookup("services", source);
    const std::vector<Query> &qs = queries(hits);
    servent entry;
    char buf[4096];
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const Query &q = qs[i++ % qs.size()];
        const servent *e = ByPort ? by_port(q, entry, buf) : by_name(q, entry, buf);
        benchmark::DoNotOptimize(e);
        found += e != nullptr;
    }
    if (found != (hits ? i : 0)) state.SkipWithError("a lookup answered otherwise than expected");
}

const char *const kinds[] = {"port_hits", "name_hits", "port_misses", "name_misses"};

void register_all() {
    for (const char *source : {"files", "servdb"})
        for (int k = 0; k < 4; ++k) {
            std::string name = std::string(source) + "/" + kinds[k];
            bool hits = k < 2;
            if (k % 2 == 0)
                benchmark::RegisterBenchmark(name.c_str(), lookups<true>, source, hits);
            else
                benchmark::RegisterBenchmark(name.c_str(), lookups<false>, source, hits);
        }
}

// Both sources answer a sample of queries alike, so that the module is known
// to answer from a current database rather than fall through.
bool sources_agree() {
    std::vector<Query> sample = queries(true);
    sample.resize(200);
    for (const Query &q : sample) {
        std::string answers[2];
        for (int s = 0; s < 2; ++s) {
            __nss_configure_lookup("services", s == 0 ? "files" : "servdb");
            servent entry;
            char buf[4096];
            const servent *e = by_name(q, entry, buf);
            answers[s] = e ? std::string(e->s_name) + "/" + std::to_string(ntohs(e->s_port)) : "-";
        }
        if (answers[0] != answers[1] || answers[1] == "-") {
            std::fprintf(stderr, "servdb-nss-bench: %s/%s: files says %s, servdb %s\n",
                         q.name.c_str(), q.proto.c_str(), answers[0].c_str(), answers[1].c_str());
            return false;
        }
    }
    return true;
}

bool print_table(const bench::MedianReporter &reporter) {
    std::printf("\n| scenario | baseline | ratio | target | pass/fail |\n|---|---|---|---|---|\n");
    bool all_pass = true;
    for (const char *kind : kinds) {
        auto m = reporter.medians.find(std::string("servdb/") + kind);
        auto b = reporter.medians.find(std::string("files/") + kind);
        if (m == reporter.medians.end() || b == reporter.medians.end()) {
            std::printf("| NSS %s, %s | files | not run | | FAIL |\n", kind, config.label.c_str());
            all_pass = false;
            continue;
        }
        double ratio = m->second / b->second;
        bool pass = ratio <= config.target;
        all_pass &= pass;
        std::printf(
            "| NSS %s, %s: services: servdb %s | services: files %s | %.5fx | <= %gx | %s |\n",
            kind, config.label.c_str(), bench::human_time(m->second).c_str(),
            bench::human_time(b->second).c_str(), ratio, config.target, pass ? "pass" : "FAIL");
    }
    return all_pass;
}

bool parse_options(int &argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--services=", 0) == 0)
            config.services = arg.substr(11);
        else if (arg.rfind("--label=", 0) == 0)
            config.label = arg.substr(8);
        else if (arg.rfind("--details=", 0) == 0)
            config.details = arg.substr(10);
        else if (arg.rfind("--target=", 0) == 0)
            config.target = std::atof(arg.c_str() + 9);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return !config.services.empty() && config.target > 0;
}

} // namespace

int main(int argc, char **argv) {
    if (!parse_options(argc, argv)) {
        std::fprintf(stderr, "usage: servdb-nss-bench --services=FILE --label=TEXT "
                             "--target=RATIO [benchmark flags]\n");
        return 1;
    }
    if (!sources_agree()) return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    bench::MedianReporter reporter;
    std::ofstream details;
    if (!config.details.empty()) {
        details.open(config.details, std::ios::app);
        reporter.SetOutputStream(&details);
        reporter.SetErrorStream(&details);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return print_table(reporter) ? 0 : 1;
}
