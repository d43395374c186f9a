// The camera driver's frame normaliser at 640x360 and 1280x720, in one run
// beside libjpeg-turbo: CPU per frame of each conversion and of the frames
// that need only a cut or an APP0, beside one libjpeg-turbo decode of the
// 4:2:0 frame and the program's own decode of a camera frame. The closing
// table gives each figure, its ratio to the libjpeg-turbo decode, and the
// share it adds to a stream's cost: the normaliser's time over that of the
// program's decode, which every frame of a stream has already, and the
// core it takes at 15 frames a second.
#include <benchmark/benchmark.h>
#include <jconfig.h>

#include <cstdio>
#include <string>

#include "bench/best_reporter.h"

namespace glimpy::p640x360 {
void RegisterNormaliserBenchmarks();
}
namespace glimpy::p1280x720 {
void RegisterNormaliserBenchmarks();
}

namespace {

#define GLIMPY_TEXT(x) #x
#define GLIMPY_VERSION_TEXT(x) GLIMPY_TEXT(x)

class NormaliserTable : public BestReporter {
    void Table() const override {
        std::printf(
            "\nThe frame normaliser beside libjpeg-turbo %s (CPU ms per frame, the best "
            "of the repetitions)\n\n",
            GLIMPY_VERSION_TEXT(LIBJPEG_TURBO_VERSION));
        std::printf("%-9s %-20s %8s %10s %12s %11s\n", "profile", "frames", "ms", "/ turbo",
                    "/ decode", "core at 15");
        for (const char* p : {"640x360", "1280x720"}) {
            const double turbo = Best(std::string("libjpeg_turbo_decode_420/") + p);
            const double ours = Best(std::string("program_decode/") + p);
            for (const char* c :
                 {"convert_420", "convert_444", "convert_own_tables", "convert_progressive",
                  "cut_padding", "give_app0", "walk_as_sent"}) {
                const double ms = Best(std::string("normalise_") + c + "/" + p);
                if (ms <= 0) continue;
                std::printf("%-9s %-20s %8.3f %10.2f %11.1f%% %10.2f%%\n", p, c, ms,
                            turbo > 0 ? ms / turbo : 0, ours > 0 ? 100 * ms / ours : 0,
                            100 * ms * 15 / 1000);
            }
            std::printf("%-9s %-20s %8.3f\n", p, "libjpeg-turbo decode", turbo);
            std::printf("%-9s %-20s %8.3f\n\n", p, "program's decode", ours);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    glimpy::p640x360::RegisterNormaliserBenchmarks();
    glimpy::p1280x720::RegisterNormaliserBenchmarks();
    benchmark::Initialize(&argc, argv);
    NormaliserTable reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
