// Paint, device contexts, presentation spaces, bitmaps and blits.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/pm_paint.h"
#include "platform/pm_pels.h"
#include "platform/pm_widgets.h"
#include "platform/pm_window.h"
#include "platform/pm_window_state.h"

using namespace platform::pm;
namespace pels = platform::pels;

HPS WinBeginPaint(HWND hwnd, HPS, RECTL*) {
    std::lock_guard<std::mutex> lock(S().m);
    auto* client = dynamic_cast<ClientWidget*>(WidgetOf(hwnd));
    if (!client || !client->painter) return NULLHANDLE;
    HPS hps = S().next++;
    PsRec ps;
    ps.painter = client->painter;
    ps.height = client->height();
    W().presentationSpaces[hps] = ps;
    return hps;
}

BOOL WinEndPaint(HPS hps) {
    std::lock_guard<std::mutex> lock(S().m);
    return W().presentationSpaces.erase(hps) ? TRUE : FALSE;
}

HDC DevOpenDC(HAB, LONG type, PCSZ, LONG, void*, HDC) {
    if (type != OD_MEMORY) return NULLHANDLE;
    std::lock_guard<std::mutex> lock(S().m);
    HDC hdc = S().next++;
    W().deviceContexts[hdc] = 1;
    return hdc;
}

HDC DevCloseDC(HDC hdc) {
    std::lock_guard<std::mutex> lock(S().m);
    return W().deviceContexts.erase(hdc) ? NULLHANDLE : hdc;
}

HPS GpiCreatePS(HAB, HDC hdc, SIZEL*, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    if (!W().deviceContexts.count(hdc)) return NULLHANDLE;
    HPS hps = S().next++;
    PsRec ps;
    ps.memory = true;
    W().presentationSpaces[hps] = ps;
    return hps;
}

BOOL GpiDestroyPS(HPS hps) {
    std::lock_guard<std::mutex> lock(S().m);
    return W().presentationSpaces.erase(hps) ? TRUE : FALSE;
}

HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER* header, ULONG, const void*, const void*) {
    if (!header || header->cBitCount != 24 || header->cPlanes != 1) return NULLHANDLE;
    std::lock_guard<std::mutex> lock(S().m);
    if (!W().presentationSpaces.count(hps)) return NULLHANDLE;
    HBITMAP bmp = S().next++;
    W().bitmaps[bmp] = Bitmap(header->cx, header->cy);
    return bmp;
}

HBITMAP GpiSetBitmap(HPS hps, HBITMAP bitmap) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = W().presentationSpaces.find(hps);
    if (it == W().presentationSpaces.end()) return HBITMAP(-1);
    HBITMAP old = it->second.bitmap;
    it->second.bitmap = bitmap;
    return old;
}

BOOL GpiDeleteBitmap(HBITMAP bitmap) {
    std::lock_guard<std::mutex> lock(S().m);
    for (auto& [h, ps] : W().presentationSpaces)
        if (ps.bitmap == bitmap) ps.bitmap = 0;
    return W().bitmaps.erase(bitmap) ? TRUE : FALSE;
}

