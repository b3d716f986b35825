// SPDX-License-Identifier: MIT
// servdb-bench: servdb's lookups and builds timed beside their peers (the C
// libraries' own lookups, libcdb, `cdb -c`, getent) and their floors, on the
// same files and in the same run, then two tables of the ratios of their
// medians: the peers on every input, and the targets.
//
//   servdb-bench --data=DIR --servdb=PATH --input=NAME:FILE... [options]
//                [benchmark flags]
//
// bench/run prepares DIR (NAME.cdb and NAME.cdbc for every input, the
// default database) and passes the options; `servdb-bench --help` lists them.
// The times compared are wall-clock medians of the repetitions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cdb.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls.h"
#include "inputs.h"
#include "netdb/db/reader.h"
#include "processes.h"
#include "report.h"
#include "servdb.h"

namespace {

using bench::Input;
using bench::Mix;
using bench::Query;

// parse_options() fills this before anything is registered, and the registered benchmarks then
// hold references into it, to elements of `inputs` and to the peer paths. Adding to or reordering
// `inputs` after registration would leave them dangling.
struct Config {
    std::string data, servdb, cdb = "cdb", details, plot;
    std::string glibc_peer, musl_peer;
    std::vector<Input> inputs, sized_inputs;
    long servdb_peak_kb = 0, cdb_peak_kb = 0;
    std::vector<std::string> probe_figures;    // NAME:FILE, servdb-probes' output
    std::map<std::string, std::string> traces; // kind ("port", "name") -> strace output
    std::string record_calls;                  // kind whose calls to record, then exit
    std::vector<std::string> zeroed_defaults;  // inputs whose file the default sources are
    bool only_defaults = false;
    int repetitions = 5, build_repetitions = 3;
    double peer_seconds = 0.05;
} config;

// Lookups of the 1,000,000-entry target cycle through this many queries:
// more distinct records than the largest cache holds, so the database is
// measured out of memory.
constexpr size_t huge_query_count = size_t(1) << 20;

// The input of that name; null when it was not given.
const Input *input_named(const std::string &name) {
    // A linear search, where the first of two inputs with the same name wins. The pointer is into
    // config.inputs and lasts as long as that vector is not changed.
    for (const Input &input : config.inputs)
        if (input.name == name) return &input;
    return nullptr;
}

// The queries and keys that registered benchmarks refer to, kept alive.
std::deque<std::vector<Query>> query_store;
// Both stores are deques because emplace_back() on a deque leaves references to existing elements
// valid. A vector would move its elements as it grew, under benchmarks already registered.
std::deque<std::vector<bench::Key>> key_store;

// Moves the queries into the store and returns a reference that holds until the program ends, so a
// lambda that outlives its registering function may capture it by reference.
const std::vector<Query> &keep(std::vector<Query> queries) {
    return query_store.emplace_back(std::move(queries));
}

// Key i is made from query i, so the probes that take the keys ask for the same records in the
// same order as the lookups they are set beside.
const std::vector<bench::Key> &keys_for(const std::vector<Query> &queries) {
    std::vector<bench::Key> keys;
    for (const Query &q : queries) keys.push_back(bench::key_of(q));
    return key_store.emplace_back(std::move(keys));
}

// The state borrows the strings' characters, so both strings must outlive it and stay unchanged. A
// null argument leaves that path null; with both null and flags 0, the state is all zero, which
// selects the default sources. make_unique zeroes the fields not set here.
std::unique_ptr<servent_state> state_for(const std::string *db, const std::string *file,
                                         unsigned flags) {
    auto state = std::make_unique<servent_state>();
    state->db_path = db ? db->c_str() : nullptr;
    state->file_path = file ? file->c_str() : nullptr;
    state->flags = flags;
    return state;
}

// A query with a name is asked by name and one without by port, so a list of queries can drive
// either kind through the same loop. `entry` and whatever it points at are the caller's to keep
// until it has used the answer.
servent *lookup(const Query &q, servent *entry, servent_state *state) {
    if (q.name) return _getservbyname_r(q.name, q.proto, entry, state);
    return _getservbyport_r(q.port, q.proto, entry, state);
}

// The timed loop shared by the keyed, text and default-source benchmarks. `queries` must not be
// empty, as its first element is looked up before the loop. That lookup is neither timed nor
// counted as a hit, and the loop then starts at query 0 again.
void run_lookups(benchmark::State &st, servent_state &state, const std::vector<Query> &queries) {
    servent entry;
    size_t i = 0, hits = 0;
    // A source kept open is opened here, outside the timed loop.
    lookup(queries[0], &entry, &state);
    for (auto _ : st) {
        servent *found = lookup(queries[i], &entry, &state);
        benchmark::DoNotOptimize(found);
        hits += found != nullptr;
        // Wrapping with a compare keeps a division out of the timed loop. With 3 queries, i runs
        // 0, 1, 2, 0 and so on, however many iterations the library chooses.
        if (++i == queries.size()) i = 0;
    }
    // kAvgIterations divides the count by the iterations, so the figure is the share of lookups
    // answered: 750 hits in 1,000 iterations show as 0.75. A change in it between two runs means
    // that the times are of different work.
    st.counters["hits"] = benchmark::Counter(double(hits), benchmark::Counter::kAvgIterations);
    _endservent_r(&state);
}

// Names the database alone and no text file. `flags` is 0 for the one-call rows and
// SERVENT_KEEPOPEN for the rows that keep the source open between lookups.
void keyed(benchmark::State &st, const Input &in, const std::vector<Query> &q, unsigned flags) {
    auto state = state_for(&in.db, nullptr, flags);
    run_lookups(st, *state, q);
}

// The counterpart of keyed() for the text file: db_path stays null, so the same queries are
// answered from the file the database was built from.
void text(benchmark::State &st, const Input &in, const std::vector<Query> &q, unsigned flags) {
    auto state = state_for(nullptr, &in.text, flags);
    run_lookups(st, *state, q);
}

// A zero state: the configured default sources, which bench/run points at
// a database built from /etc/services.
void default_sources(benchmark::State &st, const std::vector<Query> &q) {
    auto state = state_for(nullptr, nullptr, 0);
    run_lookups(st, *state, q);
}

// One call per lookup with a state zeroed for each, as a program that keeps
// no state between its lookups makes them; the default sources.
void zeroed_default_sources(benchmark::State &st, const std::vector<Query> &queries) {
    servent entry;
    size_t i = 0, hits = 0;
    for (auto _ : st) {
        // Declared inside the loop, so zeroing it is part of the time and nothing is carried from
        // one lookup to the next. There is no lookup ahead of the loop as in run_lookups(), since
        // no source is kept open for it to prepare.
        servent_state state{};
        servent *found = lookup(queries[i], &entry, &state);
        benchmark::DoNotOptimize(found);
        hits += found != nullptr;
        if (++i == queries.size()) i = 0;
    }
    st.counters["hits"] = benchmark::Counter(double(hits), benchmark::Counter::kAvgIterations);
}

// The first lookup of a state that keeps its database open, and its close:
// what a program that opens one pays before its first answer.
void kept_open_first_lookup(benchmark::State &st, const Input &in, const Query &q) {
    servent entry;
    for (auto _ : st) {
        // A fresh state for each iteration makes every lookup a first one. Its allocation is timed
        // along with the open, the lookup and the close.
        auto state = state_for(&in.db, nullptr, SERVENT_KEEPOPEN);
        benchmark::DoNotOptimize(lookup(q, &entry, state.get()));
        _endservent_r(state.get());
    }
}

// The first two fields of statm are the total and the resident size, in pages. The page size is
// turned into KB before multiplying: with 4096-byte pages, 250 resident pages give 250 * 4 = 1000.
// The result is 0 when the file cannot be opened or read.
long resident_kb() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What a state that keeps its database open holds in memory after its first
// lookup, in KB: the resident set's growth.
std::map<std::string, long> kept_open_memory_kb;

// Runs once, while the benchmarks are being registered, and is not timed. The figure is the growth
// of this whole process, so anything else that touched new pages between the two readings would be
// counted with it.
void measure_kept_open_memory(const Input &in, const Query &q) {
    servent entry;
    auto state = state_for(&in.db, nullptr, SERVENT_KEEPOPEN);
    // Read after the state is allocated, so that the difference leaves the allocation out.
    long before = resident_kb();
    lookup(q, &entry, state.get());
    // The second reading comes before _endservent_r(), while the state still holds what its lookup
    // opened.
    kept_open_memory_kb[in.name] = resident_kb() - before;
    _endservent_r(state.get());
}

// A one-call lookup's own system calls, as strace recorded them, made alone
// in the same order.
void calls_floor(benchmark::State &st, const std::vector<bench::Lookup> &lookups) {
    std::vector<char> buf;
    size_t i = 0;
    for (auto _ : st) {
        // The loop must be left by hand after SkipWithError(): a range-based benchmark loop would
        // otherwise go on through its remaining iterations.
        if (!bench::replay(lookups[i], buf)) {
            st.SkipWithError("a recorded call failed");
            break;
        }
        if (++i == lookups.size()) i = 0;
    }
}

// One stat() per iteration on a path that does not change, so after the first call the kernel's
// lookup of the path is likely to be answered from its caches.
void stat_floor(benchmark::State &st, const std::string &path) {
    struct stat s;
    for (auto _ : st) benchmark::DoNotOptimize(stat(path.c_str(), &s));
}

// The floor of a keyed lookup: libcdb's probe of the same keys in the
// database `cdb -c` wrote of the same records, opened and mapped once.
void cdb_find_floor(benchmark::State &st, const Input &in, const std::vector<bench::Key> &keys) {
    int fd = open(in.cdb.c_str(), O_RDONLY | O_CLOEXEC);
    cdb c;
    if (fd < 0 || cdb_init(&c, fd) != 0) {
        st.SkipWithError("cannot open the cdb -c database");
        return;
    }
    size_t i = 0;
    for (auto _ : st) {
        const std::vector<unsigned char> &key = keys[i].bytes;
        // Only the search is timed: cdb_find() reports whether the key is there and where its
        // value lies, and the value is not read.
        benchmark::DoNotOptimize(cdb_find(&c, key.data(), static_cast<unsigned>(key.size())));
        if (++i == keys.size()) i = 0;
    }
    // cdb_free() gives up the mapping but leaves the descriptor open, so it is closed separately.
    cdb_free(&c);
    close(fd);
}

// servdb's own probe of the same keys in its database, kept open, without
// the entry's decoding: how much of a kept-open lookup the probe is.
void cdbr_find_probe(benchmark::State &st, const Input &in, const std::vector<bench::Key> &keys) {
    cdbr db{};
    if (_cdbr_open(&db, in.db.c_str(), 1) != 0) {
        st.SkipWithError("cannot open the database");
        return;
    }
    size_t i = 0;
    for (auto _ : st) {
        // Bound by reference, so that no key is copied inside the timed loop.
        const std::vector<unsigned char> &key = keys[i].bytes;
        const void *value;
        uint32_t length;
        benchmark::DoNotOptimize(
            _cdbr_find(&db, key.data(), static_cast<uint32_t>(key.size()), &value, &length));
        if (++i == keys.size()) i = 0;
    }
    _cdbr_close(&db);
}

void open_close_floor(benchmark::State &st, const std::string &path) {
    for (auto _ : st) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(fd);
        close(fd);
    }
}

