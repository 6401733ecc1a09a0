// Layout tables: one row per control as the window's design places it, checked against the live
// widgets on the offscreen platform (96 dpi, the fonts scripts/setup installs).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabBar>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/form.h"

namespace layout {

inline constexpr std::uint32_t kAny = 0xFFFFFFFFu;          // colour the design does not give
inline constexpr std::uint32_t kTransparent = 0xFFFFFFFEu;  // background not painted

struct Font {
    const char* family;
    double points;
    int weight;  // 400 normal, 700 bold
};

struct Row {
    std::string control;    // name, with "(index)" for an element of a control array
    std::string container;  // the form's name, a control's name, or "<tab control> tab <n>"
    int left, top, width, height;  // twips, as the design gives them
    std::string caption;           // caption, text of a box, tab captions joined by "|"
    Font font;
    std::uint32_t fore, back;  // &H00BBGGRR, kAny or kTransparent
    bool visible, enabled;
};

// Twips to pixels at 96 dots per inch (15 twips a pixel), to the nearest pixel.
inline int Px(int twips) {
    return (twips * 2 + 15) / 30;
}

// The faces that draw the design's families here.
inline std::string FaceOf(const std::string& family) {
    static const std::map<std::string, std::string> faces = {
        {"Arial", "Liberation Sans"}, {"MS Sans Serif", "Liberation Sans"}, {"Verdana", "DejaVu Sans"}};
    auto it = faces.find(family);
    return it == faces.end() ? family : it->second;
}

inline QColor Bgr(std::uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

inline std::string Hex(const QColor& c) {
    char text[16];
    std::snprintf(text, sizeof text, "&H00%02X%02X%02X", c.blue(), c.green(), c.red());
    return text;
}

// Whether the colour is drawn somewhere in the widget.
inline bool Draws(QWidget* w, const QColor& colour) {
    const QImage image = w->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= 8 && std::abs(c.green() - colour.green()) <= 8 &&
                std::abs(c.blue() - colour.blue()) <= 8)
                return true;
        }
    return false;
}

inline void ExpectFont(const QFont& actual, const Font& expected) {
    EXPECT_EQ(actual.family().toStdString(), expected.family);
    EXPECT_EQ(QFontInfo(actual).family().toStdString(), FaceOf(expected.family));
    EXPECT_DOUBLE_EQ(actual.pointSizeF(), expected.points);
    EXPECT_EQ(actual.weight(), expected.weight);
}

inline void ExpectTestScreen() {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 96.0);
}

// A form's window: caption, fixed client size in twips, the tool-window frame with a close box
// and no minimise or maximise box (no task-bar button).
inline void ExpectFixedToolWindow(QWidget* window, const std::string& caption, int widthTwips,
                                  int heightTwips) {
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), caption);
    EXPECT_EQ(window->size(), QSize(Px(widthTwips), Px(heightTwips)));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

inline void ExpectCentred(QWidget* window) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), 2);
}

// --- forms ---------------------------------------------------------------------------------------

inline forms::Control* Find(const forms::Form& form, const std::string& control) {
    const auto open = control.find('(');
    if (open == std::string::npos) return form.Control(control);
    return form.Control(control.substr(0, open), std::atoi(control.c_str() + open + 1));
}

inline std::string NameOf(const forms::Control& c) {
    return c.Index() < 0 ? c.Name() : c.Name() + "(" + std::to_string(c.Index()) + ")";
}

// The name of the container a control was placed in.
inline std::string ContainerOf(forms::Form& form, const forms::Control& control) {
    QWidget* parent = control.Widget()->parentWidget();
    if (parent == form.ClientWidget()) return form.Name();
    for (const auto& c : form.Controls()) {
        if (auto* tabs = dynamic_cast<forms::TabControl*>(c.get())) {
            for (int t = 0; t < tabs->Tabs(); ++t)
                if (tabs->Page(t).ClientWidget() == parent)
                    return NameOf(*tabs) + " tab " + std::to_string(t);
        }
        if (auto* frame = dynamic_cast<forms::Frame*>(c.get()))
            if (frame->ClientWidget() == parent) return NameOf(*frame);
    }
    return "?";
}

