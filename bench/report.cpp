// SPDX-License-Identifier: MIT
#include "report.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace bench {
namespace {

// Small ratios get a third decimal, so that 0.034 prints as 0.034x and not as 0.03x. The text is
// for reading only: verdicts compare the unrounded ratio, so 1.004 against a limit of 1 prints
// 1.00x and still fails.
std::string ratio_text(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, ratio < 0.1 ? "%.3fx" : "%.2fx", ratio);
    return text;
}

std::string format_figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A benchmark that did not run has no median. The empty result travels on to the tables, which
// print "-" for it, and to the targets, which count it as missed.
std::optional<double> median_of(const Medians &medians, const std::string &name) {
    auto it = medians.find(name);
    if (it == medians.end()) return std::nullopt;
    return it->second;
}

// `title` heads the column; `impl` is the second part of the benchmark's name, from which its
// median is found.
struct Column {
    const char *title, *impl;
};

// The cell is the time of `impl` divided by the time of `peer`, so a figure below 1 means that
// `impl` was the faster.
struct RatioColumn {
    const char *title, *impl, *peer;
};

// `kind` is the first part of the benchmark names, which lets both tables use the same `impl`
// words for different measurements.
struct PeerTable {
    const char *kind, *title;
    std::vector<Column> columns;
    std::vector<RatioColumn> ratios;
};

// The second string of each pair must match the name a median is stored under, letter for letter;
// one that does not match prints "-" in its column rather than an error.
const PeerTable port_table{"port",
                           "By port",
                           {{"keyed, one call", "keyed_call"},
                            {"keyed, kept open", "keyed_open"},
                            {"text, one call", "text_call"},
                            {"text, kept open", "text_open"},
                            {"glibc files", "glibc"},
                            {"musl", "musl"},
                            {"servdb probe alone", "probe"},
                            {"cdb_find", "cdb_find"}},
                           {{"keyed call / glibc", "keyed_call", "glibc"},
                            {"kept open / cdb_find", "keyed_open", "cdb_find"},
                            {"text call / glibc", "text_call", "glibc"},
                            {"text call / musl", "text_call", "musl"}}};

// Lookups by name have no musl figures here, so this table lacks the musl column and the ratio
// that would need it.
const PeerTable name_table{"name",
                           "By name",
                           {{"keyed, one call", "keyed_call"},
                            {"keyed, kept open", "keyed_open"},
                            {"text, one call", "text_call"},
                            {"text, kept open", "text_open"},
                            {"glibc files", "glibc"},
                            {"servdb probe alone", "probe"},
                            {"cdb_find", "cdb_find"}},
                           {{"keyed call / glibc", "keyed_call", "glibc"},
                            {"kept open / cdb_find", "keyed_open", "cdb_find"},
                            {"text call / glibc", "text_call", "glibc"}}};

