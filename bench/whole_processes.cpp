// SPDX-License-Identifier: MIT
// servdb-bench-processes: what a whole process pays for its lookups, with
// each services line a host would configure: `getent services QUERY` (an
// early hit, a late hit and a miss, by port and by name), whole listings
// (`getent services`, Perl's `getservent` to the end, `tcpdump -r` of a
// capture with and without -n), or a program of its own, run over and over
// with `services: servdb [NOTFOUND=return] files`, `services: files`,
// libnss-db's `services: db files` and the floor, a module that answers
// every query and does nothing (bench/noop_module.c), in turn.  Prints one
// table row per query: the median wall time and maximum resident set of
// each line, the median of the per-round ratios, and the verdict; then, for
// the same queries, the user-mode instructions (callgrind), system calls
// (strace) and page faults of one run of each line.
//
//   servdb-bench-processes --header | --counts-header
//   servdb-bench-processes --label=NAME --nsswitch=FILE --launcher=PROGRAM
//                          [--late-bound=X] [--runs=N] [--counts=FILE]
//                          [--pcap=FILE --perl-listing=SCRIPT [--listing-runs=N]]
//                          [--tool=PROGRAM --tool-bound=X]
//
// Runs in a mount namespace that bench/run makes, where /etc/services is the
// file measured, each module finds a database built from it where it looks
// and is found through the ld.so.cache, and FILE is bound over
// /etc/nsswitch.conf: FILE is rewritten before every run, so that every
// process reads the services line it is measured with.  With --tool, the
// rows are those of PROGRAM alone.  The runs measured are started by
// servdb-bench-launcher; the counts' rows go to --counts FILE, appended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "servdb.h"

extern char **environ;

namespace {

struct Config {
    std::string label, nsswitch, launcher, tool, counts, pcap, perl_listing;
    double late_bound = 1.0, tool_bound = 0;
    int runs = 31, listing_runs = 11;
} config;

// The services lines compared; the first is servdb's, the last the floor.
// A lookup and a listing each have their own floor: a module that answers
// NOTFOUND to a lookup, whose line then returns, and one that answers
// UNAVAIL to everything, so that `files` lists.  libnss-db lists its
// entries and then, unless told to return, the switch goes on to `files`,
// which lists them all again.
struct Line {
    const char *name, *lookup, *listing;
};
constexpr Line lines[] = {
    {"servdb", "servdb [NOTFOUND=return] files", "servdb [NOTFOUND=return] files"},
    {"files", "files", "files"},
    {"libnss-db", "db files", "db [NOTFOUND=return] files"},
    {"floor", "noop [NOTFOUND=return] files", "noopunavail files"}};
constexpr int line_count = sizeof lines / sizeof lines[0];
constexpr int servdb_line = 0, files_line = 1, db_line = 2, floor_line = 3;

// A process of the module's may hold at most this much more memory than one
// of `files`: a few pages of the database and the module itself, whatever
// the database's size.
constexpr long rss_margin_kb = 256;

// What a process of the module's may cost over the floor's.  Loading a
// module and calling it is the floor's; over it, servdb's own part of one
// lookup: 3% of the time of an early hit's process (about 30 us of its
// ~1 ms), the instructions of loading a second small library and of one
// lookup, and its system calls and page faults: opening the database,
// reading its head and the pages of one key, the stale check.
constexpr double floor_bound = 1.03;
constexpr long instructions_margin = 12000;
constexpr long calls_margin = 8;
constexpr long faults_margin = 8;

// A listing through the module may cost at most this much over `files`.
constexpr double listing_bound = 1.05;

// Callgrind runs a process some 50 times slower: instructions are counted
// for processes of at most this long; strace, which stops the process at
// each call, one of libnss-db's listings some 30 times: system calls are
// counted for processes of at most this long.
constexpr double counted_seconds_max = 0.1;
constexpr double traced_seconds_max = 0.5;

// A line whose one run takes longer is left out of the row: libnss-db lists
// a large file in a time that grows faster than its entries (a quarter of
// a second at wireshark's 12,000 lines), and rounds of it would take hours.
constexpr double line_seconds_max = 2.0;

// The whole of a process with one services line: exit status, output.
struct Run {
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0, faults = 0;
    std::string output; // run_once() only
};

bool write_nsswitch(const char *services) {
    FILE *out = std::fopen(config.nsswitch.c_str(), "w"); // truncates in place: the bind stays
    if (out == nullptr) return false;
    std::fprintf(out, "services: %s\n", services);
    return std::fclose(out) == 0;
}

std::string read_all(FILE *in) {
    std::string all;
    std::rewind(in);
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, in)) > 0;) all.append(buf, got);
    return all;
}

