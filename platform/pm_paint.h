// The work behind GpiSetBitmapBits and GpiBitBlt on the window layer's
// bitmaps (images of 32-bit pels), apart from its bookkeeping of handles,
// so that the benchmarks run a paint as these calls do.
#pragma once
#include <QImage>
#include <QPainter>
#include <cstdint>

#include "platform/pm_pels.h"
#include "platform/pm_types.h"

namespace platform::pm {

// Scan lines firstScan to firstScan + scans - 1 (counted from the bottom) of
// 24-bit `bits`, `cx` pels a line, into the bitmap; the number transferred.
LONG TransferScanLines(QImage* bitmap, LONG firstScan, LONG scans, const uint8_t* bits, int cx);

// A stretching blit's output and its column map, kept from blit to blit
// while the sizes stay.
struct BlitScratch {
    QImage stretched;
    pels::ColumnMap columns;
};

// The bitmap through the four blit points (target lower left and upper
// right, source lower left and upper right, all from the lower left) onto a
// painter whose area is `targetHeight` pels high. The points are checked by
// the caller: both rectangles have a width and a height.
void BlitBitmap(QPainter* painter, int targetHeight, const QImage& bitmap, const POINTL* pts,
                BlitScratch* scratch);

}  // namespace platform::pm
