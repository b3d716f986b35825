// SPDX-License-Identifier: MIT
// The medians of a benchmark run, as the tables of every benchmark program
// of servdb take them, and how they print a time.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

using Medians = std::map<std::string, double>;

// Keeps the median of the repetitions of every benchmark, in seconds.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;
    Medians medians;
    void ReportRuns(const std::vector<Run> &runs) override;
};

// "12.3 ns", "4.56 us" or "7.89 ms".
std::string human_time(double seconds);

} // namespace bench
