// The two progress windows as their dialog templates place them: the locator's "Network
// Communication" exchange and the discovery control's search window. Dialog units become pixels
// through the base units of the face that draws the template's font. The exchange opens its
// sockets, so the tests run in a private network (see main) and skip without one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "discovery/SearchProgressDialog.h"
#include "locator/ExchangeDialog.h"
#include "tests/lan/private_network.h"
#include "tests/unit/layout/layout_table.h"

namespace layout {
namespace {

bool g_private = false;

struct Units {
    int cx, cy;
};

// The dialog manager's base units of a face: the average width of the 52 Latin letters, rounded,
// and the character height.
Units UnitsOf(const std::string& family, int points) {
    QFont font(QString::fromStdString(FaceOf(family)));
    font.setPointSize(points);
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(letters / 26 + 1) / 2, metrics.height()};
}

int Round(int du, int base, int per) {
    return (2 * du * base + per) / (2 * per);
}

// A control of a template: dialog units relative to the client area.
struct DialogRow {
    int id;
    const char* kind;  // "button" or "progress"
    std::string text;
    int x, y, cx, cy;
    bool visible, enabled, isDefault;
};

void CheckDialogRow(ui::Dialog& dialog, const Units& u, const DialogRow& row) {
    SCOPED_TRACE(row.id);
    ui::Window* control = dialog.GetDlgItem(row.id);
    ASSERT_NE(control, nullptr);
    QWidget* w = control->Widget();
    EXPECT_EQ(w->parentWidget(), dialog.Widget());
    const int left = Round(row.x, u.cx, 4), top = Round(row.y, u.cy, 8);
    const int right = Round(row.x + row.cx, u.cx, 4), bottom = Round(row.y + row.cy, u.cy, 8);
    EXPECT_EQ(w->geometry(), QRect(left, top, right - left, bottom - top));
    EXPECT_EQ(!w->isHidden(), row.visible);
    EXPECT_EQ(w->isEnabled(), row.enabled);
    if (std::string(row.kind) == "button") {
        auto* button = qobject_cast<QPushButton*>(w);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), row.text);
        EXPECT_EQ(button->isDefault(), row.isDefault);
        EXPECT_LT(QFontMetrics(button->font()).horizontalAdvance(button->text()), w->width());
    } else {
        auto* bar = qobject_cast<QProgressBar*>(w);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->objectName().toStdString(), row.text);
        EXPECT_FALSE(bar->isTextVisible());
    }
}

// Runs the dialog modally and calls `inspect` once it is shown, then ends it.
void WhileShown(ui::Dialog& dialog, const std::function<void()>& inspect) {
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        QApplication::processEvents();
        inspect();
        inspected = true;
        dialog.EndDialog(ui::IDCANCEL);
    });
    dialog.DoModal();
    EXPECT_TRUE(inspected);
}

class DialogLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_private) GTEST_SKIP() << "no private network (needs root)";
        ExpectTestScreen();
    }
};

int Nothing(void*, CExchangeDialog*, ExchangeNotify*) {
    return 0;
}

TEST_F(DialogLayoutTest, NetworkCommunicationExchange) {
    const Units u = UnitsOf("MS Sans Serif", 10);
    // Arial's metrics at 10 pt: base units of about 7 by 16 pixels.
    EXPECT_GE(u.cx, 6);
    EXPECT_LE(u.cx, 9);
    EXPECT_GE(u.cy, 13);
    EXPECT_LE(u.cy, 17);
    CExchangeDialog dialog(EXCHANGE_SEARCH, &Nothing, nullptr, nullptr, 0);
    WhileShown(dialog, [&] {
        QWidget* window = dialog.Widget();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle().toStdString(), "Network Communication");
        EXPECT_EQ(window->size(), QSize(Round(187, u.cx, 4), Round(47, u.cy, 8)));
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_EQ(window->font().family().toStdString(), "MS Sans Serif");
        EXPECT_EQ(QFontInfo(window->font()).family().toStdString(), FaceOf("MS Sans Serif"));
        EXPECT_EQ(window->font().pointSize(), 10);
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);  // popup with a dialog frame
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(window->isModal());
        const std::vector<DialogRow> rows = {
            {ui::IDCANCEL, "button", "Stop", 68, 26, 50, 14, true, true, true},
            {1008, "progress", "", 14, 7, 160, 11, true, true, false},
        };
        for (const DialogRow& row : rows) CheckDialogRow(dialog, u, row);
        ASSERT_NE(dialog.Progress(), nullptr);
        EXPECT_TRUE(dialog.Progress()->HasBorder());
        EXPECT_FALSE(dialog.Progress()->IsSmooth());
        // Keyboard order: the button, then the bar (which takes no focus).
        EXPECT_EQ(QApplication::focusWidget(), dialog.GetDlgItem(ui::IDCANCEL)->Widget());
    });
}

TEST_F(DialogLayoutTest, SearchProgressWindow) {
    const Units u = UnitsOf("Verdana", 8);
    EXPECT_GE(u.cx, 5);
    EXPECT_LE(u.cx, 8);
    EXPECT_GE(u.cy, 11);
    EXPECT_LE(u.cy, 15);
    CSearchProgressDialog dialog;
    WhileShown(dialog, [&] {
        // Inspected before the first tick: no search has started.
        EXPECT_EQ(dialog.Ticks(), 0);
        QWidget* window = dialog.Widget();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle().toStdString(), "Network Communication");
        EXPECT_EQ(window->size(), QSize(Round(167, u.cx, 4), Round(12, u.cy, 8)));
        EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(0, 0));  // at 0,0, not centred
        EXPECT_EQ(window->font().family().toStdString(), "Verdana");
        EXPECT_EQ(QFontInfo(window->font()).family().toStdString(), FaceOf("Verdana"));
        EXPECT_EQ(window->font().pointSize(), 8);
        EXPECT_EQ(window->font().weight(), QFont::Normal);
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // tool window
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);  // no system menu, no close box
        EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
        CheckDialogRow(dialog, u,
                       {203, "progress", "Progress1", 0, 0, 167, 12, true, true,
                        false});
        ASSERT_NE(dialog.Progress(), nullptr);
        EXPECT_TRUE(dialog.Progress()->HasBorder());
        EXPECT_TRUE(dialog.Progress()->IsSmooth());
    });
}

}  // namespace
}  // namespace layout

int main(int argc, char** argv) {
    layout::g_private = testnet::EnterPrivateNetwork(false);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