// A comma goes in wherever the digits still to come are a multiple of three. For 1234567 that is
// before the 2 (six left) and before the 5 (three left), giving 1,234,567. The test on `i` keeps
// 100000, which starts with six left, from opening with a comma.
std::string thousands(size_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Writes a Markdown table with a row for each input and mix. The heading, the separator line and
// the rows walk the same two lists in the same order, which is what keeps the cells under their
// titles.
void print_peer_table(const PeerTable &table, const Figures &figures, const Medians &medians) {
    std::printf("\n%s: time per lookup, and servdb against its peers\n\n| input | lookups |",
                table.title);
    for (const Column &c : table.columns) std::printf(" %s |", c.title);
    for (const RatioColumn &r : table.ratios) std::printf(" %s |", r.title);
    std::printf("\n|---|---|");
    // One separator for each column of the lists; the two for input and lookups are already
    // printed.
    for (size_t i = 0; i < table.columns.size() + table.ratios.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const Input &in : figures.inputs) {
        for (Mix mix : mixes) {
            // Turns a column's `impl` into the median for the row being printed, by way of the
            // full benchmark name.
            auto time = [&](const char *impl) {
                return median_of(medians, peer_benchmark_name(table.kind, impl, in.name, mix));
            };
            std::printf("| %s (%s) | %s |", in.name.c_str(), thousands(in.entries).c_str(),
                        mix_name(mix));
            for (const Column &c : table.columns) {
                auto t = time(c.impl);
                std::printf(" %s |", t ? human_time(*t).c_str() : "-");
            }
            for (const RatioColumn &r : table.ratios) {
                // Both medians are needed for a ratio; with either one absent the cell is "-".
                auto a = time(r.impl), b = time(r.peer);
                std::printf(" %s |", a && b ? ratio_text(*a / *b).c_str() : "-");
            }
            std::printf("\n");
        }
    }
}

// Unlike the peer tables, the heading is one fixed string of seven titles: input, entries and five
// timings. A benchmark added to the list below needs its title and its separator here.
void print_floor_table(const Figures &figures, const Medians &medians) {
    std::printf("\nFloors, and what keeping the database open costs\n\n| input | entries | "
                "open+close | read | read and count lines | open, read and count, close | "
                "keyed: first lookup kept open, close |\n|---|---|---|---|---|---|---|\n");
    for (const Input &in : figures.inputs) {
        std::printf("| %s | %s |", in.name.c_str(), thousands(in.entries).c_str());
        // The order must follow the heading's five timing columns. The input's name is appended to
        // each prefix, as in floor/read/nmap.
        for (const char *name : {"floor/open_close/", "floor/read/", "floor/read_count/",
                                 "floor/open_read_count_close/", "open/first_lookup/"}) {
            auto t = median_of(medians, name + in.name);
            std::printf(" %s |", t ? human_time(*t).c_str() : "-");
        }
        std::printf("\n");
    }
}

// `measured`, `baseline` and `plus` are names of benchmarks, looked up only when the table is
// printed. The target is met when measured / (baseline + plus) is at most `limit`. The default for
// `plus` lets most lists below stop after the limit.
struct Target {
    std::string title, measured, baseline;
    double limit;
    std::string plus = {}; // a second baseline, added to the first
};

// Kept open: the first lookup of a state against a one-call lookup, on
// every input; the lookups after it against cdb_find.
void kept_open_targets(const Figures &figures, std::vector<Target> &targets) {
    // The numerator also holds the close of the state, so the limit of 10 leaves room for the work
    // done once per state, which one-call lookups of the baseline are not spread over.
    for (const Input &in : figures.inputs)
        targets.push_back(
            {"by port, first lookup of a kept-open state, and its close (" + in.name + ")",
             "open/first_lookup/" + in.name,
             peer_benchmark_name("port", "keyed_call", in.name, Mix::early), 10});
}

// A one-call lookup against its own system calls made alone.
void call_targets(const Figures &figures, std::vector<Target> &targets) {
    // Both names end in the same kind and input, so each ratio sets a lookup against the calls of
    // that same lookup. With no traced kinds there are no rows. A limit of 1.15 allows 15% on top
    // of the system calls.
    for (const std::string &kind : figures.traced_kinds)
        targets.push_back({"by " + kind + ", one call per lookup vs its system calls alone, " +
                               "hits (" + figures.traced_input + ")",
                           "target/call/" + kind + "/" + figures.traced_input,
                           "floor/calls/" + kind + "/" + figures.traced_input, 1.15});
}

// One call per lookup with zeroed states and the default sources, early
// hits, against the C libraries' scans of the same file.
void zeroed_default_targets(const Figures &figures, std::vector<Target> &targets) {
    // Each input gives three rows: port and name against glibc, and port against musl. Limits
    // below 1 ask for a lead, not a tie: at 0.8, a glibc time of 10 us allows at most 8 us.
    for (const std::string &in : figures.zeroed_defaults) {
        for (const char *kind : {"port", "name"})
            targets.push_back({std::string("by ") + kind +
                                   ", default sources, zeroed state, early hits vs glibc (" + in +
                                   ")",
                               std::string("zeroed/") + kind + "/" + in,
                               peer_benchmark_name(kind, "glibc", in.c_str(), Mix::early), 0.8});
        targets.push_back(
            {"by port, default sources, zeroed state, early hits vs musl (" + in + ")",
             "zeroed/port/" + in, peer_benchmark_name("port", "musl", in.c_str(), Mix::early),
             0.9});
    }
}

// Collects the targets in the order they will be printed. Nothing is measured or looked up here,
// so a target whose benchmarks were not run is still listed, and later counts as missed.
std::vector<Target> timed_targets(const Figures &figures) {
    std::vector<Target> targets;
    zeroed_default_targets(figures, targets);
    // A run of the default-source rows alone has no medians for the rest, and each of those
    // targets would be reported as missed.
    if (figures.only_defaults) return targets;
    auto peer = [](const char *kind, const char *impl, const char *input, Mix mix) {
        return peer_benchmark_name(kind, impl, input, mix);
    };
    // The early hits are the cheap keys, whose slots are found at once in
    // either layout.
    for (const char *input : {"etc", "nmap", "synthetic-6000"})
        for (Mix mix : {Mix::early, Mix::random})
            targets.push_back(
                {std::string("by port, kept open, ") + mix_name(mix) + " hits (" + input + ")",
                 peer("port", "keyed_open", input, mix), peer("port", "cdb_find", input, mix),
                 1.2});
    // Each list gives title, measured, baseline and limit. The default-sources row also names
    // floor/stat/etc as `plus`, so its baseline is the db_path call and one stat together. The
    // last row compares servdb with itself: ten times the entries may take up to twelve times as
    // long, which catches a build whose time grows much faster than its input.
    targets.insert(targets.end(),
                   {{"by port, kept open, random hits (synthetic-1000000)",
                     "target/keyed_open/1000000", "target/cdb_find/1000000", 1.0},
                    {"by port, text miss, one call (synthetic-6000)",
                     peer("port", "text_call", "synthetic-6000", Mix::miss),
                     "floor/open_read_count_close/synthetic-6000", 4},
                    {"by port, text miss, kept open (synthetic-6000)",
                     peer("port", "text_open", "synthetic-6000", Mix::miss),
                     "floor/read_count/synthetic-6000", 4},
                    {"by name, kept open, hits (synthetic-6000)",
                     peer("name", "keyed_open", "synthetic-6000", Mix::random),
                     peer("name", "cdb_find", "synthetic-6000", Mix::random), 2},
                    {"by name, text miss, one call (synthetic-6000)",
                     peer("name", "text_call", "synthetic-6000", Mix::miss),
                     "floor/open_read_count_close/synthetic-6000", 5},
                    {"default sources (with the stale check) vs db_path plus one stat, one call "
                     "(etc)",
                     "target/default_call/etc", "target/db_path_call/etc", 1.15, "floor/stat/etc"},
                    {"servdb port 22/tcp vs getent -s files services 22/tcp, whole process",
                     "process/servdb_port", "process/getent", 1.0},
                    {"servdb build vs cdb -c (synthetic-100000)", "build/servdb/100000",
                     "build/cdb_make/100000", 3},
                    {"servdb build: 1,000,000 vs 100,000 entries", "build/servdb/1000000",
                     "build/servdb/100000", 12}});
    call_targets(figures, targets);
    kept_open_targets(figures, targets);
    return targets;
}

// Prints each row as it is given and remembers the titles that failed. The table's heading must
// therefore be printed before the first call, and `missed` is complete only after the last row.
class TargetTable {
  public:
    void row(const std::string &title, const std::string &measured, const std::string &baseline,
             std::optional<double> ratio, double limit) {
        // An absent ratio fails, so a benchmark that was skipped cannot pass for a target met. A
        // ratio equal to the limit passes.
        bool pass = ratio && *ratio <= limit;
        std::printf("| %s | %s | %s | %s | <= %gx | %s |\n", title.c_str(), measured.c_str(),
                    baseline.c_str(), ratio ? ratio_text(*ratio).c_str() : "not run", limit,
                    pass ? "pass" : "FAIL");
        if (!pass) missed_.push_back(title);
    }
    // A figure given for what it shows, with no target.
    void reported(const std::string &title, const std::string &measured,
                  const std::string &baseline, double ratio) {
        std::printf("| %s | %s | %s | %s | - | - |\n", title.c_str(), measured.c_str(),
                    baseline.c_str(), ratio_text(ratio).c_str());
    }
    // For a value judged by itself, without a baseline. The comparison uses the unrounded value:
    // 2.004 against 2 prints as 2.00 and fails.
    void figure(const std::string &title, double value, double limit) {
        std::string text = format_figure(value);
        bool pass = value <= limit;
        std::printf("| %s | %s | - | - | <= %g | %s |\n", title.c_str(), text.c_str(), limit,
                    pass ? "pass" : "FAIL");
        if (!pass) missed_.push_back(title);
    }
    // For a caller that prints a row in a format of its own and only needs the failure recorded.
    void miss(const std::string &title) { missed_.push_back(title); }
    const std::vector<std::string> &missed() const { return missed_; }

  private:
    std::vector<std::string> missed_;
};

// servdb-probes' row of one kind of key.
struct ProbeRow {
    std::string keys;
    double slots = 0, reads = 0;
    unsigned long most_reads = 0;
};

// Reads the table servdb-probes printed to a file. A file that cannot be opened yields no rows, as
// an empty one does, and probe_rows reports that as a failure.
std::vector<ProbeRow> read_probes(const std::string &path) {
    std::vector<ProbeRow> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        // KEYS (words) LOOKUPS SLOTS READS MOST
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        // A usable line has at least one word of key name and the four figures after it; this also
        // keeps the indexes below in range.
        if (words.size() < 5) continue;
        ProbeRow row;
        // The key name has a varying number of words, so the figures are counted from the end. In
        // "port and protocol 900 1.40 2.00 2" there are seven words: the first three are joined as
        // the name, and the last three give slots, reads and most. The lookups, 900, are not kept.
        for (size_t i = 0; i + 4 < words.size(); ++i) row.keys += (i ? " " : "") + words[i];
        row.slots = std::stod(words[words.size() - 3]);
        row.reads = std::stod(words[words.size() - 2]);
        row.most_reads = std::stoul(words[words.size() - 1]);
        rows.push_back(row);
    }
    return rows;
}

