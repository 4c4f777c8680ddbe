// The console report of Google Benchmark, followed by one summary line per
// benchmark with its "ratio" counter beside the target it is held to.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace kxbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Tabular, without colour: the report is read in logs as often as on a
    // terminal.
    RatioReporter(const char* comparison, double target)
        : ConsoleReporter(OO_Tabular), comparison_(comparison), target_(target) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto ratio = run.counters.find("ratio");
            if (!run.error_occurred && ratio != run.counters.end())
                ratios_.push_back({run.run_name.function_name, ratio->second.value});
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, ratio] : ratios_) {
            char line[256];
            std::snprintf(line, sizeof line, "%s %s: %.3f (target <= %.2f: %s)\n", comparison_, name.c_str(), ratio,
                          target_, ratio <= target_ ? "met" : "MISSED");
            GetOutputStream() << line;
        }
    }

private:
    struct Entry {
        std::string name;
        double ratio;
    };
    const char* comparison_;
    double target_;
    std::vector<Entry> ratios_;
};

inline int run_benchmarks(int argc, char** argv, const char* comparison, double target) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter(comparison, target);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kxbench