namespace platform::pm {

namespace {

using Form = Bitmap::Form;

// The form a transfer of every scan line writes.
Form Wanted(const Bitmap& b) {
    if (!pels::FastForms()) return Form::Pels;  // the plain forms work on 32-bit pels only
    switch (b.keep) {
        case Bitmap::Keep::Pels:
            return Form::Pels;
        case Bitmap::Keep::Bits:
            return Form::Bits;
        case Bitmap::Keep::AsBlitsTake:
            break;
    }
    // A bitmap not yet blitted has lastBlitUnscaled false, so its first transfer of every line
    // goes into the bits.
    return b.lastBlitUnscaled ? Form::Pels : Form::Bits;
}

// Scan line s of the bits, and its row in the pels (rows from the top).
uint8_t* BitsLine(Bitmap* b, int s) {
    return b->bits.data() + size_t(s) * b->width * 3;
}
uint32_t* PelsLine(Bitmap* b, int s) {
    return reinterpret_cast<uint32_t*>(b->pels.scanLine(b->height - 1 - s));
}

// The pels up to date with the bits, for a blit that draws 32-bit pels.
void BringPelsUp(Bitmap* b) {
    // While Pels is held the bits may be older than the pels, so converting them would overwrite
    // the bitmap with old lines.
    if (b->held == Form::Pels || b->pelsCurrent) return;
    for (int s = 0; s < b->height; ++s) pels::BgrToPels(BitsLine(b, s), PelsLine(b, s), b->width);
    b->pelsCurrent = true;
}

}  // namespace

Bitmap::Bitmap(int cx, int cy, Keep k)
    : width(cx),
      height(cy),
      keep(k),
      held(k == Keep::Bits ? Form::Bits : Form::Pels),
      bits(size_t(cx) * cy * 3, 0),
      pels(cx, cy, QImage::Format_RGB32) {
    pels.fill(Qt::black);  // the pels of the zeroed bits
}

LONG TransferScanLines(Bitmap* bitmap, LONG firstScan, LONG scans, const uint8_t* bits, int cx) {
    const int h = bitmap->height;
    // The caller's lines are taken as packed, without padding: 640 pels are 1920 bytes.
    const size_t row = size_t(cx) * 3;
    // Lines narrower than the bitmap leave the pels to their right as they were.
    const int count = std::min(cx, bitmap->width);
    const Form wanted = Wanted(*bitmap);
    if (firstScan == 0 && scans >= h && cx >= bitmap->width) {
        bitmap->held = wanted;  // every pel comes anew: either form may take them
    } else if (wanted == Form::Pels && bitmap->held == Form::Bits) {
        BringPelsUp(bitmap);  // the lines not transferred, into the form wanted
        // Set only after BringPelsUp, which returns at once when Pels is held. There is no partial
        // switch the other way: with Bits wanted and Pels held, lines go on into the pels until a
        // transfer of every line.
        bitmap->held = Form::Pels;
    }
    // The last stretch's image follows the bits line by line where each line
    // holds all the pels it shows.
    const bool follow = bitmap->held == Form::Bits && bitmap->stretchedCurrent &&
                        cx >= bitmap->width && pels::FastForms();
    // The next scaled blit then draws the whole image again.
    if (!follow) bitmap->stretchedCurrent = false;
    const pels::StretchMap& map = bitmap->map;
    // Scan lines count from the bottom, from 0. Into 32-bit pels the copy is
    // the conversion.
    LONG done = 0;
    // Lines outside the bitmap are skipped and not counted: with height 480, firstScan 470 and
    // scans 20 transfer 10 lines; firstScan -2 and scans 5 start at the caller's third line and
    // transfer 3.
    for (LONG s = std::max<LONG>(firstScan, 0); s < firstScan + scans && s < h; ++s, ++done) {
        const uint8_t* line = bits + size_t(s - firstScan) * row;
        if (bitmap->held == Form::Pels) {
            pels::BgrToPels(line, PelsLine(bitmap, int(s)), count);
            continue;
        }
        if (follow)
            for (int y = map.firstRow[size_t(s)]; y < map.firstRow[size_t(s) + 1]; ++y)
                pels::MapRow(line, map,
                             reinterpret_cast<uint32_t*>(
                                 bitmap->stretched.scanLine(map.targetHeight - 1 - y)));
        // The whole line is kept even when the image follows, for a later stretch of another size
        // or an unscaled blit.
        std::memcpy(BitsLine(bitmap, int(s)), line, size_t(count) * 3);
    }
    if (bitmap->held == Form::Bits && done > 0) bitmap->pelsCurrent = false;
    return done;
}

void BlitBitmap(QPainter* painter, int targetHeight, Bitmap* bitmap, const POINTL* pts) {
    const int tw = pts[1].x - pts[0].x, th = pts[1].y - pts[0].y;
    const pels::SourceRect rect{pts[2].x, pts[2].y, pts[3].x - pts[2].x, pts[3].y - pts[2].y};
    // The painter counts from the top: in an area 600 high, a target 480 high with its lower edge
    // at 20 starts at row 100.
    const QPoint at(pts[0].x, targetHeight - pts[0].y - th);
    const int bw = bitmap->width, bh = bitmap->height;
    // Unscaled and inside the bitmap: its 32-bit rows, drawn as they are.
    bitmap->lastBlitUnscaled = tw == rect.width && th == rect.height && rect.x >= 0 &&
                               rect.y >= 0 && rect.x + rect.width <= bw &&
                               rect.y + rect.height <= bh;
    if (pels::FastForms() && bitmap->lastBlitUnscaled) {
        BringPelsUp(bitmap);
        painter->drawImage(at, bitmap->pels,
                           QRect(rect.x, bh - rect.y - th, rect.width, rect.height));
        return;
    }
    // Rows and columns that a compression eliminates are dropped, not
    // blended (pels::Stretch), into the bitmap's stretch image, kept while
    // the sizes stay; from the bits only the pels shown are converted, and
    // not at all when the transfers have brought the image up to date.
    QImage& out = bitmap->stretched;
    bool changed = false;
    // A new QImage has undefined contents, so it must be drawn in full even if the map stays the
    // same.
    if (out.width() != tw || out.height() != th) {
        out = QImage(tw, th, QImage::Format_RGB32);
        changed = true;
    }
    const pels::Target dest{reinterpret_cast<uint32_t*>(out.bits()), tw, th,
                            out.bytesPerLine() / 4};
    if (!pels::FastForms()) {
        BringPelsUp(bitmap);
        const pels::Picture picture{reinterpret_cast<const uint32_t*>(bitmap->pels.constBits()), bw,
                                    bh, bitmap->pels.bytesPerLine() / 4};
        pels::StretchPlain(picture, rect, dest);
        // The plain stretch leaves the map alone, so map and image may no longer belong together;
        // a later transfer must not follow them.
        bitmap->stretchedCurrent = false;
    } else {
        // Prepare stands first so that a changed size cannot short-circuit it: the map must fit
        // this blit before it is used.
        changed = pels::Prepare(&bitmap->map, rect, tw, th, bw, bh) || changed;
        if (changed || !bitmap->stretchedCurrent) {
            if (bitmap->held == Form::Bits) {
                const ptrdiff_t line = ptrdiff_t(bw) * 3;
                // The bits start at the bottom line, so the picture begins at the last line and
                // steps back with a negative stride.
                const pels::BgrPicture picture{bitmap->bits.data() + (bh - 1) * line, bw, bh,
                                               -line};
                pels::Stretch(picture, rect, &bitmap->map, dest);
            } else {
                const pels::Picture picture{
                    reinterpret_cast<const uint32_t*>(bitmap->pels.constBits()), bw, bh,
                    bitmap->pels.bytesPerLine() / 4};
                pels::Stretch(picture, rect, &bitmap->map, dest);
            }
            // From here TransferScanLines may keep the image up to date line by line, using the
            // same map.
            bitmap->stretchedCurrent = true;
        }
    }
    painter->drawImage(at, out);
}

}  // namespace platform::pm

