// SPDX-License-Identifier: MIT
// Other programs run by the benchmarks: commands timed as whole processes,
// and the peer driver, which times the C library's lookups itself.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Runs a command to its end, its output discarded; false unless it exits 0.
bool run_command(const std::vector<std::string> &args);

struct PeerRun {
    bool ran = false;
    std::string why; // when it did not run
    unsigned long lookups = 0, hits = 0;
    double seconds = 0;
};

// Runs the peer driver on a services file and a queries file for at least
// `seconds`.
PeerRun run_peer(const std::string &driver, const std::string &services, const std::string &queries,
                 double seconds);

} // namespace bench
