// Paint, device contexts, presentation spaces, bitmaps and blits.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/pm_state.h"
#include "platform/pm_widgets.h"
#include "platform/pm_window.h"

using namespace platform::pm;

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
    QImage image(header->cx, header->cy, QImage::Format_BGR888);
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

LONG GpiSetBitmapBits(HPS hps, LONG firstScan, LONG scans, const uint8_t* bits,
                      const BITMAPINFOHEADER* header) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().presentationSpaces.find(hps);
    if (it == S().presentationSpaces.end() || !bits || !header) return GPI_ERROR;
    auto bit = S().bitmaps.find(it->second.bitmap);
    if (bit == S().bitmaps.end()) return GPI_ERROR;
    QImage& image = bit->second;
    const int w = image.width(), h = image.height();
    const size_t row = size_t(header->cx) * 3;
    LONG done = 0;
    // Scan lines count from the bottom; the image's rows from the top.
    for (LONG s = firstScan; s < firstScan + scans && s < h; ++s, ++done)
        std::memcpy(image.scanLine(h - 1 - s), bits + size_t(s - firstScan) * row,
                    std::min<size_t>(row, size_t(w) * 3));
    return done;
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
    const QImage& src = bit->second;
    const int tw = pts[1].x - pts[0].x, th = pts[1].y - pts[0].y;
    const int sw = pts[3].x - pts[2].x, sh = pts[3].y - pts[2].y;
    if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return GPI_ERROR;
    // Rows and columns that a compression eliminates are dropped, not
    // blended: target pel (x, y) shows source pel (x sw / tw, y sh / th),
    // both counted from the lower left.
    // Built in the window surface's own format, so that drawing it is a
    // plain copy with no conversion.
    QImage out(tw, th, QImage::Format_RGB32);
    const int srcH = src.height();
    for (int y = 0; y < th; ++y) {
        int sy = pts[2].y + int(int64_t(y) * sh / th);
        const uint8_t* sline = src.constScanLine(std::clamp(srcH - 1 - sy, 0, srcH - 1));
        auto* dline = reinterpret_cast<uint32_t*>(out.scanLine(th - 1 - y));
        for (int x = 0; x < tw; ++x) {
            int sx = std::clamp(pts[2].x + int(int64_t(x) * sw / tw), 0, src.width() - 1);
            const uint8_t* p = sline + 3 * sx;  // blue, green, red
            dline[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
    }
    const int top = t->second.height - pts[0].y - th;
    t->second.painter->drawImage(QPoint(pts[0].x, top), out);
    return 1;
}