// Slots per hit, and the most reads (pread) that one one-call hit makes, for
// each kind of key: a hit reads its slots and its record, and a record that
// refers to its entry elsewhere one read more; a port key's record holds
// its entry.
void probe_rows(TargetTable &table, const Figures &figures) {
    // Without probe output there is still one row, and it fails, so leaving the tool out does not
    // look like meeting its targets.
    if (figures.probe_figures.empty())
        table.row("slots per hit and reads per lookup", "-", "the probe-count tool", std::nullopt,
                  2.0);
    for (const std::string &spec : figures.probe_figures) {
        // A spec is NAME:PATH, split at the first colon: the path may hold further colons, the
        // name may not.
        size_t colon = spec.find(':');
        std::string name = spec.substr(0, colon), path = spec.substr(colon + 1);
        std::vector<ProbeRow> rows = read_probes(path);
        if (rows.empty()) table.row("reads per hit (" + name + ")", "-", path, std::nullopt, 2);
        for (const ProbeRow &row : rows) {
            // A match at position 0 is a test for the prefix. Lookups that miss have no target, so
            // their rows are passed over.
            if (row.keys.rfind("miss", 0) == 0) continue;
            // Covers both "port and protocol" and "port alone". These may make 2 reads; the other
            // kinds, the entry order included, may make 3.
            bool port = row.keys.rfind("port", 0) == 0;
            table.figure("slots per hit, " + row.keys + " (" + name + ")", row.slots, 2.0);
            // Only the maximum is judged. The average goes into the title, and so appears in the
            // list of missed targets as well.
            table.figure("most reads (pread) of a one-call hit, " + row.keys + " (" + name +
                             "; average " + format_figure(row.reads) + ")",
                         double(row.most_reads), port ? 2 : 3);
        }
    }
}

