// SPDX-License-Identifier: MIT
// servdb-bench-processes: what a whole process pays for its lookups, with
// each services line a host would configure: `getent services QUERY` (an
// early hit, a late hit and a miss, by port and by name), or a program of
// its own, run over and over with `services: servdb [NOTFOUND=return] files`,
// `services: files` and `services: db files` (libnss-db) in turn.  Prints
// one table row per query: the median wall time and maximum resident set of
// each line, the median of the per-round ratios, and the verdict.
//
//   servdb-bench-processes --header
//   servdb-bench-processes --label=NAME --nsswitch=FILE --launcher=PROGRAM
//                          [--late-bound=X] [--runs=N]
//                          [--tool=PROGRAM --tool-bound=X]
//
// Runs in a mount namespace that bench/run makes, where /etc/services is the
// file measured, each module finds a database built from it where it looks,
// and FILE is bound over /etc/nsswitch.conf: FILE is rewritten before every
// run, so that every process reads the services line it is measured with.
// With --tool, the rows are those of PROGRAM alone.  The runs measured are
// started by servdb-bench-launcher.
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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
    std::string label, nsswitch, launcher, tool;
    double late_bound = 1.0, tool_bound = 0;
    int runs = 31;
} config;

// The services lines compared; the first is servdb's.
struct Line {
    const char *name, *services;
};
constexpr Line lines[] = {
    {"servdb", "servdb [NOTFOUND=return] files"}, {"files", "files"}, {"libnss-db", "db files"}};
constexpr int line_count = sizeof lines / sizeof lines[0];

// A process of the module's may hold at most this much more memory than one
// of `files`: a few pages of the database and the module itself, whatever
// the database's size.
constexpr long rss_margin_kb = 256;

// The whole of a process with one services line: exit status, output.
struct Run {
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0;
    std::string output; // run_once() only
};

bool write_nsswitch(const char *services) {
    FILE *out = std::fopen(config.nsswitch.c_str(), "w"); // truncates in place: the bind stays
    if (out == nullptr) return false;
    std::fprintf(out, "services: %s\n", services);
    return std::fclose(out) == 0;
}

// Runs `args` to its end and keeps its output.
Run run_once(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    FILE *out = std::tmpfile();
    if (out == nullptr) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&actions);
    std::rewind(out);
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, out)) > 0;) run.output.append(buf, got);
    std::fclose(out);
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
        if (std::fscanf(answers_, "%d %lf %ld", &run.status, &run.seconds, &run.max_rss_kb) != 3)
            run.status = -1;
        return run;
    }

  private:
    pid_t pid_ = -1;
    FILE *commands_ = nullptr, *answers_ = nullptr;
};

