// servdb-bench: each lookup and build scenario timed beside its baseline, on
// the same file and in the same run, then one table of the ratios of their
// medians against the targets.
//
//   servdb-bench --data=DIR --servdb=PATH [--cdb=PATH] [--details=FILE]
//                [--build-peak-kb=N] [--repetitions=N] [--build-repetitions=N]
//                [benchmark flags]
//
// DIR holds services-N.txt, services-N.cdb (written by `servdb build`) and
// services-100000.cdbin (`cdb -d` of services-100000.cdb), which bench/run
// prepares.  The times compared are wall-clock medians of the repetitions.
#include <arpa/inet.h>
#include <cdb.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "servdb.h"
#include "db_format.h"
#include "servent_record.h"
#include "servent_source.h"

extern char **environ;

namespace {

struct Config {
    std::string data;
    std::string servdb;
    std::string cdb = "cdb";
    std::string details; // where the per-benchmark figures go; empty: stdout
    long build_peak_kb = 0;
    int repetitions = 9;
    int build_repetitions = 5;
} config;

// The sizes of the generated files, and the port none of them has.
constexpr unsigned long small = 300, medium = 6000, large = 100000, huge = 1000000;
constexpr unsigned missing_port = 65535;
// Lookups cycle through this many queries: more distinct records than the
// largest cache holds, so the big database is measured out of memory.
constexpr size_t query_count = size_t(1) << 20;

std::string data_file(unsigned long entries, const char *suffix) {
    return config.data + "/services-" + std::to_string(entries) + suffix;
}

off_t file_size(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st.st_size;
}

// A protocol name shared by all entries that have it, so that a query points
// at one of a handful of strings, not into the entry list: a lookup in the
// big database should miss the cache on its own data only.
const char *interned(const char *proto) {
    static std::set<std::string> names;
    return names.insert(proto).first->c_str();
}

struct Entry {
    int port; // network byte order
    const char *proto;
};

// Every entry of a services file, read with the library's own parser.
const std::vector<Entry> &entries_of(unsigned long entries) {
    static std::map<unsigned long, std::vector<Entry>> cache;
    auto [it, fresh] = cache.try_emplace(entries);
    if (!fresh) return it->second;
    auto state = std::make_unique<servent_state>();
    std::string path = data_file(entries, ".txt");
    state->file_path = path.c_str();
    if (_setservent_r(0, state.get()) != 0) throw std::runtime_error("cannot open " + path);
    servent entry;
    while (_servent_getline(state.get()) != -1)
        if (_servent_parseline(state.get(), &entry) != nullptr)
            it->second.push_back({entry.s_port, interned(entry.s_proto)});
    _servent_close(state.get());
    return it->second;
}

struct Query {
    int port;
    const char *proto;
};

// Random queries over a file's entries: every one a hit, or every other one
// a port the file does not have.
const std::vector<Query> &make_queries(unsigned long entries, bool with_misses) {
    static std::map<std::pair<unsigned long, bool>, std::vector<Query>> cache;
    auto [it, fresh] = cache.try_emplace({entries, with_misses}, query_count);
    std::vector<Query> &queries = it->second;
    if (!fresh) return queries;
    const std::vector<Entry> &all = entries_of(entries);
    std::set<int> ports;
    for (const Entry &e : all) ports.insert(e.port);
    uint64_t seed = 0x5eed;
    auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed >> 33;
    };
    for (size_t i = 0; i < queries.size(); ++i) {
        if (with_misses && i % 2 == 1) {
            int port;
            do port = htons(static_cast<uint16_t>(next() % 65536));
            while (ports.count(port) != 0);
            queries[i] = {port, "tcp"};
        } else {
            const Entry &e = all[next() % all.size()];
            queries[i] = {e.port, e.proto};
        }
    }
    return queries;
}

// The keys of the queries, packed end to end, for the peer library's probe.
struct Keys {
    std::vector<unsigned char> bytes;
    std::vector<std::pair<uint32_t, uint32_t>> at; // offset and length of each key
};