// Throws instead of returning an error, so a caller never sizes a buffer from a failed stat(). The
// benchmarks call it ahead of their loops.
off_t file_size(const std::string &path) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0) throw std::runtime_error("cannot stat " + path);
    return s.st_size;
}

// Reads the whole of `fd` from its start and counts its lines.
size_t read_and_count(int fd, std::vector<char> &buf) {
    // Counts newline bytes, so a last line that lacks its newline is not counted. For "a\nb\n" the
    // search finds offsets 1 and 3, then p equals end, memchr() over zero bytes returns null, and
    // the result is 2. A read error ends the loop just as the end of the file does. `buf` must not
    // be empty.
    size_t lines = 0;
    // read_count_floor() passes the same descriptor in each iteration. Without the rewind, every
    // pass after the first would start at the end of the file and count nothing.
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

void open_read_count_close_floor(benchmark::State &st, const std::string &path) {
    // One byte more than the file, so a first read can take it whole and the buffer is not empty
    // even for an empty file. For 1,000 bytes, a read into 1,001 can return 1,000 and the next
    // returns 0, which ends the pass.
    std::vector<char> buf(static_cast<size_t>(file_size(path)) + 1);
    for (auto _ : st) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(read_and_count(fd, buf));
        close(fd);
    }
}

// Reading the whole file, no more: for scale, as a scan that skips lines
// without looking at each can come closer to it than to read_count.
void read_floor(benchmark::State &st, const std::string &path) {
    std::vector<char> buf(static_cast<size_t>(file_size(path)) + 1);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : st) {
        // The descriptor stays open across iterations, so each has to go back to the start to read
        // anything.
        lseek(fd, 0, SEEK_SET);
        while (read(fd, buf.data(), buf.size()) > 0) benchmark::ClobberMemory();
    }
    close(fd);
}