inline std::string CaptionOf(const forms::Control& c) {
    if (auto* l = dynamic_cast<const forms::Label*>(&c)) return l->Caption();
    if (auto* b = dynamic_cast<const forms::CommandButton*>(&c)) return b->Caption();
    if (auto* f = dynamic_cast<const forms::Frame*>(&c)) return f->Caption();
    if (auto* t = dynamic_cast<const forms::TextBox*>(&c)) return t->Text();
    if (auto* tabs = dynamic_cast<const forms::TabControl*>(&c)) {
        std::string joined;
        for (int t = 0; t < tabs->Tabs(); ++t) joined += (t ? "|" : "") + tabs->TabCaption(t);
        return joined;
    }
    return "";
}

inline QFont FontOf(const forms::Control& c) {
    if (auto* tabs = dynamic_cast<const forms::TabControl*>(&c)) return tabs->Bar()->font();
    return c.Widget()->font();
}

// Palette roles that draw a control's text and background.
inline std::pair<QPalette::ColorRole, QPalette::ColorRole> RolesOf(const forms::Control& c) {
    if (dynamic_cast<const forms::TextBox*>(&c)) return {QPalette::Text, QPalette::Base};
    if (dynamic_cast<const forms::CommandButton*>(&c)) return {QPalette::ButtonText, QPalette::Button};
    return {QPalette::WindowText, QPalette::Window};
}

inline void CheckRow(forms::Form& form, const Row& row) {
    SCOPED_TRACE(row.control);
    forms::Control* c = Find(form, row.control);
    ASSERT_NE(c, nullptr);
    QWidget* w = c->Widget();
    EXPECT_EQ(ContainerOf(form, *c), row.container);
    EXPECT_EQ(w->geometry(), QRect(Px(row.left), Px(row.top), Px(row.width), Px(row.height)));
    EXPECT_EQ(CaptionOf(*c), row.caption);
    ExpectFont(FontOf(*c), row.font);
    // A one-line caption is whole on its line (a label breaks a longer one and loses its end).
    const QFontMetrics metrics(FontOf(*c));
    if (!dynamic_cast<forms::TabControl*>(c) && w->height() < 2 * metrics.height()) {
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(row.caption)), w->width())
            << "caption does not fit";
    }
    const auto [foreRole, backRole] = RolesOf(*c);
    if (row.fore != kAny) {
        EXPECT_EQ(Hex(w->palette().color(QPalette::Active, foreRole)), Hex(Bgr(row.fore)));
        // Bold captions have fully covered pixels that show the colour itself.
        if (w->isVisible() && !row.caption.empty() && row.font.weight == 700) {
            EXPECT_TRUE(Draws(w, Bgr(row.fore))) << "text colour not drawn";
        }
    }
    if (row.back == kTransparent) {
        EXPECT_FALSE(w->autoFillBackground());
    } else if (row.back != kAny) {
        EXPECT_EQ(Hex(w->palette().color(QPalette::Active, backRole)), Hex(Bgr(row.back)));
        if (backRole == QPalette::Window) {
            EXPECT_TRUE(w->autoFillBackground());
        }
    }
    EXPECT_EQ(c->Visible(), row.visible);
    EXPECT_EQ(!w->isHidden(), row.visible);
    EXPECT_EQ(c->Enabled(), row.enabled);
    EXPECT_EQ(w->isEnabled(), row.enabled);
}

// The control that has the keyboard focus ("" for none).
inline std::string FocusedControl(const forms::Form& form) {
    QWidget* focus = QApplication::focusWidget();
    for (const auto& c : form.Controls())
        if (focus != nullptr && c->FocusWidget() == focus) return NameOf(*c);
    return focus ? "<" + focus->objectName().toStdString() + ">" : "";
}

// Presses Tab from `first` until the focus comes back to it; returns the controls visited.
inline std::vector<std::string> TabWalk(forms::Form& form, forms::Control& first) {
    first.SetFocus();
    std::vector<std::string> order;
    for (int i = 0; i < 40; ++i) {
        const std::string name = FocusedControl(form);
        if (i > 0 && name == NameOf(first)) break;
        order.push_back(name);
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr) break;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &release);
    }
    return order;
}

}  // namespace layout
