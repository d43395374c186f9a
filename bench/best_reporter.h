// The console report as usual, keeping for every benchmark name its best
// (least) figure over the repetitions, from which a benchmark program
// prints its closing table: the best of several runs stands up best to
// other work on the machine.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class BestReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            double v = Figure(r);
            auto it = best_.find(r.run_name.function_name);
            if (it == best_.end() || v < it->second) best_[r.run_name.function_name] = v;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        Table();
    }

  protected:
    // The figure kept of a run: by default its CPU time in milliseconds.
    virtual double Figure(const Run& r) const {
        return r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
    }
    virtual void Table() const = 0;
    // 0 for a benchmark that did not run.
    double Best(const std::string& name) const {
        auto it = best_.find(name);
        return it == best_.end() ? 0.0 : it->second;
    }

  private:
    std::map<std::string, double> best_;
};

// Runs the registered benchmarks the command line selects with `reporter`.
inline int RunBenchmarks(int argc, char** argv, BestReporter* reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}