// The same work as open_read_count_close_floor() without the open and close, so the difference
// between the two rows is what opening and closing the text costs.
void read_count_floor(benchmark::State &st, const std::string &path) {
    std::vector<char> buf(static_cast<size_t>(file_size(path)) + 1);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : st) benchmark::DoNotOptimize(read_and_count(fd, buf));
    close(fd);
}

// The C library's lookups, in a driver process of their own; each
// repetition is one run of the driver, timed by the driver.
void peer(benchmark::State &st, const std::string &driver, const Input &in,
          const std::string &queries) {
    // Registered with one iteration and manual time, so the body runs once per repetition, and
    // starting the driver does not count.
    for (auto _ : st) {
        bench::PeerRun run = bench::run_peer(driver, in.text, queries, config.peer_seconds);
        if (!run.ran) {
            st.SkipWithError(run.why.c_str());
            break;
        }
        // The driver times many lookups together, and the division makes its figure comparable
        // with the per-lookup times of the other rows: 0.05 s for 100,000 lookups is reported as
        // 500 ns.
        st.SetIterationTime(run.seconds / double(run.lookups));
        // Already a share, so it is a plain counter; averaging it over the iterations as
        // run_lookups() does is not needed.
        st.counters["hits"] = double(run.hits) / double(run.lookups);
    }
}