LONG GpiSetBitmapBits(HPS hps, LONG firstScan, LONG scans, const uint8_t* bits,
                      const BITMAPINFOHEADER* header) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = W().presentationSpaces.find(hps);
    if (it == W().presentationSpaces.end() || !bits || !header) return GPI_ERROR;
    auto bit = W().bitmaps.find(it->second.bitmap);
    if (bit == W().bitmaps.end()) return GPI_ERROR;
    return TransferScanLines(&bit->second, firstScan, scans, bits, header->cx);
}

LONG GpiBitBlt(HPS target, HPS source, LONG count, const POINTL* pts, LONG rop, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    auto t = W().presentationSpaces.find(target);
    auto s = W().presentationSpaces.find(source);
    if (count != 4 || !pts || rop != ROP_SRCCOPY || t == W().presentationSpaces.end() ||
        s == W().presentationSpaces.end() || !t->second.painter)
        return GPI_ERROR;
    auto bit = W().bitmaps.find(s->second.bitmap);
    if (bit == W().bitmaps.end()) return GPI_ERROR;
    if (pts[1].x <= pts[0].x || pts[1].y <= pts[0].y || pts[3].x <= pts[2].x ||
        pts[3].y <= pts[2].y)
        return GPI_ERROR;
    BlitBitmap(t->second.painter, t->second.height, &bit->second, pts);
    return 1;
}
