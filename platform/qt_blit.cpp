// Painting over Qt: BeginPaint and EndPaint around a QPainter on the dialog, and the blit of a
// 32-bit device-independent bitmap into it.
#include "platform/qt_ui_observer.h"
#include "platform/qt_ui_state.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace orvane::platform {
namespace {

// What an HDC from BeginPaint points at.
struct PaintContext {
    QPainter painter;
};

// The top byte is unused in a bitmap; Qt wants it opaque. The arrays never overlap, which lets
// the compiler vectorise the loop.
void setOpaque(std::uint32_t* __restrict out, const std::uint32_t* __restrict in, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = in[i] | 0xFF000000u;
}

// Qt spreads a tall drawImage over threads of its own pool; bands of a few rows stay on this
// thread. That keeps the window's painting on one thread, which ThreadSanitizer can follow in an
// uninstrumented Qt, and it costs nothing: over 3 x 45 s on the simulated sensor the viewer took
// 3.4 % of a core with bands and 3.7 % with one drawImage (tests/e2e/measure_viewer.sh's method).
void drawBlit(QPainter& painter, QPoint dest, const QImage& image) {
    const int band = 8;
    for (int top = 0; top < image.height(); top += band) {
        const int rows = std::min(band, image.height() - top);
        painter.drawImage(QPoint(dest.x(), dest.y() + top), image,
                          QRect(0, top, image.width(), rows));
    }
}

} // namespace

void setUiObserver(UiObserver* observer) {
    windowThreadState().observer = observer;
}

} // namespace orvane::platform

using namespace orvane::platform;

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (paint == nullptr)
        return nullptr;
    Window* w = findWindow(window);
    // Qt paints a widget only from inside its paint event.
    if (!isDialog(w) || !w->dialog->painting)
        return nullptr;
    auto* ctx = new PaintContext;
    ctx->painter.begin(w->widget);
    *paint = PAINTSTRUCT{};
    paint->hdc = reinterpret_cast<HDC>(ctx);
    const QRect r = w->widget->rect();
    paint->rcPaint = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint == nullptr || paint->hdc == nullptr)
        return FALSE;
    auto* ctx = reinterpret_cast<PaintContext*>(paint->hdc);
    ctx->painter.end();
    delete ctx;
    return TRUE;
}

// 32-bit uncompressed bitmaps only, which is all the program draws. The pixels are copied into
// the window as they are (0x00RRGGBB); rows of a positive-height bitmap run bottom-up.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                      UINT) {
    if (dc == nullptr || bits == nullptr || info == nullptr || !onWindowThread())
        return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0)
        return 0;
    auto* ctx = reinterpret_cast<PaintContext*>(dc);
    const bool bottomUp = h.biHeight > 0;
    const long long dibWidth = h.biWidth;
    const long long dibHeight = bottomUp ? h.biHeight : -static_cast<long long>(h.biHeight);
    const int w = static_cast<int>(std::min<long long>(width, dibWidth));
    const int ht = static_cast<int>(std::min<long long>(height, dibHeight));
    if (w <= 0 || ht <= 0 || scanLines == 0)
        return 0;

    WindowThreadState& s = windowThreadState();
    QImage& img = s.blitImage;
    if (img.width() != w || img.height() != ht)
        img = QImage(w, ht, QImage::Format_RGB32);
    const auto* src = static_cast<const std::uint32_t*>(bits);
    // Destination columns [first, last) have source pixels; the rest are black.
    const int first = static_cast<int>(std::clamp<long long>(-xSrc, 0, w));
    const int last = static_cast<int>(std::clamp<long long>(dibWidth - xSrc, first, w));
    for (int j = 0; j < ht; ++j) {
        // DIB row (counted from the bottom for a bottom-up bitmap) shown on destination row j.
        const long long row = bottomUp ? ySrc + ht - 1 - j : ySrc + j;
        const long long stored = bottomUp ? row - startScan : row;
        auto* out = reinterpret_cast<std::uint32_t*>(img.scanLine(j));
        if (row < 0 || row >= dibHeight || stored < 0 || stored >= scanLines) {
            std::fill(out, out + w, 0xFF000000u);
            continue;
        }
        const std::uint32_t* in = src + stored * dibWidth + xSrc;
        std::fill(out, out + first, 0xFF000000u);
        setOpaque(out + first, in + first, last - first);
        std::fill(out + last, out + w, 0xFF000000u);
    }
    drawBlit(ctx->painter, QPoint(xDest, yDest), img);
    if (s.observer != nullptr)
        s.observer->blitted(img, QPoint(xDest, yDest));
    return static_cast<int>(scanLines);
}