const Keys &keys_of(unsigned long entries, bool with_misses) {
    static std::map<std::pair<unsigned long, bool>, Keys> cache;
    auto [it, fresh] = cache.try_emplace({entries, with_misses});
    if (!fresh) return it->second;
    for (const Query &q : make_queries(entries, with_misses)) {
        unsigned char key[SERVENT_KEY_MAX];
        uint32_t length = servdb::make_port_key(q.port, q.proto, key);
        it->second.at.emplace_back(static_cast<uint32_t>(it->second.bytes.size()), length);
        it->second.bytes.insert(it->second.bytes.end(), key, key + length);
    }
    return it->second;
}

std::unique_ptr<servent_state> state_for(const std::string *db, const std::string *file,
                                         unsigned flags) {
    auto state = std::make_unique<servent_state>();
    state->db_path = db ? db->c_str() : nullptr;
    state->file_path = file ? file->c_str() : nullptr;
    state->flags = flags;
    return state;
}

void run_lookups(benchmark::State &st, servent_state &state, const std::vector<Query> &queries) {
    servent entry;
    size_t i = 0;
    for (auto _ : st) {
        const Query &q = queries[i++ & (query_count - 1)];
        benchmark::DoNotOptimize(_getservbyport_r(q.port, q.proto, &entry, &state));
    }
}

// Keyed lookups of hits and misses, the database kept open.
void keyed_kept_open(benchmark::State &st, unsigned long entries, bool with_misses) {
    std::string db = data_file(entries, ".cdb");
    const auto &queries = make_queries(entries, with_misses);
    auto state = state_for(&db, nullptr, SERVENT_KEEPOPEN);
    servent entry;
    if (_getservbyport_r(queries[0].port, queries[0].proto, &entry, state.get()) == nullptr)
        st.SkipWithError("the database does not answer");
    run_lookups(st, *state, queries);
    _endservent_r(state.get());
}

// The floor of a keyed lookup: libcdb's probe of the same keys, the file
// opened and mapped once.
void cdb_find_baseline(benchmark::State &st, unsigned long entries, bool with_misses) {
    std::string db = data_file(entries, ".cdb");
    const Keys &keys = keys_of(entries, with_misses);
    int fd = open(db.c_str(), O_RDONLY | O_CLOEXEC);
    cdb c;
    if (fd < 0 || cdb_init(&c, fd) != 0) {
        st.SkipWithError("cannot open the database");
        return;
    }
    size_t i = 0;
    for (auto _ : st) {
        auto [offset, length] = keys.at[i++ & (query_count - 1)];
        benchmark::DoNotOptimize(cdb_find(&c, keys.bytes.data() + offset, length));
    }
    cdb_free(&c);
    close(fd);
}

// One call per lookup: the database is opened and closed by each.
void keyed_per_call(benchmark::State &st, unsigned long entries) {
    std::string db = data_file(entries, ".cdb");
    const auto &queries = make_queries(entries, true);
    auto state = state_for(&db, nullptr, 0);
    run_lookups(st, *state, queries);
}

void open_close_baseline(benchmark::State &st, unsigned long entries) {
    std::string db = data_file(entries, ".cdb");
    for (auto _ : st) {
        int fd = open(db.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(fd);
        close(fd);
    }
}

// A port the text file does not have: every line is read and parsed.
void text_miss(benchmark::State &st, unsigned long entries, unsigned flags) {
    std::string file = data_file(entries, ".txt");
    auto state = state_for(nullptr, &file, flags);
    servent entry;
    int port = htons(missing_port);
    for (auto _ : st) benchmark::DoNotOptimize(_getservbyport_r(port, "tcp", &entry, state.get()));
    _endservent_r(state.get());
}

// Reads the whole of `fd` from its start and counts its lines.
size_t read_and_count(int fd, std::vector<char> &buf) {
    size_t lines = 0;
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buf.data(), buf.size())) > 0;) {
        const char *p = buf.data(), *end = p + got;
        while (const void *nl = memchr(p, '\n', static_cast<size_t>(end - p))) {
            p = static_cast<const char *>(nl) + 1;
            ++lines;
        }
    }
    return lines;
}

