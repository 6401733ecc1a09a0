/*
 * Drives forms in tests by building Qt mouse and key events and handing them straight to the
 * widgets, and compares pictures of the result. The click helpers work out a point and pass it to
 * PressRelease, which goes through SendMouse. Delivery is synchronous, so the widget has handled
 * an event when the helper returns. Grid and tree clicks go to the viewport, the child widget on
 * which Qt's item views receive the mouse.
 */
#include "platform/forms/testing.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>

namespace forms::test {
namespace {

Qt::MouseButton QtButton(int button) {
    switch (button) {
        case vbRightButton:
            return Qt::RightButton;
        case vbMiddleButton:
            return Qt::MiddleButton;
        default:
            return Qt::LeftButton;
    }
}

// `pos` is in the widget's own coordinates. As Qt expects, the held buttons include the button on
// a press but no longer on its release.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void PressRelease(QWidget* w, QPoint pos, Qt::MouseButton button) {
    SendMouse(w, QEvent::MouseButtonPress, pos, button);
    SendMouse(w, QEvent::MouseButtonRelease, pos, button);
}

}  // namespace

void Click(Control& control) {
    MouseClick(control, vbLeftButton);
}

void MouseClick(Control& control, int button) {
    QWidget* w = control.Widget();
    PressRelease(w, w->rect().center(), QtButton(button));
}

// Follows Qt's order: press, release, double-click, release. The double-click event stands in for
// the second press, so the control sees an ordinary click first.
void DblClick(Control& control) {
    QWidget* w = control.Widget();
    QPoint pos = w->rect().center();
    PressRelease(w, pos, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton);
}

void Type(TextBox& box, const std::string& text) {
    QWidget* w = box.Widget();
    // Steps through UTF-16 units, so a character beyond the basic plane arrives as two events. The
    // text travels in the event while the key code stays unknown, so code that looks for a certain
    // key does not match.
    for (QChar ch : QString::fromStdString(text)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

void ClickGridCell(Grid& grid, int row, int col, int button) {
    QPoint pos = grid.CellCentre(row, col);
    PressRelease(grid.Table()->viewport(), pos, QtButton(button));
}

void ClickTab(TabControl& tabs, int tab) {
    QTabBar* bar = tabs.Bar();
    PressRelease(bar, bar->tabRect(tab).center(), Qt::LeftButton);
}

void ClickNode(TreeView& tree, Node& node) {
    QTreeWidget* view = tree.Tree();
    QTreeWidgetItem* item = node.Item();
    // A node without a tree item is passed over silently.
    if (!item) return;
    // Scrolling must come first: visualItemRect is relative to the viewport, and the centre of an
    // item scrolled out of view would lie outside it.
    view->scrollToItem(item);
    PressRelease(view->viewport(), view->visualItemRect(item).center(), Qt::LeftButton);
}

void PickNextPopupItem(const std::string& item, std::string* poppedMenu) {
    // `item` is captured by value because the hook runs after this function has returned; the
    // string behind `poppedMenu` must still exist then.
    SetPopupHook([item, poppedMenu](const Menu& menu) {
        if (poppedMenu) *poppedMenu = menu.Name();
        SetPopupHook({});
        return item;
    });
}

bool SaveScreenshot(Form& form, const std::string& path) {
    if (!form.Window()) return false;
    return form.Window()->grab().save(QString::fromStdString(path), "PNG");
}

// Counts unequal pixels: 5 of 100 give 0.05. One colour level of difference counts as much as
// black against white.
double PictureDifference(const std::string& pathA, const std::string& pathB) {
    QImage a, b;
    if (!a.load(QString::fromStdString(pathA)) || !b.load(QString::fromStdString(pathB)))
        return 1.0;
    // Equal sizes make one null check enough for both, and it keeps the division below from having
    // a zero divisor.
    if (a.size() != b.size() || a.isNull()) return 1.0;
    // A common format lets files of different colour depth be compared by colour alone, without
    // alpha.
    a = a.convertToFormat(QImage::Format_RGB32);
    b = b.convertToFormat(QImage::Format_RGB32);
    long long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

}  // namespace forms::test