// The time of an iteration is that of a whole run_command() call, so starting the program is part
// of it. command[0] must exist, as it names the program in the error.
void run_processes(benchmark::State &st, const std::vector<std::string> &command) {
    for (auto _ : st)
        if (!bench::run_command(command)) st.SkipWithError(("failed: " + command[0]).c_str());
}

// Each repetition runs for at least 0.05 s, and the medians are taken over config.repetitions of
// them. Real time is used because lookups that enter the kernel or wait for a page spend time that
// this process's CPU clock may not show.
benchmark::internal::Benchmark *lookup_benchmark(const std::string &name,
                                                 std::function<void(benchmark::State &)> fn) {
    return benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Repetitions(config.repetitions)
        ->MinTime(0.05)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();
}

// A min_time above 0 repeats the command within each repetition until that much time has passed:
// at 0.2 s, a command of 1 ms runs about 200 times. A min_time of 0 runs it exactly once per
// repetition, which suits the long builds. The benchmark is returned so that the caller can change
// its unit.
benchmark::internal::Benchmark *process_benchmark(const std::string &name,
                                                  std::function<void(benchmark::State &)> fn,
                                                  int repetitions, double min_time) {
    auto *b = benchmark::RegisterBenchmark(name.c_str(), fn)
                  ->Repetitions(repetitions)
                  ->Unit(benchmark::kMicrosecond)
                  ->UseRealTime();
    // One or the other is set, as the library does not accept a fixed iteration count together
    // with a minimum time.
    if (min_time > 0)
        b->MinTime(min_time);
    else
        b->Iterations(1);
    return b;
}

// The input, the kind and the mix are all in the name, as in DIR/queries/etc-port-MIX.txt, so no
// two rows share a file. The directory must exist already; main() makes it before registering.
std::string peer_queries_file(const Input &in, const char *kind, Mix mix,
                              const std::vector<Query> &queries) {
    std::string path =
        config.data + "/queries/" + in.name + "-" + kind + "-" + bench::mix_name(mix) + ".txt";
    if (!bench::write_queries(queries, path)) throw std::runtime_error("cannot write " + path);
    return path;
}

