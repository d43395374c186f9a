#include <benchmark/benchmark.h>

namespace glimpy::p320x240 { void RegisterBenchmarks(); }
namespace glimpy::p640x360 { void RegisterBenchmarks(); }
namespace glimpy::p1280x720 { void RegisterBenchmarks(); }

int main(int argc, char** argv) {
    glimpy::p320x240::RegisterBenchmarks();
    glimpy::p640x360::RegisterBenchmarks();
    glimpy::p1280x720::RegisterBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
