// All seven profiles side by side with libjpeg-turbo in one run, and a
// closing table of megapixels a second and the ratio for each codec.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace glimpy::p640x360 { void RegisterBenchmarks(); }
namespace glimpy::p640x480 { void RegisterBenchmarks(); }
namespace glimpy::p1280x720 { void RegisterBenchmarks(); }
namespace glimpy::p960x544 { void RegisterBenchmarks(); }
namespace glimpy::p352x288 { void RegisterBenchmarks(); }
namespace glimpy::p800x448 { void RegisterBenchmarks(); }
namespace glimpy::p320x240 { void RegisterBenchmarks(); }

namespace {

const char* const kProfiles[] = {"640x360", "640x480", "1280x720", "960x544",
                                 "352x288", "800x448", "320x240"};

// The console report as usual; beside it the best CPU time of every codec
// run by name (over the repetitions, when they are asked for), which the
// closing table turns into megapixels a second: the best of several runs
// stands up best to other work on the machine.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            auto ours = r.counters.find("ours_MP/s"), theirs = r.counters.find("turbo_MP/s");
            if (ours != r.counters.end() && theirs != r.counters.end()) {
                std::string name = r.run_name.function_name;
                paired_[name].first = std::max(paired_[name].first, ours->second.value);
                paired_[name].second = std::max(paired_[name].second, theirs->second.value);
                continue;
            }
            if (r.counters.find("MP/s") == r.counters.end()) continue;
            double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            std::string name = r.run_name.function_name;
            auto it = best_.find(name);
            if (it == best_.end() || seconds < it->second) best_[name] = seconds;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!paired_.empty()) {
            std::printf("\nIn turns (paired_*: the fastest round of each codec)\n");
            std::printf("%-9s | %8s %8s %6s | %8s %8s %6s\n", "profile", "decode", "turbo", "ratio", "encode",
                        "turbo", "ratio");
            for (const char* p : kProfiles) {
                std::string tag = std::string("/") + p;
                auto d = paired_["paired_decode" + tag], e = paired_["paired_encode" + tag];
                if (d.first == 0 && e.first == 0) continue;
                std::printf("%-9s | %8.1f %8.1f %6.2f | %8.1f %8.1f %6.2f\n", p, d.first, d.second,
                            d.second > 0 ? d.first / d.second : 0.0, e.first, e.second,
                            e.second > 0 ? e.first / e.second : 0.0);
            }
        }
        bool any = false;
        for (const char* p : kProfiles) any |= Rate(std::string("decode_glimpy/") + p, 1) > 0 ||
                                               Rate(std::string("encode_glimpy/") + p, 1) > 0;
        if (!any) return;
        std::printf("\n%-9s | %8s %8s %6s | %8s %8s %6s | %8s\n", "profile", "decode", "turbo",
                    "ratio", "encode", "turbo", "ratio", "turbo-fast");
        std::printf("%-9s | %8s %8s %6s | %8s %8s %6s | %8s\n", "", "MP/s", "MP/s", "", "MP/s",
                    "MP/s", "", "MP/s");
        for (const char* p : kProfiles) {
            std::string tag = std::string("/") + p;
            int w = 0, h = 0;
            std::sscanf(p, "%dx%d", &w, &h);
            double mp = double(w) * h / 1e6;
            double d = Rate("decode_glimpy" + tag, mp), td = Rate("decode_turbo_default" + tag, mp);
            double e = Rate("encode_glimpy" + tag, mp), te = Rate("encode_turbo_444_q90" + tag, mp);
            double tf = Rate("decode_turbo_fast" + tag, mp);
            if (d == 0 && e == 0) continue;
            std::printf("%-9s | %8.1f %8.1f %6.2f | %8.1f %8.1f %6.2f | %8.1f\n", p, d, td,
                        td > 0 ? d / td : 0.0, e, te, te > 0 ? e / te : 0.0, tf);
        }
    }

  private:
    double Rate(const std::string& name, double megapixels) const {
        auto it = best_.find(name);
        return it == best_.end() || it->second <= 0 ? 0.0 : megapixels / it->second;
    }
    std::map<std::string, double> best_;  // seconds a picture
    std::map<std::string, std::pair<double, double>> paired_;  // MP/s, ours and libjpeg-turbo's
};

}  // namespace

int main(int argc, char** argv) {
    glimpy::p640x360::RegisterBenchmarks();
    glimpy::p640x480::RegisterBenchmarks();
    glimpy::p1280x720::RegisterBenchmarks();
    glimpy::p960x544::RegisterBenchmarks();
    glimpy::p352x288::RegisterBenchmarks();
    glimpy::p800x448::RegisterBenchmarks();
    glimpy::p320x240::RegisterBenchmarks();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