// A failure gives -1, which keeps a file that is not there apart from an empty one of 0 bytes.
long file_bytes(const std::string &path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? long(s.st_size) : -1;
}

// Bytes per entry of each database beside its text's.  The bound is set on
// the file whose entries have the most keys each: two aliases, a million
// entries.
void size_rows(TargetTable &table, const Figures &figures) {
    // `bounded` chooses between a verdict and a figure shown without one. Missing files and inputs
    // with no entries give a failed row in either case, and leaving early there keeps the entry
    // count from being a zero divisor.
    auto row = [&](const Input &in, bool bounded) {
        long db = file_bytes(in.db), text = file_bytes(in.text);
        if (db < 0 || text < 0 || in.entries == 0) {
            table.row("database bytes per entry (" + in.name + ")", "-", "text", std::nullopt, 8);
            return;
        }
        char measured[64], baseline[64];
        // The cells show bytes per entry, while the ratio divides the file sizes directly: the
        // entry count is the same on both sides and cancels out. With 1,000 entries, 60,000 bytes
        // against 20,000 show as 60.0 and 20.0 B/entry, a ratio of 3.
        std::snprintf(measured, sizeof measured, "%.1f B/entry", double(db) / double(in.entries));
        std::snprintf(baseline, sizeof baseline, "text: %.1f B/entry",
                      double(text) / double(in.entries));
        std::string title = "database bytes per entry vs text (" + in.name + ")";
        if (bounded)
            table.row(title, measured, baseline, double(db) / double(text), 8);
        else
            table.reported(title, measured, baseline, double(db) / double(text));
    };
    // The ordinary inputs are shown for comparison only; the limit of 8 applies to the inputs
    // listed for their size.
    for (const Input &in : figures.inputs) row(in, false);
    for (const Input &in : figures.sized_inputs) row(in, true);
}