// Runs `args` to its end and keeps its output, and its standard error in
// `err` when given.
Run run_once(const std::vector<std::string> &args, std::string *err = nullptr) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    FILE *out = std::tmpfile(), *errors = err ? std::tmpfile() : nullptr;
    if (out == nullptr || (err && errors == nullptr)) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    if (errors)
        posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&actions);
    run.output = read_all(out);
    std::fclose(out);
    if (errors) {
        *err = read_all(errors);
        std::fclose(errors);
    }
    return run;
}

// servdb-bench-launcher, started once, to which each run measured is sent.
class Launcher {
  public:
    bool start() {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from[1], 1);
        posix_spawn_file_actions_addclose(&actions, to[1]);
        posix_spawn_file_actions_addclose(&actions, from[0]);
        char *argv[] = {const_cast<char *>(config.launcher.c_str()), nullptr};
        bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(to[0]);
        close(from[1]);
        commands_ = fdopen(to[1], "w");
        answers_ = fdopen(from[0], "r");
        return started && commands_ && answers_;
    }
    ~Launcher() {
        if (commands_) std::fclose(commands_);
        if (answers_) std::fclose(answers_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Run run(const std::vector<std::string> &args) {
        Run run;
        for (size_t i = 0; i < args.size(); ++i)
            std::fprintf(commands_, "%s%s", i ? " " : "", args[i].c_str());
        std::fputc('\n', commands_);
        std::fflush(commands_);
        if (std::fscanf(answers_, "%d %lf %ld %ld", &run.status, &run.seconds, &run.max_rss_kb,
                        &run.faults) != 4)
            run.status = -1;
        return run;
    }

  private:
    pid_t pid_ = -1;
    FILE *commands_ = nullptr, *answers_ = nullptr;
};

struct Entry {
    int port; // host order
    std::string proto;
    std::vector<std::string> names; // official name first
};

// Every entry of /etc/services, in file order, read by the library's scan.
std::vector<Entry> entries() {
    servent_state state{};
    state.file_path = "/etc/services";
    std::vector<Entry> all;
    servent entry;
    while (const servent *e = _getservent_r(&entry, &state)) {
        Entry copy{ntohs(static_cast<uint16_t>(e->s_port)), e->s_proto, {e->s_name}};
        for (char **a = e->s_aliases; *a; ++a) copy.names.push_back(*a);
        all.push_back(copy);
    }
    _endservent_r(&state);
    return all;
}

bool everyone_answers(const std::string &proto) {
    return proto == "tcp" || proto == "udp";
}

enum class kind { early, late_or_miss, listing };

struct Query {
    std::string title;                // "getent services 22/tcp, early hit by port"
    std::vector<std::string> command; // what is run
    kind what;
    bool hit;
};

Query getent(const std::string &key, const char *title, kind what) {
    return {"getent services " + key + ", " + title,
            {"/usr/bin/getent", "services", key},
            what,
            std::strstr(title, "hit") != nullptr};
}

// The first entry of tcp or udp, and the last whose port and whose name a
// scan meets first there: the scan of `files` must read the file up to it.
std::vector<Query> lookups() {
    std::vector<Entry> all = entries();
    std::vector<Query> q;
    auto port_key = [](const Entry &e) { return std::to_string(e.port) + "/" + e.proto; };
    auto name_key = [](const Entry &e) { return e.names[0] + "/" + e.proto; };
    for (const Entry &e : all)
        if (everyone_answers(e.proto)) {
            q.push_back(getent(port_key(e), "early hit by port", kind::early));
            q.push_back(getent(name_key(e), "early hit by name", kind::early));
            break;
        }
    std::set<std::string> ports, names;
    const Entry *late_port = nullptr, *late_name = nullptr;
    for (const Entry &e : all) {
        if (ports.insert(port_key(e)).second && everyone_answers(e.proto)) late_port = &e;
        if (names.count(name_key(e)) == 0 && everyone_answers(e.proto)) late_name = &e;
        for (const std::string &n : e.names) names.insert(n + "/" + e.proto);
    }
    if (late_port)
        q.push_back(getent(port_key(*late_port), "late hit by port", kind::late_or_miss));
    if (late_name)
        q.push_back(getent(name_key(*late_name), "late hit by name", kind::late_or_miss));
    std::set<int> present;
    for (const Entry &e : all) present.insert(e.port);
    for (int port = 65535; port > 0; --port)
        if (present.count(port) == 0) {
            q.push_back(getent(std::to_string(port) + "/tcp", "miss by port", kind::late_or_miss));
            break;
        }
    q.push_back(getent("no-such-service/tcp", "miss by name", kind::late_or_miss));
    return q;
}

// The listings a user's tools make: tcpdump names the ports it prints from
// a listing of every entry made before its first packet; with -n it names
// none, and its process is the same whatever the services line.
std::vector<Query> listings() {
    std::vector<Query> q{{"getent services (the full listing)",
                          {"/usr/bin/getent", "services"},
                          kind::listing,
                          true}};
    if (!config.perl_listing.empty())
        q.push_back({"perl -e '1 while getservent'",
                     {"/usr/bin/perl", config.perl_listing},
                     kind::listing,
                     true});
    if (!config.pcap.empty()) {
        q.push_back({"tcpdump -r, 8 packets",
                     {"/usr/bin/tcpdump", "-Z", "root", "-r", config.pcap},
                     kind::listing,
                     true});
        q.push_back({"tcpdump -n -r, 8 packets",
                     {"/usr/bin/tcpdump", "-Z", "root", "-n", "-r", config.pcap},
                     kind::listing,
                     true});
    }
    return q;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string human(double seconds) {
    char text[32];
    if (seconds >= 0.1)
        std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

std::string ratio_text(double r) {
    char text[32];
    std::snprintf(text, sizeof text, r < 0.1 ? "%.4fx" : "%.2fx", r);
    return text;
}

const char *services_of(int line, const Query &q) {
    return q.what == kind::listing ? lines[line].listing : lines[line].lookup;
}

// The lines of a row, the floor last: a tool's loop, which takes seconds with
// `files`, is measured against `files` alone.
std::vector<int> lines_of(bool tool) {
    if (tool) return {servdb_line, files_line};
    return {servdb_line, files_line, db_line, floor_line};
}

// What a listing prints, in an order of its own: libnss-db lists its
// entries in its hash order.
std::string answer_of(const Run &run, const Query &q) {
    if (q.what != kind::listing) return run.output;
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = run.output.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(run.output.substr(at, nl - at));
    std::sort(out.begin(), out.end());
    std::string sorted;
    for (const std::string &l : out) sorted += l + "\n";
    return sorted;
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every line but the floor's gives the same answer, and servdb and
// libnss-db alone answer every hit: a module that fell through to `files`
// would be measured as `files`.  libnss-db is taken out of `used` when its
// run takes over line_seconds_max.
bool answers_agree(const Query &q, std::vector<int> &used, std::string &why) {
    std::string first;
    for (int l : std::vector<int>(used)) {
        if (l == floor_line) continue;
        if (!write_nsswitch(services_of(l, q)))
            return why = "cannot write the nsswitch.conf", false;
        double began = now();
        Run run = run_once(q.command);
        if (l == db_line && now() - began > line_seconds_max) {
            used.erase(std::find(used.begin(), used.end(), l));
            continue;
        }
        std::string answer = answer_of(run, q);
        if (l == servdb_line) first = answer;
        if (run.status < 0 || answer != first)
            return why = std::string(lines[l].name) + " answers otherwise than servdb", false;
    }
    if (!q.hit || q.what == kind::listing) return true;
    for (const char *alone : {"servdb", "db"}) {
        if (std::strcmp(alone, "db") == 0 &&
            std::find(used.begin(), used.end(), db_line) == used.end())
            break;
        if (!write_nsswitch(alone)) return why = "cannot write the nsswitch.conf", false;
        Run run = run_once(q.command);
        if (run.status != 0 || run.output != first)
            return why = std::string("services: ") + alone + " alone does not answer", false;
    }
    return true;
}

struct Measured {
    double time[line_count];
    long rss_kb[line_count], faults[line_count];
    double ratio[line_count]; // median of the rounds' ratios of servdb's line to this one
    bool ran = false;
};

// `runs` rounds, each running the lines `used` once, in an order that moves
// on by one each round, so that no line always follows the same one.
Measured measure(const Query &q, const std::vector<int> &used, int runs) {
    std::vector<double> times[line_count], ratios[line_count], rss[line_count], faults[line_count];
    Measured m{};
    std::fill(std::begin(m.faults), std::end(m.faults), -1L); // a line not run
    Launcher launcher;
    if (!launcher.start()) return m;
    size_t n = used.size();
    for (int round = 0; round < runs; ++round) {
        double t[line_count];
        for (size_t i = 0; i < n; ++i) {
            int l = used[(size_t(round) + i) % n];
            if (!write_nsswitch(services_of(l, q))) return m;
            Run run = launcher.run(q.command);
            if (run.status < 0) return m;
            t[l] = run.seconds;
            times[l].push_back(run.seconds);
            rss[l].push_back(double(run.max_rss_kb));
            faults[l].push_back(double(run.faults));
        }
        for (int l : used) ratios[l].push_back(t[servdb_line] / t[l]);
    }
    for (int l : used) {
        m.time[l] = median(times[l]);
        m.rss_kb[l] = long(median(rss[l]));
        m.faults[l] = long(median(faults[l]));
        m.ratio[l] = median(ratios[l]);
    }
    m.ran = true;
    return m;
}

// The first number after `label` in `text`, digits grouped by commas or
// not; -1 when there is none.
long number_after(const std::string &text, const char *label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    long n = -1;
    for (at += std::strlen(label); at < text.size(); ++at) {
        char c = text[at];
        if (c >= '0' && c <= '9')
            n = (n < 0 ? 0 : n * 10) + (c - '0');
        else if (n >= 0 && c != ',')
            break;
    }
    return n;
}

// The user-mode instructions of one run, as callgrind counts them (the
// dynamic loader's and the C library's included); -1 when not counted.
long instructions(const Query &q) {
    std::vector<std::string> args{"/usr/bin/valgrind", "--tool=callgrind",
                                  "--callgrind-out-file=/dev/null"};
    args.insert(args.end(), q.command.begin(), q.command.end());
    std::string err;
    Run run = run_once(args, &err);
    return run.status < 0 ? -1 : number_after(err, "Collected :");
}

// The system calls of one run, every thread's, as strace counts them.
long system_calls(const Query &q) {
    char path[] = "/tmp/servdb-bench-calls-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    std::vector<std::string> args{"/usr/bin/strace", "-f", "-c", "-U", "calls", "-o", path};
    args.insert(args.end(), q.command.begin(), q.command.end());
    Run run = run_once(args);
    FILE *in = std::fopen(path, "r");
    std::string summary = in ? read_all(in) : "";
    if (in) std::fclose(in);
    unlink(path);
    // The summary's last line: its total, "   N total".
    size_t total = summary.rfind("total");
    size_t line = summary.rfind('\n', total == std::string::npos ? 0 : total);
    if (run.status < 0 || total == std::string::npos) return -1;
    return std::atol(summary.c_str() + (line == std::string::npos ? 0 : line + 1));
}

struct Counts {
    long instructions = -1, calls = -1;
};

Counts count(const Query &q, int line, double seconds) {
    Counts c;
    if (!write_nsswitch(services_of(line, q))) return c;
    if (seconds <= traced_seconds_max) c.calls = system_calls(q);
    if (seconds <= counted_seconds_max) c.instructions = instructions(q);
    return c;
}

std::string count_text(long n) {
    return n < 0 ? "-" : std::to_string(n);
}

std::string signed_count(long n, long floor) {
    if (n < 0 || floor < 0) return "-";
    return std::to_string(n) + " (" + (n >= floor ? "+" : "") + std::to_string(n - floor) + ")";
}

// The counts' row: each line's, servdb's over the floor's, and whether
// they are within the margins of a one-lookup process.
bool counts_row(const Query &q, const Measured &m, const std::vector<int> &used) {
    Counts c[line_count];
    for (int l : used) c[l] = count(q, l, m.time[l]);
    bool with_instructions = c[servdb_line].instructions >= 0;
    const Counts &s = c[servdb_line], &f = c[floor_line];
    bool judged = q.what != kind::listing;
    bool pass = !judged ||
                (s.calls >= 0 && f.calls >= 0 && s.calls - f.calls <= calls_margin &&
                 m.faults[servdb_line] - m.faults[floor_line] <= faults_margin &&
                 (!with_instructions || (s.instructions >= 0 && f.instructions >= 0 &&
                                         s.instructions - f.instructions <= instructions_margin)));
    FILE *out = config.counts.empty() ? stdout : std::fopen(config.counts.c_str(), "a");
    if (out == nullptr) return false;
    std::fprintf(out, "| %s (%s) |", q.title.c_str(), config.label.c_str());
    for (int l : {servdb_line, files_line, db_line, floor_line}) {
        std::fprintf(out, " %s |",
                     l == floor_line ? count_text(c[l].instructions).c_str()
                                     : signed_count(c[l].instructions, f.instructions).c_str());
    }
    for (int l : {servdb_line, files_line, db_line, floor_line})
        std::fprintf(out, " %s |",
                     l == floor_line ? count_text(c[l].calls).c_str()
                                     : signed_count(c[l].calls, f.calls).c_str());
    for (int l : {servdb_line, files_line, db_line, floor_line})
        std::fprintf(out, " %s |",
                     l == floor_line ? count_text(m.faults[l]).c_str()
                                     : signed_count(m.faults[l], m.faults[floor_line]).c_str());
    std::fprintf(out, " %s |\n", judged ? (pass ? "pass" : "FAIL") : "-");
    if (out != stdout) std::fclose(out);
    return pass;
}

// A process of one lookup is measured against the floor, `files` and
// libnss-db: servdb within floor_bound of the floor, no slower than
// libnss-db, within `files_bound` of `files` and rss_margin_kb of its
// memory, and within the margins of the floor's counts.  A listing is
// measured against the same lines, within listing_bound of `files` and
// rss_margin_kb.  A tool's loop of many lookups touches more of the
// database, and is measured against `files` alone.
bool row(const Query &q, double files_bound, bool tool, int runs) {
    std::string why;
    Measured m;
    std::vector<int> used = lines_of(tool);
    if (answers_agree(q, used, why)) m = measure(q, used, runs);
    if (!m.ran) {
        std::printf("| %s (%s) | not run: %s | | | | | | | | | | FAIL |\n", q.title.c_str(),
                    config.label.c_str(), why.empty() ? "a run failed" : why.c_str());
        return false;
    }
    long extra_kb = m.rss_kb[servdb_line] - m.rss_kb[files_line];
    bool pass = m.ratio[files_line] <= files_bound;
    if (!tool) pass &= extra_kb <= rss_margin_kb;
    if (q.what != kind::listing && !tool)
        pass &= m.ratio[db_line] <= 1.0 && m.ratio[floor_line] <= floor_bound;
    auto time_of = [&](int l) {
        return std::find(used.begin(), used.end(), l) == used.end() ? std::string("-")
                                                                    : human(m.time[l]);
    };
    auto ratio_of = [&](int l, const char *bound) {
        return std::find(used.begin(), used.end(), l) == used.end()
                   ? std::string("-")
                   : ratio_text(m.ratio[l]) + bound;
    };
    char files_text[32], floor_text[32] = "", rss_bound[32] = "";
    std::snprintf(files_text, sizeof files_text, " (<= %gx)", files_bound);
    if (q.what != kind::listing)
        std::snprintf(floor_text, sizeof floor_text, " (<= %gx)", floor_bound);
    if (!tool) std::snprintf(rss_bound, sizeof rss_bound, " (<= +%ld)", rss_margin_kb);
    bool floor_used = std::find(used.begin(), used.end(), floor_line) != used.end();
    std::printf("| %s (%s) | %s | %s | %s | %s | %s | %s | %s | %s | %ld KB | %+ld KB%s | %s |\n",
                q.title.c_str(), config.label.c_str(), time_of(servdb_line).c_str(),
                time_of(files_line).c_str(), time_of(db_line).c_str(), time_of(floor_line).c_str(),
                ratio_of(floor_line, floor_text).c_str(), ratio_of(files_line, files_text).c_str(),
                ratio_of(db_line, q.what != kind::listing ? " (<= 1x)" : "").c_str(),
                floor_used ? ratio_text(m.ratio[floor_line] / m.ratio[files_line]).c_str() : "-",
                m.rss_kb[files_line], extra_kb, rss_bound, pass ? "pass" : "FAIL");
    std::fflush(stdout);
    if (!tool) pass &= counts_row(q, m, used);
    return pass;
}

bool getent_rows() {
    bool all_pass = true;
    for (const Query &q : lookups())
        all_pass &=
            row(q, q.what == kind::late_or_miss ? config.late_bound : 1.0, false, config.runs);
    for (const Query &q : listings()) all_pass &= row(q, listing_bound, false, config.listing_runs);
    return all_pass;
}

// A program's loop takes seconds with `files`: two rounds tell a ratio far
// from its bound.  libnss-db, which hands every port it lacks on to
// `files`, takes as long, and is left out.
constexpr int tool_runs = 2;

bool tool_row() {
    Query q{
        config.tool.substr(config.tool.rfind('/') + 1), {config.tool}, kind::late_or_miss, true};
    return row(q, config.tool_bound, true, tool_runs);
}

void print_header() {
    std::printf("| whole process | servdb | files | libnss-db | floor | servdb / floor | "
                "servdb / files | servdb / libnss-db | floor / files | max RSS, files | "
                "servdb's more | verdict |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

void print_counts_header() {
    std::printf("| whole process | instructions: servdb (over the floor, <= +%ld) | files | "
                "libnss-db | floor | system calls: servdb (<= +%ld) | files | libnss-db | floor "
                "| page faults: servdb (<= +%ld) | files | libnss-db | floor | verdict |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                instructions_margin, calls_margin, faults_margin);
}

bool parse_options(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&arg](const char *name) -> const char * {
            size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
        };
        if (const char *v = value("--label="))
            config.label = v;
        else if (const char *v = value("--nsswitch="))
            config.nsswitch = v;
        else if (const char *v = value("--late-bound="))
            config.late_bound = std::atof(v);
        else if (const char *v = value("--launcher="))
            config.launcher = v;
        else if (const char *v = value("--runs="))
            config.runs = std::atoi(v);
        else if (const char *v = value("--listing-runs="))
            config.listing_runs = std::atoi(v);
        else if (const char *v = value("--counts="))
            config.counts = v;
        else if (const char *v = value("--pcap="))
            config.pcap = v;
        else if (const char *v = value("--perl-listing="))
            config.perl_listing = v;
        else if (const char *v = value("--tool="))
            config.tool = v;
        else if (const char *v = value("--tool-bound="))
            config.tool_bound = std::atof(v);
        else
            return false;
    }
    return !config.label.empty() && !config.nsswitch.empty() && !config.launcher.empty() &&
           config.runs > 0 && config.listing_runs > 0 && config.late_bound > 0 &&
           (config.tool.empty() || config.tool_bound > 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--header") == 0) {
        print_header();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--counts-header") == 0) {
        print_counts_header();
        return 0;
    }
    if (!parse_options(argc, argv)) {
        std::fputs("usage: servdb-bench-processes --header | --counts-header\n"
                   "       servdb-bench-processes --label=NAME --nsswitch=FILE --launcher=PROGRAM\n"
                   "                              [--late-bound=X] [--runs=N] [--counts=FILE]\n"
                   "                              [--pcap=FILE --perl-listing=SCRIPT]\n"
                   "                              [--listing-runs=N]\n"
                   "                              [--tool=PROGRAM --tool-bound=X]\n",
                   stderr);
        return 1;
    }
    return (config.tool.empty() ? getent_rows() : tool_row()) ? 0 : 1;
}