void open_read_count_close_baseline(benchmark::State &st, unsigned long entries) {
    std::string file = data_file(entries, ".txt");
    std::vector<char> buf(static_cast<size_t>(file_size(file)) + 1);
    for (auto _ : st) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(read_and_count(fd, buf));
        close(fd);
    }
}

void read_count_baseline(benchmark::State &st, unsigned long entries) {
    std::string file = data_file(entries, ".txt");
    std::vector<char> buf(static_cast<size_t>(file_size(file)) + 1);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : st) benchmark::DoNotOptimize(read_and_count(fd, buf));
    close(fd);
}

// Runs a command to its end, its output discarded; false unless it exits 0.
bool run_command(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status;
    return failed == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void run_builds(benchmark::State &st, const std::vector<std::string> &command) {
    for (auto _ : st)
        if (!run_command(command)) st.SkipWithError(("failed: " + command[0]).c_str());
}

void servdb_build(benchmark::State &st, unsigned long entries) {
    run_builds(st, {config.servdb, "build", "-o", config.data + "/out/servdb.cdb",
                    data_file(entries, ".txt")});
}

// The peer builder on the same keys and values, from its own input format.
void cdb_make_baseline(benchmark::State &st, unsigned long entries) {
    run_builds(st, {config.cdb, "-c", config.data + "/out/cdb.cdb", data_file(entries, ".cdbin")});
}

struct Scenario {
    const char *title;
    std::string measured, baseline;
    double target, goal;
};

std::vector<Scenario> register_benchmarks() {
    using benchmark::RegisterBenchmark;
    auto lookup = [](const std::string &name, auto fn) {
        RegisterBenchmark(name.c_str(), fn)
            ->Repetitions(config.repetitions)
            ->MinTime(0.1)
            ->Unit(benchmark::kNanosecond)
            ->UseRealTime();
        return name;
    };
    auto build = [](const std::string &name, auto fn) {
        RegisterBenchmark(name.c_str(), fn)
            ->Repetitions(config.build_repetitions)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        return name;
    };
    using St = benchmark::State;
    return {
        {"keyed, kept open, hits+misses (6,000)",
         lookup("keyed_kept_open/6000", [](St &s) { keyed_kept_open(s, medium, true); }),
         lookup("cdb_find/6000", [](St &s) { cdb_find_baseline(s, medium, true); }), 2, 1.2},
        {"keyed, one call per lookup (6,000)",
         lookup("keyed_per_call/6000", [](St &s) { keyed_per_call(s, medium); }),
         lookup("open_close/6000", [](St &s) { open_close_baseline(s, medium); }), 2, 1.3},
        {"text miss, one call per lookup (6,000)",
         lookup("text_miss_per_call/6000", [](St &s) { text_miss(s, medium, 0); }),
         lookup("open_read_count_close/6000",
                [](St &s) { open_read_count_close_baseline(s, medium); }),
         5, 3},
        {"text miss, kept open (6,000)",
         lookup("text_miss_kept_open/6000", [](St &s) { text_miss(s, medium, SERVENT_KEEPOPEN); }),
         lookup("read_count/6000", [](St &s) { read_count_baseline(s, medium); }), 5, 3},
        {"keyed, kept open, hits: 1,000,000 vs 300",
         lookup("keyed_hits/1000000", [](St &s) { keyed_kept_open(s, huge, false); }),
         lookup("keyed_hits/300", [](St &s) { keyed_kept_open(s, small, false); }), 3, 2},
        {"(for scale) libcdb's cdb_find, hits: 1,000,000 vs 300",
         lookup("cdb_find_hits/1000000", [](St &s) { cdb_find_baseline(s, huge, false); }),
         lookup("cdb_find_hits/300", [](St &s) { cdb_find_baseline(s, small, false); }), 0, 0},
        {"servdb build (100,000) vs cdb -c",
         build("servdb_build/100000", [](St &s) { servdb_build(s, large); }),
         build("cdb_make/100000", [](St &s) { cdb_make_baseline(s, large); }), 3, 1.5},
        {"servdb build: 1,000,000 vs 100,000",
         build("servdb_build/1000000", [](St &s) { servdb_build(s, huge); }), "servdb_build/100000",
         12, 10},
    };
}

// Keeps the median of the repetitions of every benchmark, in seconds.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
};

