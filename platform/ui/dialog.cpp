/*
 * Builds a modal dialog from a template, runs it in a local event loop and returns the code it was
 * ended with. DoModal drives the sequence: it makes the window, then the controls, calls the
 * virtual hooks, blocks in the loop and tears everything down. Button clicks pass through Command,
 * while Esc and the close box pass through DialogWindow, and both ways end in the same virtual
 * handlers. EndDialog connects a handler back to DoModal through result_, ended_ and loop_.
 * Positions and sizes are in dialog units, scaled by the dialog's font, so the font has to be set
 * before anything is measured.
 */
#include "platform/ui/dialog.h"

#include "platform/ui/fonts.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <algorithm>

namespace ui {

namespace {

QString ToQString(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Templates and dialog units

ControlTemplate ControlTemplate::PushButton(int id, std::string text, int x, int y, int cx, int cy,
                                            bool isDefault) {
    ControlTemplate c;
    c.kind = PushButtonKind;
    c.id = id;
    c.text = std::move(text);
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    c.defaultButton = isDefault;
    return c;
}

ControlTemplate ControlTemplate::ProgressBar(int id, int x, int y, int cx, int cy, bool border,
                                             bool smooth, std::string text) {
    ControlTemplate c;
    c.kind = ProgressBarKind;
    c.id = id;
    c.text = std::move(text);
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    c.border = border;
    c.smooth = smooth;
    return c;
}

QFont DialogFont(const std::string& family, int pointSize) {
    return DesignFont(family, pointSize);
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    DialogBaseUnits units;
    // Dividing the width of 52 letters by 26 gives twice the average width; adding 1 and halving
    // rounds that to whole pixels. A width of 330 gives 12, then 13 / 2 = 6.
    units.cx = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
    units.cy = metrics.height();
    return units;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    long long product = static_cast<long long>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    // Rounding is done on magnitudes and the sign put back last, because integer division
    // truncates towards zero. MulDiv(-5, 3, 2) takes 15 and 2, gets (15 + 1) / 2 = 8 and returns
    // -8.
    long long num = product < 0 ? -product : product;
    const long long den = c < 0 ? -static_cast<long long>(c) : c;
    long long q = (num + den / 2) / den;
    return static_cast<int>(negative ? -q : q);
}

Rect MapDialogRect(const DialogBaseUnits& units, const Rect& du) {
    Rect px;
    // With units.cx = 6, 187 dialog units become 1122 / 4 = 280.5, rounded to 281 pixels.
    px.left = MulDiv(du.left, units.cx, 4);
    px.right = MulDiv(du.right, units.cx, 4);
    px.top = MulDiv(du.top, units.cy, 8);
    px.bottom = MulDiv(du.bottom, units.cy, 8);
    return px;
}

// ---------------------------------------------------------------------------------------------
// Controls

bool Window::EnableWindow(bool enable) {
    const bool wasDisabled = !widget_->isEnabled();
    widget_->setEnabled(enable);
    return wasDisabled;
}

bool Window::IsWindowEnabled() const {
    return widget_->isEnabled();
}

void Window::UpdateWindow() {
    widget_->repaint();
}

PushButton::PushButton(int id, QPushButton* button) : Window(id, button), button_(button) {}

std::string PushButton::GetWindowText() const {
    return button_->text().toStdString();
}

bool PushButton::IsDefault() const {
    return button_->isDefault();
}

void PushButton::Click() {
    button_->click();
}

ProgressBar::ProgressBar(int id, QProgressBar* bar, bool border, bool smooth)
    : Window(id, bar), bar_(bar), border_(border), smooth_(smooth) {
    bar_->setTextVisible(false);
    Show();
}

int ProgressBar::Clamp(int pos) const {
    // std::clamp is undefined when the lower bound exceeds the upper one, so an inverted range
    // pins the position to lo_.
    if (lo_ > hi_) return lo_;
    return std::clamp(pos, lo_, hi_);
}

void ProgressBar::Show() {
    if (lo_ < hi_) {
        bar_->setRange(lo_, hi_);
        bar_->setValue(pos_);
    } else {
        bar_->setRange(0, 1);  // an empty range shows an empty bar, not a busy one
        bar_->setValue(0);
    }
}

std::pair<int, int> ProgressBar::SetRange(int lo, int hi) {
    const std::pair<int, int> previous{lo_, hi_};
    lo_ = lo;
    hi_ = hi;
    // A position outside the new range moves to its nearest bound: 50 becomes 10 when the range
    // shrinks to 0..10.
    pos_ = Clamp(pos_);
    Show();
    return previous;
}

void ProgressBar::GetRange(int& lo, int& hi) const {
    lo = lo_;
    hi = hi_;
}

int ProgressBar::SetPos(int pos) {
    const int previous = pos_;
    pos_ = Clamp(pos);
    Show();
    return previous;
}

int ProgressBar::GetPos() const {
    return pos_;
}

int ProgressBar::SetStep(int step) {
    const int previous = step_;
    step_ = step;
    return previous;
}

int ProgressBar::StepIt() {
    const int previous = pos_;
    // The sum is widened so that a large step cannot overflow int before the comparisons. Landing
    // exactly on a bound does not wrap: with range 0..10 and step 10, position 0 goes to 10, and
    // the next step starts over at 0.
    const long long next = static_cast<long long>(pos_) + step_;
    if (next > hi_)
        pos_ = lo_;
    else if (next < lo_)
        pos_ = hi_;
    else
        pos_ = static_cast<int>(next);
    // Matters for an inverted range, where wrapping may have picked hi_; Clamp brings the position
    // back to lo_.
    pos_ = Clamp(pos_);
    Show();
    return previous;
}

// ---------------------------------------------------------------------------------------------
// The dialog window

class Dialog::DialogWindow : public QDialog {
  public:
    DialogWindow(Dialog& owner, QWidget* parent, Qt::WindowFlags flags)
        : QDialog(parent, flags), owner_(owner) {}

    void FocusFirstControl() { focusNextChild(); }

    // Esc and the close box both arrive here.
    void reject() override { owner_.OnCancel(); }
    // Neither override calls the QDialog version, which would hide the window. A handler that does
    // not reach EndDialog therefore keeps the dialog open.
    void accept() override { owner_.OnOK(); }

  private:
    Dialog& owner_;
};

// The lambda calls the virtual OnTimer, so ticks reach a subclass's override.
Dialog::Dialog(DialogTemplate tmpl, QWidget* parent)
    : template_(std::move(tmpl)), parent_(parent), timers_([this](int id) { OnTimer(id); }) {}

Dialog::~Dialog() {
    // A dialog must not be destroyed while its modal loop runs.
    DestroyWindowObject();
}

void Dialog::CreateWindowObject() {
    Qt::WindowFlags flags = template_.toolWindow ? Qt::Tool : Qt::Dialog;
    // Turns off Qt's default title bar hints, so that the window gets just the ones the template
    // asks for below.
    flags |= Qt::CustomizeWindowHint;
    if (template_.titleBar) flags |= Qt::WindowTitleHint;
    if (template_.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (!template_.titleBar && !template_.modalFrame) flags |= Qt::FramelessWindowHint;

    window_ = new DialogWindow(*this, parent_, flags);
    window_->setWindowTitle(ToQString(template_.caption));
    window_->setFont(DialogFont(template_.fontFamily, template_.fontPointSize));
    window_->setModal(true);
    window_->setWindowModality(Qt::ApplicationModal);
    window_->setSizeGripEnabled(false);
    // Must follow setFont, since BaseUnits reads the font of the existing window. The rectangle
    // starts at 0, so right and bottom are the client width and height.
    const Rect size = MapDialogRect(BaseUnits(), Rect{0, 0, template_.cx, template_.cy});
    window_->setFixedSize(size.right, size.bottom);
}

void Dialog::CreateControls() {
    const DialogBaseUnits units = BaseUnits();
    for (const ControlTemplate& c : template_.controls) {
        // Edges are mapped rather than sizes, so controls that touch in dialog units also touch in
        // pixels. With units.cx = 6, x = 1 and cx = 1 give edges 2 and 3, a width of 1, where
        // mapping the width alone would give 2.
        const Rect r = MapDialogRect(units, Rect{c.x, c.y, c.x + c.cx, c.y + c.cy});
        std::unique_ptr<Window> control;
        QWidget* widget = nullptr;
        if (c.kind == ControlTemplate::PushButtonKind) {
            auto* button = new QPushButton(ToQString(c.text), window_);
            button->setAutoDefault(true);
            button->setDefault(c.defaultButton);
            // Copied so that the lambda holds the value and not the loop's reference.
            const int id = c.id;
            QObject::connect(button, &QPushButton::clicked, [this, id] { Command(id); });
            widget = button;
            control = std::make_unique<PushButton>(c.id, button);
        } else {
            auto* bar = new QProgressBar(window_);
            bar->setObjectName(ToQString(c.text));
            widget = bar;
            control = std::make_unique<ProgressBar>(c.id, bar, c.border, c.smooth);
        }
        widget->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        // Controls are keyed by id: with a repeated id the later wrapper replaces the earlier one
        // in lookups, while the earlier widget stays in the window.
        controls_[c.id] = std::move(control);
    }
}

void Dialog::DestroyWindowObject() {
    timers_.KillAll();
    // The wrappers hold plain pointers to widgets that the window owns, so they are dropped before
    // the window deletes those widgets.
    controls_.clear();
    if (window_) {
        window_->hide();
        delete window_;
        window_ = nullptr;
    }
}

void Dialog::Place() {
    if (template_.centred) {
        QRect area;
        if (parent_)
            area = QRect(parent_->mapToGlobal(QPoint(0, 0)), parent_->size());
        else if (QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        const QSize frame = window_->frameGeometry().size();
        window_->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
        return;
    }
    // Relative to the parent's client area, else to the screen.
    const Rect pos = MapDialogRect(BaseUnits(), Rect{template_.x, template_.y, 0, 0});
    const QPoint origin = parent_ ? parent_->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    window_->move(origin + QPoint(pos.left, pos.top));
}

int Dialog::DoModal() {
    if (window_ || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return -1;
    ended_ = false;
    result_ = 0;
    // EndDialog suspends the timers; lifting that here lets the same Dialog object run again. It
    // comes before OnCreate, which may already set timers.
    timers_.Suspend(false);

    CreateWindowObject();
    if (OnCreate() == -1) {
        // A refused window is removed without OnInitDialog or OnDestroy being called.
        DestroyWindowObject();
        return -1;
    }
    CreateControls();
    const bool setFocus = OnInitDialog();

    // EndDialog may already have been called from OnCreate or OnInitDialog. The window is then
    // never shown, but OnDestroy still runs and the code is still returned.
    if (!ended_) {
        Place();
        window_->show();
        if (setFocus) window_->FocusFirstControl();
        QEventLoop loop;
        loop_ = &loop;
        // Showing or focusing the window can run handlers that call EndDialog while loop_ is still
        // set to null. No exit would reach the loop in that case, so it must not be entered.
        if (!ended_) loop.exec(QEventLoop::DialogExec);
        // The loop is a local object; clearing the pointer keeps a later EndDialog, for instance
        // from OnDestroy, from using it.
        loop_ = nullptr;
    }

    OnDestroy();
    DestroyWindowObject();
    return result_;
}

void Dialog::EndDialog(int code) {
    if (!window_) return;
    // A further call before the window is destroyed overwrites the code, so the last one given is
    // what DoModal returns.
    result_ = code;
    ended_ = true;
    // No more ticks once the end is decided; the loop returns when control reaches it.
    timers_.Suspend(true);
    if (loop_) loop_->exit(code);
}

bool Dialog::OnInitDialog() {
    DoDataExchange();
    return true;
}

void Dialog::Command(int id) {
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
    else
        OnCommand(id);
}

Window* Dialog::GetDlgItem(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.get();
}

ProgressBar* Dialog::GetProgressBar(int id) const {
    // Gives null both for an unknown id and for a control of another kind.
    return dynamic_cast<ProgressBar*>(GetDlgItem(id));
}

PushButton* Dialog::GetButton(int id) const {
    return dynamic_cast<PushButton*>(GetDlgItem(id));
}

bool Dialog::SetTimer(int id, unsigned ms) {
    if (!window_) return false;
    timers_.Set(id, ms);
    return true;
}

bool Dialog::KillTimer(int id) {
    if (!window_) return false;
    return timers_.Kill(id);
}

void Dialog::UpdateWindow() {
    if (window_) window_->repaint();
}

bool Dialog::IsVisible() const {
    return window_ && window_->isVisible();
}

QWidget* Dialog::Widget() const {
    return window_;
}

DialogBaseUnits Dialog::BaseUnits() const {
    // Without a window the template's font is measured, so the units can be asked for before
    // DoModal.
    return BaseUnitsOf(window_ ? window_->font()
                               : DialogFont(template_.fontFamily, template_.fontPointSize));
}

bool Dialog::ClickButton(int id) {
    PushButton* button = GetButton(id);
    if (!button) return false;
    button->Click();
    // True means that the button exists, not that the click had an effect: a disabled button
    // ignores it.
    return true;
}

void Dialog::PressEscape() {
    if (!window_) return;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers at once, so OnCancel has run by the time this returns; QDialog turns Esc
    // into reject().
    QApplication::sendEvent(window_, &press);
}

void Dialog::CloseBox() {
    // QDialog's close handling calls reject() only while the window is visible.
    if (window_) window_->close();
}

}  // namespace ui
