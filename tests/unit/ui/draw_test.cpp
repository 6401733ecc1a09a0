/*
 * Checks the two drawing surfaces. RecordingSurface keeps the calls with their arguments, so they
 * can be compared without pixels, while PainterSurface draws through a QPainter on a white image
 * whose pixels are then examined.
 */
#include "platform/ui/draw.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

TEST(RecordingSurface, RecordsCallsInOrder) {
    ui::RecordingSurface s;
    s.DrawRectangle({1, 2, 30, 40});
    s.DrawTextCentredBaseline(15, 21, "ATL 3.0 : Ctrl");
    ASSERT_EQ(s.Calls().size(), 2u);
    EXPECT_EQ(s.Calls()[0].kind, ui::RecordingSurface::Call::Rectangle);
    EXPECT_EQ(s.Calls()[0].rect.right, 30);
    EXPECT_EQ(s.Calls()[0].rect.bottom, 40);
    EXPECT_EQ(s.Calls()[1].kind, ui::RecordingSurface::Call::Text);
    EXPECT_EQ(s.Calls()[1].x, 15);
    EXPECT_EQ(s.Calls()[1].y, 21);
    EXPECT_EQ(s.Calls()[1].text, "ATL 3.0 : Ctrl");
    s.Clear();
    EXPECT_TRUE(s.Calls().empty());
}

QImage Blank() {
    QImage img(200, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// The threshold at half brightness lets smoothed edges of text count as either ink or paper.
bool Dark(const QImage& img, int x, int y) {
    return qGray(img.pixel(x, y)) < 128;
}

TEST(PainterSurface, RectangleExcludesRightAndBottomEdges) {
    QImage img = Blank();
    {
        // The inner block ends the painter before the image is read, so the drawing is complete.
        QPainter p(&img);
        ui::PainterSurface s(p);
        s.DrawRectangle({10, 5, 190, 55});
    }
    EXPECT_TRUE(Dark(img, 10, 5));
    // The right and bottom bounds are exclusive: 190 and 55 put the last outline pixel at 189 and
    // 54.
    EXPECT_TRUE(Dark(img, 189, 54));
    EXPECT_TRUE(Dark(img, 100, 5));
    EXPECT_FALSE(Dark(img, 190, 55));
    EXPECT_FALSE(Dark(img, 189, 55));
    EXPECT_FALSE(Dark(img, 100, 30));  // outline only
}

TEST(PainterSurface, TextIsCentredOnXWithItsBaselineAtY) {
    QImage img = Blank();
    {
        QPainter p(&img);
        ui::PainterSurface s(p);
        s.DrawTextCentredBaseline(100, 40, "HHHHHH");  // no descenders
    }
    // The start values are outside the image, so the first dark pixel replaces them, and a maxX
    // still at -1 means that nothing was drawn.
    int minX = img.width(), maxX = -1, maxY = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Dark(img, x, y)) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0) << "nothing drawn";
    // The middle of the inked area may be off by three pixels, which leaves room for the side
    // bearings of the font.
    EXPECT_NEAR((minX + maxX) / 2.0, 100.0, 3.0);
    EXPECT_LE(maxY, 40);  // capitals sit on the baseline
    EXPECT_GE(maxY, 37);
}

}  // namespace