std::string human_time(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    return text;
}

// Prints one table row; true when the ratio is within the target.  A row
// without a target is there for scale only.
bool print_row(const char *scenario, const std::string &measured, const std::string &baseline,
               double ratio, double target, double goal) {
    bool pass = target == 0 || ratio <= target;
    char target_text[16] = "-", goal_text[16] = "-";
    if (target > 0) std::snprintf(target_text, sizeof target_text, "<= %.0fx", target);
    if (goal > 0) std::snprintf(goal_text, sizeof goal_text, "<= %.1fx", goal);
    std::printf("| %s: %s | %s | %.2fx | %s | %s | %s |\n", scenario, measured.c_str(),
                baseline.c_str(), ratio, target_text, goal_text,
                target == 0 ? "-"
                : pass      ? "pass"
                            : "FAIL");
    return pass;
}

bool print_table(const std::vector<Scenario> &scenarios, const MedianReporter &reporter) {
    std::printf("\n| scenario | baseline | ratio | target | goal | pass/fail |\n"
                "|---|---|---|---|---|---|\n");
    bool all_pass = true;
    for (const Scenario &s : scenarios) {
        auto m = reporter.medians.find(s.measured), b = reporter.medians.find(s.baseline);
        if (m == reporter.medians.end() || b == reporter.medians.end()) {
            std::printf("| %s | %s | not run | | | FAIL |\n", s.title, s.baseline.c_str());
            all_pass = false;
            continue;
        }
        all_pass &=
            print_row(s.title, human_time(m->second), s.baseline + ": " + human_time(b->second),
                      m->second / b->second, s.target, s.goal);
    }
    if (config.build_peak_kb > 0) {
        double db = static_cast<double>(file_size(data_file(huge, ".cdb")));
        double peak = static_cast<double>(config.build_peak_kb) * 1024;
        char measured[64], baseline[64];
        std::snprintf(measured, sizeof measured, "%.1f MiB", peak / (1 << 20));
        std::snprintf(baseline, sizeof baseline, "database size: %.1f MiB", db / (1 << 20));
        all_pass &=
            print_row("servdb build peak memory (1,000,000)", measured, baseline, peak / db, 4, 0);
    }
    return all_pass;
}

// Takes this program's own options out of argv; false on a bad one.
bool parse_options(int &argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&arg](const char *name) -> const char * {
            size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
        };
        if (const char *v = value("--data="))
            config.data = v;
        else if (const char *v = value("--servdb="))
            config.servdb = v;
        else if (const char *v = value("--cdb="))
            config.cdb = v;
        else if (const char *v = value("--details="))
            config.details = v;
        else if (const char *v = value("--build-peak-kb="))
            config.build_peak_kb = std::atol(v);
        else if (const char *v = value("--repetitions="))
            config.repetitions = std::atoi(v);
        else if (const char *v = value("--build-repetitions="))
            config.build_repetitions = std::atoi(v);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return !config.data.empty() && !config.servdb.empty() && config.repetitions > 0 &&
           config.build_repetitions > 0;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!parse_options(argc, argv) || benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::fprintf(stderr, "usage: servdb-bench --data=DIR --servdb=PATH [--cdb=PATH] "
                             "[--details=FILE] [--build-peak-kb=N] [--repetitions=N] "
                             "[--build-repetitions=N] [benchmark flags]\n");
        return 1;
    }
    mkdir((config.data + "/out").c_str(), 0755);
    std::vector<Scenario> scenarios = register_benchmarks();
    MedianReporter reporter(config.details.empty() ? benchmark::ConsoleReporter::OO_Defaults
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    std::ofstream details;
    if (!config.details.empty()) {
        details.open(config.details);
        reporter.SetOutputStream(&details);
        reporter.SetErrorStream(&details);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool all_pass = print_table(scenarios, reporter);
    benchmark::Shutdown();
    return all_pass ? 0 : 1;
}
