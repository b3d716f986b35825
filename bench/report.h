// SPDX-License-Identifier: MIT
// The tables bench/run prints and the figures of the picture, from the
// medians of the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "inputs.h"
#include "medians.h"

namespace bench {

// What the tables need besides the medians.
struct Figures {
    std::vector<Input> inputs;
    long servdb_peak_kb = 0, cdb_peak_kb = 0;
    std::vector<std::string> probe_figures;          // NAME:SLOTS:PORT_READS:READS
    std::map<std::string, long> kept_open_memory_kb; // input -> growth at the first lookup
    std::vector<std::string> zeroed_defaults;        // inputs timed with zeroed states
    bool only_defaults = false;                      // those rows alone
    std::vector<Input> sized_inputs;                 // for the size of their database alone
    std::string traced_input;
    std::vector<std::string> traced_kinds; // "port", "name"
};

// KIND/IMPL/INPUT/MIX: "port/keyed_open/nmap/random".
std::string peer_benchmark_name(const char *kind, const char *impl, const std::string &input,
                                Mix mix);

void print_peer_tables(const Figures &figures, const Medians &medians);

// One line a point: input, entries, family (real, synthetic, dense),
// implementation,
// nanoseconds per random hit by port.
void write_plot_data(const Figures &figures, const Medians &medians, const std::string &path);

// Prints the targets with their verdicts and names each one missed; true
// when all are met.
bool print_target_table(const Figures &figures, const Medians &medians);

} // namespace bench
