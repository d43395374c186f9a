// The work behind GpiSetBitmapBits and GpiBitBlt on the window layer's
// bitmaps, apart from its bookkeeping of handles, so that the benchmarks run
// a paint as these calls do.
#pragma once
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <vector>

#include "platform/pm_pels.h"
#include "platform/pm_types.h"

namespace platform::pm {

// A bitmap, kept in the form its blits take. A stretch shows only some rows
// and columns: a bitmap that is stretched keeps the scan lines as they came
// (24-bit, a copy) beside the image of its last stretch, and a transfer of
// every scan line converts the pels that image shows straight from the
// caller's lines as it copies them, so that the next stretch of the same
// sizes has nothing left to do. A bitmap drawn unscaled keeps the window
// surface's 32-bit pels, into which the transfer converts the scan lines
// and which the blit draws as they are. A transfer of every scan line takes
// the form the last blit took; one of some lines writes into the form held.
// Either form gives the same pels.
struct Bitmap {
    enum class Form { Pels, Bits };
    // AsBlitsTake in the window layer; the tests and the benchmarks hold a
    // bitmap in one form to compare the forms.
    enum class Keep { AsBlitsTake, Pels, Bits };

    Bitmap() = default;
    Bitmap(int cx, int cy, Keep keep = Keep::AsBlitsTake);
    int width = 0, height = 0;
    Keep keep = Keep::AsBlitsTake;
    Form held = Form::Pels;
    // The scan lines from the bottom, width * 3 bytes each (Form::Bits).
    std::vector<uint8_t> bits;
    // 32-bit pels, rows from the top: the bitmap (Form::Pels), or the
    // conversion of the bits for an unscaled blit while pelsCurrent.
    QImage pels;
    bool pelsCurrent = true;
    bool lastBlitUnscaled = false;
    // The last stretch: its map, its image and whether the image shows the
    // bitmap as it is now.
    pels::StretchMap map;
    QImage stretched;
    bool stretchedCurrent = false;
};

// Scan lines firstScan to firstScan + scans - 1 (counted from the bottom) of
// 24-bit `bits`, `cx` pels a line, into the bitmap; the number transferred.
// The bits are copied or converted at the call: the caller may change them
// afterwards.
LONG TransferScanLines(Bitmap* bitmap, LONG firstScan, LONG scans, const uint8_t* bits, int cx);

// The bitmap through the four blit points (target lower left and upper
// right, source lower left and upper right, all from the lower left) onto a
// painter whose area is `targetHeight` pels high. The points are checked by
// the caller: both rectangles have a width and a height.
void BlitBitmap(QPainter* painter, int targetHeight, Bitmap* bitmap, const POINTL* pts);

}  // namespace platform::pm
