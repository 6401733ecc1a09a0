/*
 * Paints the program's icon, logo, button, cursor and product pictures with QPainter instead of
 * loading them from files. Each function fills a new image with its background first, because a
 * new QImage holds undefined pixels, then draws back to front and returns the image by value. The
 * icon and most product pictures share DrawCamera, which scales to the rectangle it is given. Text
 * and QPixmap need a running QGuiApplication, so the logo and the cursor cannot be made before it
 * exists.
 */
#include "tool/Artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tool {
namespace {

const QColor kBlue(0x1f, 0x4e, 0x9a);
const QColor kDark(0x40, 0x40, 0x40);

// A camera body with a lens, drawn into `r`.
void DrawCamera(QPainter& p, const QRectF& r, const QColor& body) {
    // The outline is 1/24 of the width but at least one pixel: 2 at width 48, 1 at width 20.
    p.setPen(QPen(kDark, qMax(1.0, r.width() / 24)));
    p.setBrush(body);
    QRectF box(r.left() + r.width() * 0.08, r.top() + r.height() * 0.3, r.width() * 0.62,
               r.height() * 0.42);
    p.drawRoundedRect(box, r.width() * 0.05, r.width() * 0.05);
    p.setBrush(Qt::black);
    const double lens = r.height() * 0.26;
    // The lens overlaps the body's right edge by a fifth of its size. For the icon's 30-pixel
    // square the body ends at x 21 and the lens is 7.8 wide, so it runs from 19.44 to 27.24.
    p.drawEllipse(QRectF(box.right() - lens * 0.2, box.center().y() - lens / 2, lens, lens));
    p.setBrush(Qt::white);
    p.drawEllipse(
        QRectF(box.right() + lens * 0.2, box.center().y() - lens / 6, lens / 3, lens / 3));
}

}  // namespace

QImage ProgramIconImage() {
    QImage image(30, 33, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawCamera(p, QRectF(0, 2, 30, 30), kBlue);
    p.end();
    // 256 colours, as the window's icon is kept.
    return image.convertToFormat(QImage::Format_Indexed8).convertToFormat(QImage::Format_ARGB32);
}

QImage LogoImage() {
    QImage image(190, 80, QImage::Format_RGB32);
    image.fill(QColor(0xE0, 0xE0, 0xE0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // The three circles share the centre (36, 40), with diameters 60, 30 and 14; change their
    // rectangles together to keep them concentric.
    p.drawEllipse(QRectF(6, 10, 60, 60));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(21, 25, 30, 30));
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(29, 33, 14, 14));
    QFont font("DejaVu Sans");
    // A size in pixels keeps the text the same on screens of any resolution, so it still fits the
    // fixed rectangles.
    font.setPixelSize(28);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kBlue);
    p.drawText(QRectF(72, 8, 116, 40), Qt::AlignLeft | Qt::AlignVCenter, "Orvane");
    font.setPixelSize(13);
    font.setBold(false);
    // The painter holds its own copy of the font, so changes to the font count only after it is
    // set again.
    p.setFont(font);
    p.setPen(kDark);
    p.drawText(QRectF(72, 46, 116, 24), Qt::AlignLeft | Qt::AlignVCenter, "network video");
    return image;
}

QImage SearchButtonImage() {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kDark, 5, Qt::SolidLine, Qt::RoundCap));
    // The handle starts about 15.6 pixels from the lens centre (19, 19), within the ring's stroke
    // of 12 to 16, and the lens is drawn later to cover the joint.
    p.drawLine(QPointF(30, 30), QPointF(43, 43));
    p.setPen(QPen(kBlue, 4));
    p.setBrush(QColor(0xd0, 0xe4, 0xff));
    p.drawEllipse(QRectF(5, 5, 28, 28));
    return image;
}

QImage HandCursorImage() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    // Index finger up to the fingertip at (12, 1), the other fingers folded, the palm below.
    hand.moveTo(10, 3);
    // The curve peaks at (12, 1.5), and half of the 1.2 outline takes the tip to about y 1, where
    // HandCursor puts the hot spot.
    hand.quadTo(12, 0, 14, 3);
    hand.lineTo(14, 13);
    hand.quadTo(16, 11, 18, 13);
    hand.quadTo(20, 12, 22, 14);
    hand.quadTo(24, 13, 26, 15);
    hand.lineTo(26, 24);
    hand.quadTo(25, 29, 21, 30);
    hand.lineTo(13, 30);
    // These two curves form the thumb; closing the path then draws the index finger's left edge.
    hand.quadTo(9, 28, 5, 20);
    hand.quadTo(5, 17, 8, 18);
    hand.lineTo(10, 20);
    hand.closeSubpath();
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    return image;
}

QCursor HandCursor() {
    return QCursor(QPixmap::fromImage(HandCursorImage()), 12, 1);
}

QImage ProductImage(int index, int size) {
    static const QColor kBodies[kProductImageCount] = {
        QColor(0x9a, 0xb8, 0xe0), QColor(0x7f, 0xc0, 0x8a), QColor(0xc8, 0xd6, 0xf0),
        QColor(0xb6, 0xe0, 0xbd), QColor(0xe0, 0xc0, 0x80), QColor(0xe0, 0xa0, 0x70),
        QColor(0xd0, 0xd0, 0xd0)};
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // In C++ the remainder of a negative number is negative, hence the second step: -1 gives 6 and
    // 7 gives 0. Only the colour wraps; the shape is chosen by the index as passed.
    const QColor body =
        kBodies[(index % kProductImageCount + kProductImageCount) % kProductImageCount];
    const double s = size;
    if (index == 6) {  // dome
        p.setPen(QPen(kDark, qMax(1.0, s / 24)));
        p.setBrush(body);
        // Angles are in sixteenths of a degree, so this is the ellipse's upper half closed by a
        // flat base. At size 48 the dome runs from y 9.6 to 31.2.
        p.drawChord(QRectF(s * 0.1, s * 0.2, s * 0.8, s * 0.9), 0, 180 * 16);
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(s * 0.4, s * 0.4, s * 0.2, s * 0.2));
    } else if (index == 4 || index == 5) {  // video server
        p.setPen(QPen(kDark, qMax(1.0, s / 24)));
        p.setBrush(body);
        p.drawRect(QRectF(s * 0.08, s * 0.3, s * 0.84, s * 0.4));
        p.setBrush(Qt::green);
        p.drawEllipse(QRectF(s * 0.15, s * 0.45, s * 0.1, s * 0.1));
    } else {
        // Compact models (2, 3) are drawn smaller.
        const double scale = (index == 2 || index == 3) ? 0.75 : 1.0;
        // The smaller camera is centred: at size 48 it is 36 wide with a margin of 6 on each side.
        const double w = s * scale;
        DrawCamera(p, QRectF((s - w) / 2, (s - w) / 2, w, w), body);
    }
    return image;
}

}  // namespace tool
