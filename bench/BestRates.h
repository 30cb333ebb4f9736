// A console reporter that keeps each benchmark's best rate
// (items_per_second), so that a bench can print its ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace qel::bench {

class CBestRateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the best counts: other work on the machine only
        // ever slows a run down.
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) {
                double& best = rates[r.run_name.str()];
                best = std::max(best, it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Best rate by benchmark name; 0 for one that did not run.
    double Rate(const std::string& name) const {
        const auto it = rates.find(name);
        return it == rates.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> rates;
};

}  // namespace qel::bench