// A kept-open state's memory after its first lookup: as a process's of
// the module, a few pages, whatever the database's size.
void kept_open_memory_rows(TargetTable &table, const Figures &figures) {
    for (const Input &in : figures.inputs) {
        // An input without a measurement leaves `kb` empty, which prints "not run" and counts as
        // missed.
        auto it = figures.kept_open_memory_kb.find(in.name);
        std::optional<double> kb;
        if (it != figures.kept_open_memory_kb.end()) kb = double(it->second);
        char measured[64];
        // The sign is printed because this is a change, not a total: 132 becomes "+132 KB". The
        // 0.0 only fills the buffer when there is no measurement, and that text is not shown.
        std::snprintf(measured, sizeof measured, "%+.0f KB", kb ? *kb : 0.0);
        bool pass = kb && *kb <= 256;
        std::printf("| resident memory grown by the first lookup of a kept-open state (%s) | %s | "
                    "- | - | <= +256 KB | %s |\n",
                    in.name.c_str(), kb ? measured : "not run", pass ? "pass" : "FAIL");
        // The row was printed here and not through the table, so the failure has to be handed over
        // for the final verdict to include it.
        if (!pass) table.miss("kept-open memory (" + in.name + ")");
    }
}

void memory_row(TargetTable &table, const Figures &figures) {
    // Without both peaks there is no row at all, and the target counts as neither met nor missed.
    if (figures.servdb_peak_kb <= 0 || figures.cdb_peak_kb <= 0) return;
    char measured[64], baseline[64];
    // The peaks are kept in KB, so dividing by 1024 gives MiB: 51200 prints as 50.0 MiB.
    std::snprintf(measured, sizeof measured, "%.1f MiB", double(figures.servdb_peak_kb) / 1024);
    std::snprintf(baseline, sizeof baseline, "cdb -c: %.1f MiB",
                  double(figures.cdb_peak_kb) / 1024);
    table.row("servdb build peak memory (synthetic-1000000)", measured, baseline,
              double(figures.servdb_peak_kb) / double(figures.cdb_peak_kb), 2);
}

} // namespace