// Every lookup of one kind (by port or by name) on one input and one mix.
void register_peer_benchmarks(const Input &in, const char *kind, Mix mix) {
    // Any kind but "name" is treated as a port lookup, so a misspelt kind would quietly register
    // port queries under the wrong label.
    bool by_name = std::strcmp(kind, "name") == 0;
    const auto &q = keep(by_name ? bench::name_queries(in, mix) : bench::port_queries(in, mix));
    const auto &keys = keys_for(q);
    std::string file = peer_queries_file(in, kind, mix, q);
    auto name = [&](const char *impl) {
        return bench::peer_benchmark_name(kind, impl, in.name, mix);
    };
    // These lambdas run after this function has returned. Capturing by reference works because
    // `in`, `q` and `keys` are themselves references, and the capture refers to the objects behind
    // them, in config.inputs and the stores. A plain local captured this way would dangle.
    lookup_benchmark(name("keyed_call"), [&](auto &s) { keyed(s, in, q, 0); });
    lookup_benchmark(name("keyed_open"), [&](auto &s) { keyed(s, in, q, SERVENT_KEEPOPEN); });
    lookup_benchmark(name("text_call"), [&](auto &s) { text(s, in, q, 0); });
    lookup_benchmark(name("text_open"), [&](auto &s) { text(s, in, q, SERVENT_KEEPOPEN); });
    lookup_benchmark(name("cdb_find"), [&](auto &s) { cdb_find_floor(s, in, keys); });
    lookup_benchmark(name("probe"), [&](auto &s) { cdbr_find_probe(s, in, keys); });
    auto driver = [&](const char *impl, const std::string &path) {
        // A peer whose path was not given gets no row at all, rather than one that fails.
        if (path.empty()) return;
        // `file` is a local string of the enclosing function and so is captured by value. `path`
        // is bound to a field of config, which outlives the run, and can be captured by reference.
        benchmark::RegisterBenchmark(name(impl).c_str(),
                                     [&in, &path, file](auto &s) { peer(s, path, in, file); })
            ->Repetitions(config.repetitions)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kNanosecond);
    };
    driver("glibc", config.glibc_peer);
    // By name there is no musl row, whether or not its driver was given.
    if (!by_name) driver("musl", config.musl_peer);
}

void register_floors(const Input &in) {
    // Only the first of these queries is used, for both the timed first lookup and the memory
    // reading, so the two describe the same lookup.
    const auto &first = keep(bench::port_queries(in, Mix::early));
    lookup_benchmark("open/first_lookup/" + in.name,
                     [&](auto &s) { kept_open_first_lookup(s, in, first[0]); });
    measure_kept_open_memory(in, first[0]);
    lookup_benchmark("floor/open_close/" + in.name, [&](auto &s) { open_close_floor(s, in.db); });
    lookup_benchmark("floor/read/" + in.name, [&](auto &s) { read_floor(s, in.text); });
    lookup_benchmark("floor/read_count/" + in.name, [&](auto &s) { read_count_floor(s, in.text); });
    lookup_benchmark("floor/open_read_count_close/" + in.name,
                     [&](auto &s) { open_read_count_close_floor(s, in.text); });
}

void register_builds() {
    // Both inputs are needed: if either is missing, none of the three build rows is registered.
    const Input *large_input = input_named("synthetic-100000"),
                *huge_input = input_named("synthetic-1000000");
    if (!large_input || !huge_input) return;
    const Input &large = *large_input, &huge = *huge_input;
    // Every servdb build writes to the same path under out/, so a later build replaces an earlier
    // one's file and nothing may rely on that file's contents. The command is put together anew in
    // each iteration, a cost that is tiny beside a build.
    auto build = [](const Input &in) {
        return std::vector<std::string>{config.servdb, "build", "-o",
                                        config.data + "/out/servdb.cdb", in.text};
    };
    // [=] copies the Input behind the reference along with `build`, so this lambda does not depend
    // on locals or on config.inputs. The unit set here replaces the microseconds of
    // process_benchmark().
    process_benchmark(
        "build/servdb/100000", [=](auto &s) { run_processes(s, build(large)); },
        config.build_repetitions, 0)
        ->Unit(benchmark::kMillisecond);
    process_benchmark(
        "build/servdb/1000000", [=](auto &s) { run_processes(s, build(huge)); },
        config.build_repetitions, 0)
        ->Unit(benchmark::kMillisecond);
    // The records come from a file beside the database, its path with "in" appended: DIR/x.cdb
    // would give DIR/x.cdbin.
    std::vector<std::string> cdb_make{config.cdb, "-c", config.data + "/out/cdb.cdb",
                                      large.db + "in"};
    process_benchmark(
        "build/cdb_make/100000", [=](auto &s) { run_processes(s, cdb_make); },
        config.build_repetitions, 0)
        ->Unit(benchmark::kMillisecond);
}

void register_huge_target(const Input &huge) {
    // 2^20 is 1,048,576 queries. Both rows below go through the same list in the same order, so
    // their ratio compares like with like.
    const auto &q = keep(bench::random_port_hits(huge, huge_query_count));
    const auto &keys = keys_for(q);
    lookup_benchmark("target/keyed_open/1000000",
                     [&](auto &s) { keyed(s, huge, q, SERVENT_KEEPOPEN); });
    lookup_benchmark("target/cdb_find/1000000", [&](auto &s) { cdb_find_floor(s, huge, keys); });
}

