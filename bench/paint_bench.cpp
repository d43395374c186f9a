// The client window's paint of every profile, at half and at full size:
// the bitmap transfer (GpiSetBitmapBits) and the blit (GpiBitBlt) onto a
// window-sized 32-bit image, per paint, in the forms side by side: as the
// paint was before its fast forms (a 24-bit bitmap, a new image and a 64-bit
// division per pel on every paint), the layer's plain forms, its fast forms
// without AVX2, and with AVX2 the bitmap held in 32-bit pels (converted at
// the transfer), held in its 24-bit scan lines (copied at the transfer,
// converted at the blit, only the pels shown), and held as the layer holds
// it, in the form its blits take. The pictures change from paint to paint
// as the hand-over's three do. Each form runs with warm caches and with
// cold ones: in the viewer the picture was written on another core and the
// bitmap was last touched a frame ago, so before each paint of the cold
// runs the caches are filled with other bytes. A closing table gives
// milliseconds a paint (best CPU time over the repetitions) and how many
// times faster the layer's form is than the paint before it and than the
// bitmap held in 32-bit pels.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/best_reporter.h"
#include "platform/pm_paint.h"
#include "platform/pm_pels.h"
#include "profile/profile_table.h"

namespace {

using namespace platform;

enum class Form { Before, Plain, FastScalar, Pels, Bits, Layer };
constexpr int kForms = 6;
const char* const kFormNames[kForms] = {"before", "plain", "fast_scalar", "pels", "bits", "fast"};

struct Scene {
    int w, h;
    bool full;
    std::vector<std::vector<uint8_t>> pictures;  // bottom-up blue-green-red
    QImage window;                               // the client area: one row taller than the picture
    POINTL points[4];
};

Scene MakeScene(int w, int h, bool full) {
    Scene s{w, h, full, {}, {}, {}};
    std::mt19937 rng(uint32_t(w * h));
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> p(size_t(w) * h * 3);
        for (auto& b : p) b = uint8_t(rng());
        s.pictures.push_back(std::move(p));
    }
    const int tw = full ? w : w / 2, th = full ? h : h / 2;
    s.window = QImage(tw, th + 1, QImage::Format_RGB32);
    s.window.fill(Qt::black);
    s.points[0] = {0, 0};
    s.points[1] = {tw, th};
    s.points[2] = {0, 0};
    s.points[3] = {w, h};
    return s;
}

// Reads bytes enough to displace every cache line the paint used.
void EmptyCaches() {
    static std::vector<uint8_t> other(size_t(96) << 20, 1);
    uint32_t sum = 0;
    for (size_t i = 0; i < other.size(); i += 64) sum += other[i];
    benchmark::DoNotOptimize(sum);
}

// The paint as it was: the scan lines copied into a 24-bit bitmap, then a
// new 32-bit image filled pel by pel, each source pel found with a 64-bit
// multiply and divide, and drawn.
void PaintBefore(QImage* bitmap, const uint8_t* bits, const POINTL* pts, QPainter* painter,
                 int height) {
    const int w = bitmap->width(), h = bitmap->height();
    for (int s = 0; s < h; ++s)
        std::memcpy(bitmap->scanLine(h - 1 - s), bits + size_t(s) * w * 3, size_t(w) * 3);
    const int tw = pts[1].x - pts[0].x, th = pts[1].y - pts[0].y;
    const int sw = pts[3].x - pts[2].x, sh = pts[3].y - pts[2].y;
    QImage out(tw, th, QImage::Format_RGB32);
    for (int y = 0; y < th; ++y) {
        int sy = pts[2].y + int(int64_t(y) * sh / th);
        const uint8_t* sline = bitmap->constScanLine(std::clamp(h - 1 - sy, 0, h - 1));
        auto* dline = reinterpret_cast<uint32_t*>(out.scanLine(th - 1 - y));
        for (int x = 0; x < tw; ++x) {
            int sx = std::clamp(pts[2].x + int(int64_t(x) * sw / tw), 0, w - 1);
            dline[x] = pels::Pel(sline + 3 * sx);
        }
    }
    painter->drawImage(QPoint(pts[0].x, height - pts[0].y - th), out);
}

void Paint(benchmark::State& state, int w, int h, bool full, Form form, bool cold) {
    Scene s = MakeScene(w, h, full);
    QImage before(w, h, QImage::Format_BGR888);
    using Keep = pm::Bitmap::Keep;
    pm::Bitmap bitmap(w, h,
                      form == Form::Pels   ? Keep::Pels
                      : form == Form::Bits ? Keep::Bits
                                           : Keep::AsBlitsTake);
    pels::SetFastForms(form != Form::Before && form != Form::Plain);
    pels::SetVectorForms(form != Form::FastScalar);
    QPainter painter(&s.window);
    size_t i = 0;
    for (auto _ : state) {
        const uint8_t* bits = s.pictures[i++ % s.pictures.size()].data();
        if (cold) {
            state.PauseTiming();
            EmptyCaches();
            state.ResumeTiming();
        }
        if (form == Form::Before) {
            PaintBefore(&before, bits, s.points, &painter, s.window.height());
        } else {
            pm::TransferScanLines(&bitmap, 0, h, bits, w);
            pm::BlitBitmap(&painter, s.window.height(), &bitmap, s.points);
        }
    }
    painter.end();
    benchmark::DoNotOptimize(s.window.constBits()[0]);
    pels::SetFastForms(true);
    pels::SetVectorForms(true);
}

std::string Name(Form form, bool full, bool cold, const char* tag) {
    return std::string("paint_") + kFormNames[int(form)] + (full ? "/full/" : "/half/") +
           (cold ? "cold/" : "warm/") + tag;
}

// Milliseconds a paint, the forms side by side.
class TableReporter : public BestReporter {
    void Table() const override {
        for (bool cold : {false, true}) {
            std::printf("\nms a paint, caches %s | %-4s %7s %7s %7s %7s %7s %7s | %7s %7s\n",
                        cold ? "cold" : "warm", "size", "before", "plain", "fast", "32-bit",
                        "24-bit", "layer", "/before", "/32-bit");
            std::printf("(best CPU time)  %8s | %-4s %7s %7s %7s %7s %7s %7s |\n", "", "", "", "",
                        "scalar", "+AVX2", "+AVX2", "+AVX2");
            for (const auto& row : glimpy::kProfileRows)
                for (bool full : {false, true}) {
                    double t[kForms];
                    bool any = false;
                    for (int f = 0; f < kForms; ++f) {
                        t[f] = Best(Name(Form(f), full, cold, row.tag));
                        any = any || t[f] > 0;
                    }
                    if (!any) continue;
                    const double layer = t[int(Form::Layer)];
                    std::printf("%-25s | %-4s", row.tag, full ? "full" : "half");
                    for (double v : t) std::printf(" %7.3f", v);
                    std::printf(" | %6.1fx %6.2fx\n", layer > 0 ? t[0] / layer : 0.0,
                                layer > 0 ? t[int(Form::Pels)] / layer : 0.0);
                }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (bool cold : {false, true})
        for (const auto& row : glimpy::kProfileRows)
            for (bool full : {false, true})
                for (int f = 0; f < kForms; ++f) {
                    auto* b =
                        benchmark::RegisterBenchmark(Name(Form(f), full, cold, row.tag).c_str(),
                                                     Paint, row.W, row.H, full, Form(f), cold);
                    b->Unit(benchmark::kMillisecond);
                    // Emptying the caches takes longer than a paint: fewer rounds.
                    if (cold) b->Iterations(30);
                }
    TableReporter reporter;
    return RunBenchmarks(argc, argv, &reporter);
}
