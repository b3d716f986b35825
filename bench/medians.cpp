// SPDX-License-Identifier: MIT
#include "medians.h"

#include <cstdio>

namespace bench {

// The base class prints first, then the medians are picked out. Single runs of a repeated
// benchmark are skipped. Dividing by the unit's multiplier gives seconds: 250 ns / 1e9 = 2.5e-7.
void MedianReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    // A benchmark of one repetition has no aggregates: its run is its median.
    for (const Run &run : runs)
        if (!run.error_occurred &&
            (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median"
                                               : run.repetitions == 1))
            medians[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// The unit is chosen before rounding, so 0.000999999 s prints as "1000.00 us". Milliseconds are
// the largest unit: 2 s prints as "2000.00 ms".
std::string human_time(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    return text;
}

} // namespace bench
