// All seven profiles side by side with libjpeg-turbo in one run, and a
// closing table of megapixels a second and the ratio for each codec.
#include <benchmark/benchmark.h>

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

// The console report as usual; beside it the MP/s counter of every codec
// run, by name (the median when repetitions are asked for).
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            auto mp = r.counters.find("MP/s");
            if (mp == r.counters.end()) continue;
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            std::string name = r.run_name.function_name;
            if (median || !medians_.count(name)) rates_[name] = mp->second.value;
            if (median) medians_[name] = true;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-9s | %8s %8s %6s | %8s %8s %6s | %8s\n", "profile", "decode", "turbo",
                    "ratio", "encode", "turbo", "ratio", "turbo-fast");
        std::printf("%-9s | %8s %8s %6s | %8s %8s %6s | %8s\n", "", "MP/s", "MP/s", "", "MP/s",
                    "MP/s", "", "MP/s");
        for (const char* p : kProfiles) {
            std::string tag = std::string("/") + p;
            double d = Rate("decode_glimpy" + tag), td = Rate("decode_turbo_default" + tag);
            double e = Rate("encode_glimpy" + tag), te = Rate("encode_turbo_444_q90" + tag);
            double tf = Rate("decode_turbo_fast" + tag);
            if (d == 0 && e == 0) continue;
            std::printf("%-9s | %8.1f %8.1f %6.2f | %8.1f %8.1f %6.2f | %8.1f\n", p, d, td,
                        td > 0 ? d / td : 0.0, e, te, te > 0 ? e / te : 0.0, tf);
        }
    }

  private:
    double Rate(const std::string& name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? 0.0 : it->second / 1e6;
    }
    std::map<std::string, double> rates_;
    std::map<std::string, bool> medians_;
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