// The default database is built from /etc/services.
void register_default_sources_target(const Input &etc) {
    const auto &hits = keep(bench::port_queries(etc, Mix::random));
    // The same queries are put to the default sources and, in the next row, to the database named
    // by its path, so the difference between them is what using the defaults adds.
    lookup_benchmark("target/default_call/etc", [&](auto &s) { default_sources(s, hits); });
    lookup_benchmark("target/db_path_call/etc", [&](auto &s) { keyed(s, etc, hits, 0); });
    // The stale check's stat, of the file the default database names.
    lookup_benchmark("floor/stat/etc", [](auto &s) { stat_floor(s, "/etc/services"); });
}

// Lookups whose system calls bench/run recorded (record_calls()) beside the
// same calls made alone.
constexpr size_t traced_lookups = 1024;
const char traced_input[] = "synthetic-6000";

// Used both when the calls are recorded and when they are timed, in separate runs of the program,
// so that both ask the same queries. A change to the selection here makes earlier traces out of
// step with it. resize() only ever shortens, as the size is the smaller of the two.
std::vector<Query> traced_queries(const Input &in, const std::string &kind) {
    std::vector<Query> q = kind == "name" ? bench::name_queries(in, Mix::random)
                                          : bench::port_queries(in, Mix::random);
    q.resize(std::min(q.size(), traced_lookups));
    return q;
}

std::deque<std::vector<bench::Lookup>> trace_store;

void register_traced_calls(const Input &in) {
    for (const auto &[kind, path] : config.traces) {
        // The trace is read straight into its place in the store, because calls_floor() refers to
        // it during the run. A trace that is then rejected leaves its element there unused.
        std::vector<bench::Lookup> &lookups = trace_store.emplace_back();
        std::string why;
        if (!bench::read_trace(path, lookups, why)) {
            std::fprintf(stderr, "servdb-bench: %s\n", why.c_str());
            continue;
        }
        const auto &q = keep(traced_queries(in, kind));
        // The recorded lookups stand for the queries one by one, so a trace with another count
        // belongs to a different list. That kind is reported and left out, and the others are
        // still registered.
        if (lookups.size() != q.size()) {
            std::fprintf(stderr, "servdb-bench: %s: %zu lookups recorded, %zu asked\n",
                         path.c_str(), lookups.size(), q.size());
            continue;
        }
        lookup_benchmark("target/call/" + kind + "/" + in.name,
                         [&](auto &s) { keyed(s, in, q, 0); });
        lookup_benchmark("floor/calls/" + kind + "/" + in.name,
                         [&](auto &s) { calls_floor(s, lookups); });
    }
}

// The lookups of record_calls(), each after a mark, and a mark after them.
void record_calls(const Input &in, const std::string &kind) {
    const auto &q = keep(traced_queries(in, kind));
    auto state = state_for(&in.db, nullptr, 0);
    servent entry;
    // Made before the first mark, so anything a state does only on its first use stays out of the
    // recorded lookups, as it stays out of the timed ones.
    lookup(q[0], &entry, state.get()); // as run_lookups() does
    for (const Query &query : q) {
        bench::mark_trace();
        lookup(query, &entry, state.get());
    }
    // Closes the last lookup: 1,024 queries give 1,025 marks, with one lookup's calls between each
    // pair.
    bench::mark_trace();
}

// The input supplies the queries only. The answers come from the default sources, so they match
// only if those were built from this input's file, which is what --zeroed-defaults asserts.
void register_zeroed_defaults(const Input &in) {
    const auto &ports = keep(bench::port_queries(in, Mix::early));
    const auto &names = keep(bench::name_queries(in, Mix::early));
    lookup_benchmark("zeroed/port/" + in.name, [&](auto &s) { zeroed_default_sources(s, ports); });
    lookup_benchmark("zeroed/name/" + in.name, [&](auto &s) { zeroed_default_sources(s, names); });
}

// Each group is registered only if its input was given, while the two process rows need no input
// and are always there.
void register_targets_only() {
    if (const Input *huge = input_named("synthetic-1000000")) register_huge_target(*huge);
    if (const Input *etc = input_named("etc")) register_default_sources_target(*etc);
    if (const Input *traced = input_named(traced_input)) register_traced_calls(*traced);
    process_benchmark(
        "process/servdb_port",
        [](auto &s) {
            run_processes(s, {config.servdb, "port", "22/tcp"});
        },
        config.repetitions, 0.2);
    // Asks for the same port as the servdb row above. With `-s files`, getent takes the service
    // from its command line, so the host's nsswitch.conf does not decide what is measured.
    process_benchmark(
        "process/getent",
        [](auto &s) {
            run_processes(s, {"getent", "-s", "files", "services", "22/tcp"});
        },
        config.repetitions, 0.2);
}

