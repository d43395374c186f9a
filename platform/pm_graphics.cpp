// Paint, device contexts, presentation spaces, bitmaps and blits.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/pm_paint.h"
#include "platform/pm_pels.h"
#include "platform/pm_state.h"
#include "platform/pm_widgets.h"
#include "platform/pm_window.h"

using namespace platform::pm;
namespace pels = platform::pels;

HPS WinBeginPaint(HWND hwnd, HPS, RECTL*) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end()) return NULLHANDLE;
    auto* client = dynamic_cast<ClientWidget*>(it->second.widget.data());
    if (!client || !client->painter) return NULLHANDLE;
    HPS hps = S().next++;
    PsRec ps;
    ps.painter = client->painter;
    ps.height = client->height();
    S().presentationSpaces[hps] = ps;
    return hps;
}

BOOL WinEndPaint(HPS hps) {
    std::lock_guard<std::mutex> lock(S().m);
    return S().presentationSpaces.erase(hps) ? TRUE : FALSE;
}

HDC DevOpenDC(HAB, LONG type, PCSZ, LONG, void*, HDC) {
    if (type != OD_MEMORY) return NULLHANDLE;
    std::lock_guard<std::mutex> lock(S().m);
    HDC hdc = S().next++;
    S().deviceContexts[hdc] = 1;
    return hdc;
}

HDC DevCloseDC(HDC hdc) {
    std::lock_guard<std::mutex> lock(S().m);
    return S().deviceContexts.erase(hdc) ? NULLHANDLE : hdc;
}

HPS GpiCreatePS(HAB, HDC hdc, SIZEL*, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().deviceContexts.count(hdc)) return NULLHANDLE;
    HPS hps = S().next++;
    PsRec ps;
    ps.memory = true;
    S().presentationSpaces[hps] = ps;
    return hps;
}

BOOL GpiDestroyPS(HPS hps) {
    std::lock_guard<std::mutex> lock(S().m);
    return S().presentationSpaces.erase(hps) ? TRUE : FALSE;
}

HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER* header, ULONG, const void*, const void*) {
    if (!header || header->cBitCount != 24 || header->cPlanes != 1) return NULLHANDLE;
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().presentationSpaces.count(hps)) return NULLHANDLE;
    HBITMAP bmp = S().next++;
    // Kept in the window surface's own pel form, so that a blit draws it, or
    // its rows and columns, with no conversion.
    QImage image(header->cx, header->cy, QImage::Format_RGB32);
    image.fill(Qt::black);
    S().bitmaps[bmp] = image;
    return bmp;
}

HBITMAP GpiSetBitmap(HPS hps, HBITMAP bitmap) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().presentationSpaces.find(hps);
    if (it == S().presentationSpaces.end()) return HBITMAP(-1);
    HBITMAP old = it->second.bitmap;
    it->second.bitmap = bitmap;
    return old;
}

BOOL GpiDeleteBitmap(HBITMAP bitmap) {
    std::lock_guard<std::mutex> lock(S().m);
    for (auto& [h, ps] : S().presentationSpaces)
        if (ps.bitmap == bitmap) ps.bitmap = 0;
    return S().bitmaps.erase(bitmap) ? TRUE : FALSE;
}

namespace platform::pm {

LONG TransferScanLines(QImage* bitmap, LONG firstScan, LONG scans, const uint8_t* bits, int cx) {
    const int w = bitmap->width(), h = bitmap->height();
    const size_t row = size_t(cx) * 3;
    const int count = std::min(cx, w);
    LONG done = 0;
    // Scan lines count from the bottom; the image's rows from the top. The
    // copy into the bitmap is the conversion to 32-bit pels.
    for (LONG s = firstScan; s < firstScan + scans && s < h; ++s, ++done)
        pels::BgrToPels(bits + size_t(s - firstScan) * row,
                        reinterpret_cast<uint32_t*>(bitmap->scanLine(h - 1 - s)), count);
    return done;
}

void BlitBitmap(QPainter* painter, int targetHeight, const QImage& bitmap, const POINTL* pts,
                BlitScratch* scratch) {
    const int tw = pts[1].x - pts[0].x, th = pts[1].y - pts[0].y;
    const pels::SourceRect rect{pts[2].x, pts[2].y, pts[3].x - pts[2].x, pts[3].y - pts[2].y};
    const QPoint at(pts[0].x, targetHeight - pts[0].y - th);
    // Unscaled and inside the bitmap: the bitmap's own rows, drawn as they are.
    if (pels::FastForms() && tw == rect.width && th == rect.height && rect.x >= 0 && rect.y >= 0 &&
        rect.x + rect.width <= bitmap.width() && rect.y + rect.height <= bitmap.height()) {
        painter->drawImage(at, bitmap,
                           QRect(rect.x, bitmap.height() - rect.y - th, rect.width, rect.height));
        return;
    }
    // Rows and columns that a compression eliminates are dropped, not
    // blended (pels::Stretch), into an image kept while the size stays.
    QImage& out = scratch->stretched;
    if (out.width() != tw || out.height() != th) out = QImage(tw, th, QImage::Format_RGB32);
    const pels::Picture picture{reinterpret_cast<const uint32_t*>(bitmap.constBits()),
                                bitmap.width(), bitmap.height(), bitmap.bytesPerLine() / 4};
    const pels::Target dest{reinterpret_cast<uint32_t*>(out.bits()), tw, th, out.bytesPerLine() / 4};
    pels::Stretch(picture, rect, &scratch->columns, dest);
    painter->drawImage(at, out);
}

}  // namespace platform::pm

LONG GpiSetBitmapBits(HPS hps, LONG firstScan, LONG scans, const uint8_t* bits,
                      const BITMAPINFOHEADER* header) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().presentationSpaces.find(hps);
    if (it == S().presentationSpaces.end() || !bits || !header) return GPI_ERROR;
    auto bit = S().bitmaps.find(it->second.bitmap);
    if (bit == S().bitmaps.end()) return GPI_ERROR;
    return TransferScanLines(&bit->second, firstScan, scans, bits, header->cx);
}

LONG GpiBitBlt(HPS target, HPS source, LONG count, const POINTL* pts, LONG rop, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    auto t = S().presentationSpaces.find(target);
    auto s = S().presentationSpaces.find(source);
    if (count != 4 || !pts || rop != ROP_SRCCOPY || t == S().presentationSpaces.end() ||
        s == S().presentationSpaces.end() || !t->second.painter)
        return GPI_ERROR;
    auto bit = S().bitmaps.find(s->second.bitmap);
    if (bit == S().bitmaps.end()) return GPI_ERROR;
    if (pts[1].x <= pts[0].x || pts[1].y <= pts[0].y || pts[3].x <= pts[2].x || pts[3].y <= pts[2].y)
        return GPI_ERROR;
    BlitBitmap(t->second.painter, t->second.height, bit->second, pts, &S().blit);
    return 1;
}
