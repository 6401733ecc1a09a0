#include "platform/ui/draw.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>

namespace ui {

void RecordingSurface::DrawRectangle(const Rect& r) {
    Call c{Call::Rectangle, r, 0, 0, {}};
    calls_.push_back(c);
}

void RecordingSurface::DrawTextCentredBaseline(int x, int y, const std::string& text) {
    Call c{Call::Text, {}, x, y, text};
    calls_.push_back(c);
}

void PainterSurface::DrawRectangle(const Rect& r) {
    // A window rectangle excludes its right and bottom edges; QPainter's outline of (x, y, w, h)
    // covers w + 1 by h + 1 pixels.
    const int w = r.right - r.left - 1;
    const int h = r.bottom - r.top - 1;
    if (w < 0 || h < 0) return;
    painter_.drawRect(r.left, r.top, w, h);
}

void PainterSurface::DrawTextCentredBaseline(int x, int y, const std::string& text) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const int width = QFontMetrics(painter_.font()).horizontalAdvance(s);
    painter_.drawText(x - width / 2, y, s);  // drawText(x, y) places the baseline at y
}

}  // namespace ui