// Medians are found by exact string, so the tables, the targets and the plot data all build their
// names here. Changing the order or the separator changes what they look for.
std::string peer_benchmark_name(const char *kind, const char *impl, const std::string &input,
                                Mix mix) {
    return std::string(kind) + "/" + impl + "/" + input + "/" + mix_name(mix);
}

void print_peer_tables(const Figures &figures, const Medians &medians) {
    print_peer_table(port_table, figures, medians);
    print_peer_table(name_table, figures, medians);
    print_floor_table(figures, medians);
}

// Writes tab-separated lines and replaces what the file held. If it cannot be opened, the function
// returns without a word, and the printed tables are not affected.
void write_plot_data(const Figures &figures, const Medians &medians, const std::string &path) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return;
    // Lines of one implementation stay together, in the order of the inputs. A combination without
    // a median gets no line, so a reader must not expect the same number of points for each.
    // Medians are in seconds and are scaled to nanoseconds.
    for (const char *impl : {"keyed_call", "keyed_open", "text_call", "text_open", "glibc", "musl"})
        for (const Input &in : figures.inputs)
            if (auto t =
                    median_of(medians, peer_benchmark_name("port", impl, in.name, Mix::random)))
                std::fprintf(out, "%s\t%zu\t%s\t%s\t%.3f\n", in.name.c_str(), in.entries,
                             in.family.c_str(), impl, *t * 1e9);
    std::fclose(out);
}

// The timed targets come first, then the memory, probe and size rows, all through one TargetTable,
// so that the result covers every row with a verdict.
bool print_target_table(const Figures &figures, const Medians &medians) {
    std::printf("\nTargets\n\n| scenario | measured | baseline | ratio | target | verdict |\n"
                "|---|---|---|---|---|---|\n");
    TargetTable table;
    for (const Target &t : timed_targets(figures)) {
        // Either median may be absent; the row is printed all the same.
        auto m = median_of(medians, t.measured), b = median_of(medians, t.baseline);
        std::string baseline = t.baseline;
        if (!t.plus.empty()) {
            auto p = median_of(medians, t.plus);
            baseline += " + " + t.plus;
            // A sum needs both parts: if the second baseline was not run, the first alone would
            // make the ratio look worse than it is. With 1.5 us and 0.5 us the baseline is 2.0 us,
            // and a measured 2.2 us gives 1.10x.
            b = b && p ? std::optional<double>(*b + *p) : std::nullopt;
        }
        // Stays empty unless both sides are known, which the table prints as "not run" and counts
        // as a failure.
        std::optional<double> ratio;
        if (m && b) ratio = *m / *b;
        table.row(t.title, m ? human_time(*m) : "-",
                  b ? baseline + ": " + human_time(*b) : baseline, ratio, t.limit);
    }
    // These rows rest on figures gathered outside the benchmarks, and several of them fail when
    // theirs is absent, so a run of the default-source rows alone leaves them out.
    if (!figures.only_defaults) {
        kept_open_memory_rows(table, figures);
        memory_row(table, figures);
        probe_rows(table, figures);
        size_rows(table, figures);
    }
    if (table.missed().empty()) {
        std::printf("\nEvery target is met.\n");
        return true;
    }
    std::printf("\nTargets missed:\n");
    for (const std::string &title : table.missed()) std::printf("- %s\n", title.c_str());
    return false;
}

} // namespace bench
