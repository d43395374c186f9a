// The window layer's bitmaps through GpiSetBitmapBits and GpiBitBlt's work:
// a bitmap kept in 32-bit pels, in its 24-bit scan lines, or as its blits
// take it (switching between the two as stretched and unscaled blits
// alternate, the last stretch brought up to date by the transfers) paints
// the plain forms' pels after every step of a run of transfers (every scan
// line, some, short and long lines) and blits (half, full, odd, offset,
// enlarged, past the edges).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/pm_paint.h"
#include "platform/pm_pels.h"

namespace {

using namespace platform;
using Keep = pm::Bitmap::Keep;

struct Step {
    const char* what;
    LONG firstScan, scans;
    int cx;              // pels a transferred line
    int x0, y0, x1, y1;  // source rectangle, from the lower left
    int tw, th;          // target size, drawn at (3, 2)
};

constexpr int kWindowW = 220, kWindowH = 130;

// The window after each step, painted through one bitmap.
std::vector<QImage> PaintSteps(int w, int h, Keep keep, const std::vector<Step>& steps) {
    pm::Bitmap bitmap(w, h, keep);
    QImage window(kWindowW, kWindowH, QImage::Format_RGB32);
    std::mt19937 rng(unsigned(w * 31 + h));
    std::vector<QImage> shots;
    for (const Step& s : steps) {
        std::vector<uint8_t> bits(size_t(s.cx) * 3 * size_t(s.scans));
        for (auto& b : bits) b = uint8_t(rng());
        // The lines that fall inside the bitmap are transferred.
        const LONG inside =
            std::min<LONG>(s.firstScan + s.scans, h) - std::max<LONG>(s.firstScan, 0);
        EXPECT_EQ(pm::TransferScanLines(&bitmap, s.firstScan, s.scans, bits.data(), s.cx), inside);
        std::fill(bits.begin(), bits.end(), 0);  // copied at the call
        window.fill(0xFF405060u);
        QPainter painter(&window);
        const POINTL pts[4] = {{3, 2}, {3 + s.tw, 2 + s.th}, {s.x0, s.y0}, {s.x1, s.y1}};
        pm::BlitBitmap(&painter, kWindowH, &bitmap, pts);
        painter.end();
        shots.push_back(window);
    }
    return shots;
}

TEST(Paint, EveryBitmapFormPaintsThePlainFormsPels) {
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{96, 54}, Size{91, 51}}) {
        const int w = size.w, h = size.h, hw = w / 2, hh = h / 2;
        const std::vector<Step> steps = {
            {"half size", 0, h, w, 0, 0, w, h, hw, hh},
            {"half size again: the stretch follows the transfer", 0, h, w, 0, 0, w, h, hw, hh},
            {"some scan lines", 10, 12, w, 0, 0, w, h, hw, hh},
            {"short lines", 0, h, w - 5, 0, 0, w, h, hw, hh},
            {"long lines", 0, h, w + 7, 0, 0, w, h, hw, hh},
            {"full size", 0, h, w, 0, 0, w, h, w, h},
            {"some scan lines at full size", 3, 5, w, 0, 0, w, h, w, h},
            {"part of the bitmap unscaled", 0, h, w, 5, 4, w - 6, h - 3, w - 11, h - 7},
            {"half size after full size", 0, h, w, 0, 0, w, h, hw, hh},
            {"half size, odd target", 0, h, w, 0, 0, 2 * (hw - 1) + 1, h, hw - 1, hh},
            {"offset halving", 0, h, w, 4, 6, 4 + 2 * 30, 6 + 2 * 16, 30, 16},
            {"three to one", 0, h, w, 0, 0, w, h, w / 3, h / 3},
            {"lines reaching past the top", h - 4, 9, w, 0, 0, w, h, hw, hh},
            {"lines beginning below the bitmap", -3, 8, w, 0, 0, w, h, hw, hh},
            {"enlarged", 0, h, w, 0, 0, w, h, 2 * w + 3, 2 * h - 1},
            {"past the right and top edges", 0, h, w, w / 2, h / 2, w + 20, h + 10, 40, 20},
            {"left of and below the bitmap", 0, h, w, -10, -8, 30, 22, 20, 15},
        };
        pels::SetFastForms(false);
        const std::vector<QImage> plain = PaintSteps(w, h, Keep::Pels, steps);
        for (bool vectors : {true, false})
            for (Keep keep : {Keep::AsBlitsTake, Keep::Bits, Keep::Pels}) {
                pels::SetFastForms(true);
                pels::SetVectorForms(vectors);
                const std::vector<QImage> fast = PaintSteps(w, h, keep, steps);
                for (size_t i = 0; i < steps.size(); ++i)
                    ASSERT_TRUE(fast[i] == plain[i])
                        << w << "x" << h << " " << steps[i].what << ", keep " << int(keep)
                        << ", vectors " << vectors;
            }
        pels::SetVectorForms(true);
    }
    pels::SetFastForms(true);
}

}  // namespace