struct Query {
    std::string title; // "early hit by port"
    std::string key;   // what getent is asked: "22/tcp", "ssh/tcp"
    bool late_or_miss;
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

// The first entry of tcp or udp, and the last whose port and whose name a
// scan meets first there: the scan of `files` must read the file up to it.
std::vector<Query> queries() {
    std::vector<Entry> all = entries();
    std::vector<Query> q;
    auto port_key = [](const Entry &e) { return std::to_string(e.port) + "/" + e.proto; };
    auto name_key = [](const Entry &e) { return e.names[0] + "/" + e.proto; };
    for (const Entry &e : all)
        if (everyone_answers(e.proto)) {
            q.push_back({"early hit by port", port_key(e), false});
            q.push_back({"early hit by name", name_key(e), false});
            break;
        }
    std::set<std::string> ports, names;
    const Entry *late_port = nullptr, *late_name = nullptr;
    for (const Entry &e : all) {
        if (ports.insert(port_key(e)).second && everyone_answers(e.proto)) late_port = &e;
        if (names.count(name_key(e)) == 0 && everyone_answers(e.proto)) late_name = &e;
        for (const std::string &n : e.names) names.insert(n + "/" + e.proto);
    }
    if (late_port) q.push_back({"late hit by port", port_key(*late_port), true});
    if (late_name) q.push_back({"late hit by name", name_key(*late_name), true});
    std::set<int> present;
    for (const Entry &e : all) present.insert(e.port);
    for (int port = 65535; port > 0; --port)
        if (present.count(port) == 0) {
            q.push_back({"miss by port", std::to_string(port) + "/tcp", true});
            break;
        }
    q.push_back({"miss by name", "no-such-service/tcp", true});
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

// Every line gives the same answer, and servdb and libnss-db alone answer
// every hit: a module that fell through to `files` would be measured as
// `files`.
bool answers_agree(const std::vector<std::string> &command, int used, bool hit, std::string &why) {
    std::string first;
    for (int l = 0; l < used; ++l) {
        if (!write_nsswitch(lines[l].services))
            return why = "cannot write the nsswitch.conf", false;
        Run run = run_once(command);
        if (l == 0) first = run.output;
        if (run.status < 0 || run.output != first)
            return why = std::string(lines[l].name) + " answers otherwise than servdb", false;
    }
    if (!hit) return true;
    for (const char *alone : {"servdb", "db"}) {
        if (used < line_count && std::strcmp(alone, "db") == 0) break;
        if (!write_nsswitch(alone)) return why = "cannot write the nsswitch.conf", false;
        Run run = run_once(command);
        if (run.status != 0 || run.output != first)
            return why = std::string("services: ") + alone + " alone does not answer", false;
    }
    return true;
}

struct Measured {
    double time[line_count];
    long rss_kb[line_count];
    double ratio[line_count]; // median of the rounds' ratios to servdb's line
    bool ran = false;
};

// `runs` rounds, each running the first `used` lines once, in an order that
// moves on by one each round, so that no line always follows the same one.
Measured measure(const std::vector<std::string> &command, int used, int runs) {
    std::vector<double> times[line_count], ratios[line_count], rss[line_count];
    Measured m{};
    Launcher launcher;
    if (!launcher.start()) return m;
    for (int round = 0; round < runs; ++round) {
        double t[line_count];
        for (int i = 0; i < used; ++i) {
            int l = (round + i) % used;
            if (!write_nsswitch(lines[l].services)) return m;
            Run run = launcher.run(command);
            if (run.status < 0) return m;
            t[l] = run.seconds;
            times[l].push_back(run.seconds);
            rss[l].push_back(double(run.max_rss_kb));
        }
        for (int l = 0; l < used; ++l) ratios[l].push_back(t[0] / t[l]);
    }
    for (int l = 0; l < used; ++l) {
        m.time[l] = median(times[l]);
        m.rss_kb[l] = long(median(rss[l]));
        m.ratio[l] = median(ratios[l]);
    }
    m.ran = true;
    return m;
}

// A process of `one_lookup` is measured with libnss-db too, and servdb must
// be as fast and hold at most rss_margin_kb more; a loop of many lookups
// touches more of the database, and is measured against `files` alone.
bool row(const std::string &title, const std::vector<std::string> &command, bool hit,
         double files_bound, bool one_lookup, int runs) {
    std::string why;
    Measured m;
    int used = one_lookup ? line_count : 2;
    if (answers_agree(command, used, hit, why)) m = measure(command, used, runs);
    if (!m.ran) {
        std::printf("| %s (%s) | not run: %s | | | | | | | FAIL |\n", title.c_str(),
                    config.label.c_str(), why.empty() ? "a run failed" : why.c_str());
        return false;
    }
    long extra_kb = m.rss_kb[0] - m.rss_kb[1];
    bool pass = m.ratio[1] <= files_bound &&
                (!one_lookup || (m.ratio[2] <= 1.0 && extra_kb <= rss_margin_kb));
    char rss_bound[32] = "";
    if (one_lookup) std::snprintf(rss_bound, sizeof rss_bound, " (<= +%ld)", rss_margin_kb);
    std::printf("| %s (%s) | %s | %s | %s | %s (<= %gx) | %s%s | %ld KB | %+ld KB%s | %s |\n",
                title.c_str(), config.label.c_str(), human(m.time[0]).c_str(),
                human(m.time[1]).c_str(), one_lookup ? human(m.time[2]).c_str() : "-",
                ratio_text(m.ratio[1]).c_str(), files_bound,
                one_lookup ? ratio_text(m.ratio[2]).c_str() : "-", one_lookup ? " (<= 1x)" : "",
                m.rss_kb[1], extra_kb, rss_bound, pass ? "pass" : "FAIL");
    std::fflush(stdout);
    return pass;
}

bool getent_rows() {
    bool all_pass = true;
    for (const Query &q : queries()) {
        double bound = q.late_or_miss ? config.late_bound : 1.0;
        bool hit = q.title.find("hit") != std::string::npos;
        all_pass &= row("getent services " + q.key + ", " + q.title,
                        {"/usr/bin/getent", "services", q.key}, hit, bound, true, config.runs);
    }
    return all_pass;
}

// A program's loop takes seconds with `files`: two rounds tell a ratio far
// from its bound.  libnss-db, which hands every port it lacks on to
// `files`, takes as long, and is left out.
constexpr int tool_runs = 2;

bool tool_row() {
    return row(config.tool.substr(config.tool.rfind('/') + 1), {config.tool}, true,
               config.tool_bound, false, tool_runs);
}

void print_header() {
    std::printf("| whole process | servdb | files | libnss-db | servdb / files | servdb / "
                "libnss-db | max RSS, files | servdb's more | verdict |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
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
        else if (const char *v = value("--tool="))
            config.tool = v;
        else if (const char *v = value("--tool-bound="))
            config.tool_bound = std::atof(v);
        else
            return false;
    }
    return !config.label.empty() && !config.nsswitch.empty() && !config.launcher.empty() &&
           config.runs > 0 && config.late_bound > 0 &&
           (config.tool.empty() || config.tool_bound > 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--header") == 0) {
        print_header();
        return 0;
    }
    if (!parse_options(argc, argv)) {
        std::fputs("usage: servdb-bench-processes --header\n"
                   "       servdb-bench-processes --label=NAME --nsswitch=FILE --launcher=PROGRAM\n"
                   "                              [--late-bound=X] [--runs=N]\n"
                   "                              [--tool=PROGRAM --tool-bound=X]\n",
                   stderr);
        return 1;
    }
    return (config.tool.empty() ? getent_rows() : tool_row()) ? 0 : 1;
}