void register_benchmarks() {
    // Entries are loaded first because the queries are made from them. This also finishes changing
    // the inputs before any benchmark takes a reference to one.
    for (Input &in : config.inputs) bench::load_entries(in);
    for (Input &in : config.sized_inputs) bench::load_entries(in);
    // A name that matches no --input is passed over without a message, here and below.
    for (const std::string &name : config.zeroed_defaults)
        if (const Input *in = input_named(name)) register_zeroed_defaults(*in);
    // Returns before the floors, targets and builds are registered, leaving the zeroed rows and
    // the peers on the early mix alone.
    if (config.only_defaults) {
        for (const std::string &name : config.zeroed_defaults)
            if (const Input *in = input_named(name)) {
                register_peer_benchmarks(*in, "port", Mix::early);
                register_peer_benchmarks(*in, "name", Mix::early);
            }
        return;
    }
    for (const Input &in : config.inputs) {
        for (Mix mix : bench::mixes) {
            register_peer_benchmarks(in, "port", mix);
            register_peer_benchmarks(in, "name", mix);
        }
        register_floors(in);
    }
    register_targets_only();
    register_builds();
}

// Called after the run and copies what the tables need. kept_open_memory_kb was filled during
// registration, so it is empty with --only-defaults, which skips register_floors().
bench::Figures figures() {
    bench::Figures f;
    f.inputs = config.inputs;
    f.servdb_peak_kb = config.servdb_peak_kb;
    f.cdb_peak_kb = config.cdb_peak_kb;
    f.probe_figures = config.probe_figures;
    f.kept_open_memory_kb = kept_open_memory_kb;
    f.sized_inputs = config.sized_inputs;
    f.zeroed_defaults = config.zeroed_defaults;
    f.only_defaults = config.only_defaults;
    f.traced_input = traced_input;
    // The kinds come from the options, so a kind is listed even if register_traced_calls() left
    // its trace out.
    for (const auto &[kind, path] : config.traces) f.traced_kinds.push_back(kind);
    return f;
}

const char usage[] =
    "usage: servdb-bench --data=DIR --servdb=PATH --input=NAME:FILE... [options]\n"
    "  --cdb=PATH            tinycdb's cdb (default: cdb)\n"
    "  --glibc-peer=PATH     the peer driver built against glibc\n"
    "  --musl-peer=PATH      the peer driver built against musl\n"
    "  --details=FILE        where the per-benchmark figures go (default: stdout)\n"
    "  --plot=FILE           where the picture's figures go\n"
    "  --sized-input=NAME:FILE  an input for the size of its database alone\n"
    "  --servdb-peak-kb=N    peak memory of servdb build at 1,000,000 entries\n"
    "  --cdb-peak-kb=N       peak memory of cdb -c on the same records\n"
    "  --probes=NAME:FILE    servdb-probes' output for an input's database\n"
    "  --calls=KIND:TRACE    strace's record of the one-call lookups by KIND (port,\n"
    "                        name) that --record-calls=KIND makes\n"
    "  --record-calls=KIND   make those lookups, marked, and exit\n"
    "  --zeroed-defaults=NAME  the default sources answer from NAME's file: time\n"
    "                        them with zeroed states\n"
    "  --only-defaults       those rows and their peers alone\n"
    "  --repetitions=N --build-repetitions=N --peer-seconds=S\n";

