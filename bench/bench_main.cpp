// All seven profiles side by side with libjpeg-turbo in one run. The run
// ends with one table of the paired_* benchmarks: megapixels a second of
// each codec and this program's ratio to libjpeg-turbo, per profile and
// case, then the lowest ratios and the machine's load.
#include <benchmark/benchmark.h>
#include <jconfig.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace glimpy::p640x360 {
// Each profile is built in its own namespace, so the seven functions share a name without
// clashing. A further profile needs a declaration here, a call in main and an entry in kProfiles;
// without the last its benchmarks run but its rows stay out of the table.
void RegisterBenchmarks();
}
namespace glimpy::p640x480 {
void RegisterBenchmarks();
}
namespace glimpy::p1280x720 {
void RegisterBenchmarks();
}
namespace glimpy::p960x544 {
void RegisterBenchmarks();
}
namespace glimpy::p352x288 {
void RegisterBenchmarks();
}
namespace glimpy::p800x448 {
void RegisterBenchmarks();
}
namespace glimpy::p320x240 {
void RegisterBenchmarks();
}

namespace {

#define GLIMPY_TEXT(x) #x
// The second macro lets the argument expand before # turns it into text. GLIMPY_TEXT applied
// directly would print the name LIBJPEG_TURBO_VERSION instead of its value.
#define GLIMPY_VERSION_TEXT(x) GLIMPY_TEXT(x)

// These texts and the two lists below are joined into lookup keys such as
// "paired_decode/640x360/q50". They must match the registered names letter for letter, as a key
// that isn't found just drops its row. Their order is the order of the rows.
const char* const kProfiles[] = {"640x360", "640x480", "1280x720", "960x544",
                                 "352x288", "800x448", "320x240"};
const char* const kDecodeCases[] = {"q50", "q75", "q90", "q98", "q75rst"};
const char* const kEncodeSets[] = {"photos", "details"};

// The console report as usual; beside it the counters of every paired
// benchmark by name, the best over repetitions when they are asked for.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Aggregates over repetitions (mean, median, deviation) arrive as runs too and would
            // mix with the measured ones.
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            // This counter marks a paired benchmark; runs without it are printed but not kept.
            if (r.counters.find("ours_MP/s") == r.counters.end()) continue;
            // The function name leaves out suffixes such as the repetition count, so all
            // repetitions meet in one entry.
            std::map<std::string, double>& kept = paired_[r.run_name.function_name];
            for (const auto& [name, counter] : r.counters) {
                // Rates: the best of the repetitions; the rest are the same in each.
                bool rate = name.find("MP/s") != std::string::npos;
                // A new entry starts at 0, so the first rate wins. Each counter takes its own
                // maximum: the two sides of a ratio may come from different repetitions.
                kept[name] = rate ? std::max(kept[name], counter.value) : counter.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // With a filter that selects no paired benchmark there is nothing to tabulate.
        if (paired_.empty()) return;
        Lowest decodeDefault, decodeFast, encode;
        std::printf(
            "\nGLIMPY beside libjpeg-turbo %s (MP/s: megapixels a second, the fastest round of "
            "each;\n"
            "ratio: GLIMPY's rate over libjpeg-turbo's)\n\n",
            GLIMPY_VERSION_TEXT(LIBJPEG_TURBO_VERSION));
        std::printf("decode    %-7s | %7s | %7s %6s | %7s %6s\n", "", "GLIMPY", "default", "ratio",
                    "fast", "ratio");
        for (const char* p : kProfiles)
            for (const char* c : kDecodeCases) {
                const auto* d = Find(std::string("paired_decode/") + p + "/" + c);
                if (!d) continue;
                double ours = Get(*d, "ours_MP/s"), def = Get(*d, "turbo_MP/s"),
                       fast = Get(*d, "turbofast_MP/s");
                std::string where = std::string(p) + " " + c;
                // A ratio above 1 means GLIMPY is faster: 300 against 200 MP/s gives 1.50.
                decodeDefault.Add(ours / def, where);
                decodeFast.Add(ours / fast, where);
                std::printf("%-9s %-7s | %7.1f | %7.1f %6.2f | %7.1f %6.2f\n", p, c, ours, def,
                            ours / def, fast, ours / fast);
            }
        bool anyEncode = false;
        for (const char* p : kProfiles)
            for (const char* s : kEncodeSets) {
                const auto* e = Find(std::string("paired_encode/") + p + "/" + s);
                if (!e) continue;
                // The two heading lines wait for the first row found, so a run of decode
                // benchmarks alone prints no empty encode table.
                if (!anyEncode) {
                    std::printf("\nencode    %-7s | %7s | %7s %6s | %7s %7s %7s %6s\n", "",
                                "GLIMPY", "turbo", "ratio", "kB", "turbo", "size", "turbo");
                    std::printf("4:4:4     %-7s | %7s | %7s %6s | %7s %7s %7s %6s\n", "", "", "",
                                "", "GLIMPY", "kB", "off%", "q");
                    anyEncode = true;
                }
                double ours = Get(*e, "ours_MP/s"), theirs = Get(*e, "turbo_MP/s");
                encode.Add(ours / theirs, std::string(p) + " " + s);
                std::printf("%-9s %-7s | %7.1f | %7.1f %6.2f | %7.1f %7.1f %7.2f %6.1f\n", p, s,
                            ours, theirs, ours / theirs, Get(*e, "ours_kB"), Get(*e, "turbo_kB"),
                            Get(*e, "size_off_%"), Get(*e, "turbo_q"));
            }
        std::printf("\n");
        decodeDefault.Print("decode / libjpeg-turbo default");
        decodeFast.Print("decode / libjpeg-turbo fast");
        encode.Print("encode / TurboJPEG at the same size");
        double load[3] = {0, 0, 0};
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            // A short read marks the first figure with -1; a file that can't be opened leaves all
            // three at 0.
            if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
            std::fclose(f);
        }
        cpu_set_t cpus;
        // Counts the cores this process is allowed on, which taskset can make fewer than the
        // machine has; 0 means the call failed.
        int pinned = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        std::printf("load average at the end %.2f %.2f %.2f; the run may use %d core%s\n", load[0],
                    load[1], load[2], pinned, pinned == 1 ? "" : "s");
    }

  private:
    using Counters = std::map<std::string, double>;
    // Keeps the smallest ratio with its place, and the sum of logarithms for the geometric mean.
    // Ratios 2.0 and 0.5 have logarithms that cancel, giving 1.00, where the plain average would
    // claim 1.25.
    struct Lowest {
        double low = 1e9, logSum = 0;
        int n = 0;
        std::string where;
        void Add(double ratio, const std::string& at) {
            // Written as a negation so that NaN is turned away as well; a zero would make the
            // logarithm infinite.
            if (!(ratio > 0)) return;
            if (ratio < low) low = ratio, where = at;
            logSum += std::log(ratio);
            ++n;
        }
        void Print(const char* what) const {
            if (n)
                std::printf("%-36s lowest %.2f (%s), geometric mean %.2f\n", what, low,
                            where.c_str(), std::exp(logSum / n));
        }
    };
    const Counters* Find(const std::string& name) const {
        auto it = paired_.find(name);
        return it == paired_.end() ? nullptr : &it->second;
    }
    // A counter that is absent reads as 0, the same as one measured as 0.
    static double Get(const Counters& c, const char* name) {
        auto it = c.find(name);
        return it == c.end() ? 0.0 : it->second;
    }
    std::map<std::string, Counters> paired_;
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
    // Takes the library's own flags out of argc and argv. The benchmarks must be registered before
    // RunSpecifiedBenchmarks, which applies the name filter and calls the reporter's Finalize at
    // its end.
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