// Takes this program's own options out of argv; false on a bad one.
bool parse_options(int &argc, char **argv) {
    // --input specs wait here until all options are read, because make_input() needs the data
    // directory and --data may come later. --sized-input is made at once, so --data has to come
    // before it.
    std::vector<std::string> specs;
    // Starts at 1 to keep the program's name. Arguments not known here are moved down over those
    // taken: from {prog, --data=d, x} remain {prog, x} and argc 2, and main() then has the library
    // report x.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Returns what follows the prefix, or null if it does not match: "--data=/d" gives "/d".
        // An option with nothing after the `=` gives an empty string, which is not null and so
        // still counts as given. The `=` in each name keeps --cdb= from matching --cdb-peak-kb=.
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
        else if (const char *v = value("--glibc-peer="))
            config.glibc_peer = v;
        else if (const char *v = value("--musl-peer="))
            config.musl_peer = v;
        else if (const char *v = value("--details="))
            config.details = v;
        else if (const char *v = value("--plot="))
            config.plot = v;
        else if (const char *v = value("--input="))
            specs.push_back(v);
        else if (const char *v = value("--sized-input="))
            config.sized_inputs.push_back(bench::make_input(v, config.data));
        else if (const char *v = value("--servdb-peak-kb="))
            config.servdb_peak_kb = std::atol(v);
        else if (const char *v = value("--cdb-peak-kb="))
            config.cdb_peak_kb = std::atol(v);
        else if (const char *v = value("--probes="))
            config.probe_figures.push_back(v);
        else if (const char *v = value("--calls=")) {
            // Split at the first colon, so the trace's path may contain colons itself. A second
            // --calls for the same kind replaces the first.
            std::string spec = v;
            size_t colon = spec.find(':');
            if (colon == std::string::npos) return false;
            config.traces[spec.substr(0, colon)] = spec.substr(colon + 1);
        } else if (const char *v = value("--record-calls="))
            config.record_calls = v;
        else if (const char *v = value("--zeroed-defaults="))
            config.zeroed_defaults.push_back(v);
        else if (arg == "--only-defaults")
            config.only_defaults = true;
        else if (const char *v = value("--repetitions="))
            config.repetitions = std::atoi(v);
        else if (const char *v = value("--build-repetitions="))
            config.build_repetitions = std::atoi(v);
        else if (const char *v = value("--peer-seconds="))
            config.peer_seconds = std::atof(v);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    for (const std::string &spec : specs)
        config.inputs.push_back(bench::make_input(spec, config.data));
    // The kinds are checked because other code treats whatever is not "name" as a port lookup.
    auto traced_kind = [](const std::string &kind) { return kind == "port" || kind == "name"; };
    for (const auto &[kind, path] : config.traces)
        if (!traced_kind(kind)) return false;
    if (!config.record_calls.empty() && !traced_kind(config.record_calls)) return false;
    // atoi() and atof() give 0 for text that is not a number, so these bounds also turn away a
    // malformed count or time.
    return !config.data.empty() && !config.servdb.empty() && !config.inputs.empty() &&
           config.repetitions > 0 && config.build_repetitions > 0 && config.peer_seconds > 0;
}

} // namespace

int main(int argc, char **argv) {
    // The library takes its own --benchmark_ flags out first and parse_options() takes this
    // program's, so whatever is left belongs to neither and leads to the usage text.
    benchmark::Initialize(&argc, argv);
    if (!parse_options(argc, argv) || benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::fputs(usage, stderr);
        return 1;
    }
    // Recording ends the program before any benchmark is registered or directory made, which keeps
    // their system calls out of the trace. It fails if the traced input was not given, and loads
    // no other input.
    if (!config.record_calls.empty()) {
        Input *traced = nullptr;
        for (Input &in : config.inputs)
            if (in.name == traced_input) traced = &in;
        if (!traced) return 1;
        bench::load_entries(*traced);
        record_calls(*traced, config.record_calls);
        return 0;
    }
    // The results are not checked, as a directory left by an earlier run makes mkdir() fail too.
    // Both calls come before registration, which already writes the query files.
    mkdir((config.data + "/out").c_str(), 0755);
    mkdir((config.data + "/queries").c_str(), 0755);
    register_benchmarks();
    bench::MedianReporter reporter(config.details.empty() ? benchmark::ConsoleReporter::OO_Defaults
                                                          : benchmark::ConsoleReporter::OO_Tabular);
    // The reporter keeps a pointer to this stream while the benchmarks run, so it is declared out
    // here and not inside the `if`. Without --details the figures go to standard output, ahead of
    // the tables.
    std::ofstream details;
    if (!config.details.empty()) {
        details.open(config.details);
        reporter.SetOutputStream(&details);
        reporter.SetErrorStream(&details);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::Figures f = figures();
    if (!f.only_defaults) bench::print_peer_tables(f, reporter.medians);
    if (!config.plot.empty()) bench::write_plot_data(f, reporter.medians, config.plot);
    // The target table is printed in every mode, and its verdict becomes the exit status: 0 only
    // when print_target_table() reports that all passed.
    bool all_pass = bench::print_target_table(f, reporter.medians);
    benchmark::Shutdown();
    return all_pass ? 0 : 1;
}
