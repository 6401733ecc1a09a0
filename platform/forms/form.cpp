/*
 * Implements forms and their controls on Qt widgets, storing positions in twips and colours as BGR
 * values and converting them on the way to a widget. A form outlives its windows: Load builds a
 * fresh window from the stored properties and lets Design fill it, while Unload parks the controls
 * in the old window and queues that for deletion. Mouse events travel from an event filter to the
 * control's Raise methods, which run a copy of the handler through Dispatch. A non-null window_ is
 * what marks a form as loaded, so it must be set before Design runs.
 */
#include "platform/forms/form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace forms {
namespace {

// The hook is a function-local static, so it is constructed on first use and does not depend on
// the initialization order of other globals.
PopupHook& PopupHookRef() {
    static PopupHook hook;
    return hook;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

void ApplyPointer(QWidget* w, int pointer, const QCursor* custom) {
    switch (pointer) {
        case vbArrow:
            w->setCursor(Qt::ArrowCursor);
            break;
        case vbHourglass:
            w->setCursor(Qt::WaitCursor);
            break;
        case vbCustom:
            w->setCursor(custom ? *custom : QCursor(Qt::PointingHandCursor));
            break;
        // Unsetting, rather than setting an arrow, lets the widget show its parent's cursor again.
        default:
            w->unsetCursor();
            break;
    }
}

// Holds the controls of an unloaded form until its window is deleted, so that a handler that
// unloaded its own form can still return through its control.
class Graveyard : public QObject {
  public:
    using QObject::QObject;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<ControlArrayBase>> arrays;
    std::vector<std::unique_ptr<Menu>> menus;
};

}  // namespace

int ButtonCode(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return vbLeftButton;
        case Qt::RightButton:
            return vbRightButton;
        case Qt::MiddleButton:
            return vbMiddleButton;
        default:
            return 0;
    }
}

// The masks are separate bits, so combinations add up: Shift with Alt gives 1 | 4 = 5.
int ShiftCode(Qt::KeyboardModifiers m) {
    int code = 0;
    if (m & Qt::ShiftModifier) code |= vbShiftMask;
    if (m & Qt::ControlModifier) code |= vbCtrlMask;
    if (m & Qt::AltModifier) code |= vbAltMask;
    return code;
}

void SetPopupHook(PopupHook hook) {
    PopupHookRef() = std::move(hook);
}

// --- Control -------------------------------------------------------------------------------------

class Control::MouseWatcher : public QObject {
  public:
    // The watched widget is the QObject parent, so the watcher is deleted together with it.
    MouseWatcher(Control* control, QWidget* w, bool clicks)
        : QObject(w), control_(control), clicks_(clicks) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* me = static_cast<QMouseEvent*>(event);
                // A press of another button clears the flag, so left down, right down, left up
                // raises no Click.
                pressed_ = me->button() == Qt::LeftButton;
                QPointF p = me->position();
                control_->RaiseMouseDown(ButtonCode(me->button()), ShiftCode(me->modifiers()),
                                         static_cast<float>(PixelsToTwips(qRound(p.x()))),
                                         static_cast<float>(PixelsToTwips(qRound(p.y()))));
                break;
            }
            case QEvent::MouseButtonRelease: {
                auto* me = static_cast<QMouseEvent*>(event);
                // Qt keeps sending the release to the pressed widget even when the pointer has
                // left it; this test lets the user cancel a click by dragging off.
                bool inside = w->rect().contains(me->position().toPoint());
                if (clicks_ && pressed_ && me->button() == Qt::LeftButton && inside)
                    control_->RaiseClick();
                pressed_ = false;
                break;
            }
            // Qt delivers a double click as press, release, double click, release. pressed_ is
            // already false at the last release, so the whole sequence raises one MouseDown, one
            // Click and one DblClick.
            case QEvent::MouseButtonDblClick: {
                auto* me = static_cast<QMouseEvent*>(event);
                if (me->button() == Qt::LeftButton) control_->RaiseDblClick();
                break;
            }
            default:
                break;
        }
        // The event is only observed: returning false passes it on to the widget, which handles it
        // after the control's handlers have run.
        return false;
    }

  private:
    Control* control_;
    bool clicks_;
    bool pressed_ = false;
};

Control::Control(Container& parent, std::string name, int index, QWidget* widget)
    : form_(&parent.OwnerForm()), name_(std::move(name)), index_(index), widget_(widget) {
    // Array elements get their index in the object name: element 0 of txtAccount becomes
    // "txtAccount(0)", while index -1 leaves the plain name.
    widget_->setObjectName(Q(index_ < 0 ? name_ : name_ + "(" + std::to_string(index_) + ")"));
    // Controls take the form's font, not their container's.
    if (QWidget* window = form_->Window()) widget_->setFont(window->font());
    // Qt does not show a child added to an already visible parent by itself, so a control created
    // after the form is shown needs this call.
    widget_->show();
}

Control::~Control() = default;

// The twips are stored as given, so the getters return exactly what was set and not a value
// rounded through pixels. Resized comes last so that overrides see the new geometry.
void Control::Move(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    widget_->setGeometry(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                         TwipsToPixels(height));
    Resized();
}

int Control::Left() const {
    return left_;
}
int Control::Top() const {
    return top_;
}
int Control::Width() const {
    return width_;
}
int Control::Height() const {
    return height_;
}

void Control::SetEnabled(bool enabled) {
    enabled_ = enabled;
    widget_->setEnabled(enabled);
}

// The control's own setting is kept apart because Qt's isVisible() is also false while the window
// is hidden, for instance during Design.
void Control::SetVisible(bool visible) {
    visible_ = visible;
    widget_->setVisible(visible);
}

std::string Control::ToolTipText() const {
    return widget_->toolTip().toStdString();
}
void Control::SetToolTipText(const std::string& text) {
    widget_->setToolTip(Q(text));
}

void Control::SetBackColor(std::uint32_t bgr) {
    back_color_ = bgr;
    back_color_set_ = true;
    ApplyColors(back_role_, fore_role_);
}

void Control::SetForeColor(std::uint32_t bgr) {
    fore_color_ = bgr;
    fore_color_set_ = true;
    ApplyColors(back_role_, fore_role_);
}

// Changes only what BackColor and ForeColor report. The "set" flags stay as they are, so
// ApplyColors does not write these values to the palette on their account.
void Control::SetDefaultColors(std::uint32_t back, std::uint32_t fore) {
    back_color_ = back;
    fore_color_ = fore;
}

// Remembers the roles so that later colour changes reach the same ones; -1 stands for Window and
// WindowText. Starting from the widget's current palette leaves the other roles alone.
void Control::ApplyColors(int backRole, int foreRole) {
    back_role_ = backRole;
    fore_role_ = foreRole;
    QPalette palette = widget_->palette();
    if (back_color_set_) {
        auto role = backRole < 0 ? QPalette::Window : static_cast<QPalette::ColorRole>(backRole);
        palette.setColor(role, ColorFromBgr(back_color_));
        // A child widget does not paint its Window colour unless it fills its own background.
        if (role == QPalette::Window) widget_->setAutoFillBackground(true);
    }
    if (fore_color_set_) {
        auto role =
            foreRole < 0 ? QPalette::WindowText : static_cast<QPalette::ColorRole>(foreRole);
        palette.setColor(role, ColorFromBgr(fore_color_));
    }
    widget_->setPalette(palette);
}

void Control::SetFont(const std::string& family, double pointSize, bool bold) {
    widget_->setFont(MakeFont(family, pointSize, bold));
}

void Control::SetMousePointer(int pointer) {
    mouse_pointer_ = pointer;
    ApplyPointer(widget_, pointer, mouse_icon_set_ ? &mouse_icon_ : nullptr);
}

void Control::SetMouseIcon(const QCursor& cursor) {
    mouse_icon_ = cursor;
    mouse_icon_set_ = true;
    // With another pointer active the icon is just stored, and takes effect once vbCustom is
    // selected.
    if (mouse_pointer_ == vbCustom) SetMousePointer(vbCustom);
}

void Control::SetTabIndex(int index) {
    tab_index_ = index;
    // The form already counts as loaded during Design, so each change there relinks the controls
    // registered so far.
    if (form_->Loaded()) form_->ApplyTabOrder();
}

void Control::SetFocus() {
    FocusWidget()->setFocus(Qt::OtherFocusReason);
}

void Control::Raise(const std::function<void()>& handler) {
    if (!handler) return;
    std::function<void()> copy = handler;  // the handler may replace itself
    Dispatch(copy);
}

void Control::RaiseClick() {
    Raise(Click);
}
void Control::RaiseDblClick() {
    Raise(DblClick);
}

void Control::RaiseMouseDown(int button, int shift, float x, float y) {
    if (!MouseDown) return;
    // Copied for the same reason as in Raise. The lambda borrows the copy and the arguments by
    // reference, so it must finish before this method returns.
    auto handler = MouseDown;
    Dispatch([&] { handler(button, shift, x, y); });
}

void Control::WatchMouse(QWidget* w, bool clicks) {
    w->installEventFilter(new MouseWatcher(this, w, clicks));
}

// --- menus ---------------------------------------------------------------------------------------

MenuItem::MenuItem(std::string name, const std::string& caption)
    : name_(std::move(name)), caption_(caption) {}

Menu::Menu(std::string name, const std::string& caption)
    : name_(std::move(name)), caption_(caption) {}

MenuItem& Menu::AddItem(const std::string& name, const std::string& caption) {
    // Items are held by pointer, so references returned earlier stay valid when the vector grows.
    items_.push_back(std::make_unique<MenuItem>(name, caption));
    return *items_.back();
}

MenuItem* Menu::Item(const std::string& name) {
    for (auto& item : items_)
        if (item->Name() == name) return item.get();
    return nullptr;
}

// --- Form ----------------------------------------------------------------------------------------

class Form::FormWindow : public QWidget {
  public:
    explicit FormWindow(Form* form)
        : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
          form_(form) {}

    Form* form_;  // null once the form let go of the window
    // Belongs to the window, not the form: hiding and showing again keeps the position the user
    // chose, while a new load centres afresh.
    bool centred_ = false;

  protected:
    // Closes for real only when the form is already unloading or has let go of the window;
    // otherwise the close box is turned into an Unload.
    void closeEvent(QCloseEvent* event) override {
        if (form_ && !form_->unloading_) {
            // The form decides: Unload discards this window.
            event->ignore();
            form_->OnCloseBox();
            return;
        }
        event->accept();
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && form_) form_->OnActivated();
        return QWidget::event(event);
    }
};

QWidget* Form::Window() const {
    return window_;
}
QWidget* Form::ClientWidget() {
    return window_;
}

Form::Form(std::string name) : name_(std::move(name)), font_(MakeFont("Arial", 8.25)) {}

Form::~Form() {
    if (window_) {
        // Cut the link first, so that events during the teardown cannot call back into the form.
        // Form_Unload is not raised on this path.
        window_->form_ = nullptr;
        detail::NoteFormLoaded(false);
    }
    controls_.clear();
    arrays_.clear();
    menus_.clear();
    delete window_;
    // The QPointer is null if Qt has already deleted the window, so it is not deleted twice.
    delete discarded_.data();
}

// False does not mean that there is no window: outside startup, a failed step is recorded in ok
// and loading goes on.
bool Form::Load() {
    if (window_) return true;
    bool ok = true;
    if (!initialized_) {
        // Set before the call, so a failed Form_Initialize is not repeated by the next Load.
        initialized_ = true;
        ok = Dispatch([this] { Form_Initialize(); });
        if (!ok && InStartup()) return false;
    }
    // Do not wait for the event loop: the previous window goes now, and with it the controls,
    // arrays and menus in its Graveyard. Pointers to them end here.
    if (discarded_ && !unloading_) delete discarded_.data();
    window_ = new FormWindow(this);
    window_->setObjectName(Q(name_));
    window_->setWindowTitle(Q(caption_));
    window_->setFixedSize(TwipsToPixels(client_w_), TwipsToPixels(client_h_));
    // Must precede Design, because each control copies the window's font in its constructor.
    window_->setFont(font_);
    if (!icon_.isNull()) window_->setWindowIcon(icon_);
    SetBackColor(back_color_);
    ApplyPointer(window_, mouse_pointer_, nullptr);
    detail::NoteFormLoaded(true);

    bool designed = Dispatch([this] {
        Design();
        ApplyTabOrder();
    });
    if (!designed) {
        // window_ stays set here, so a later Unload or the destructor still balances the
        // NoteFormLoaded(true) above.
        if (InStartup()) return false;
        ok = false;
    }
    if (!window_) return false;  // unloaded by its own handlers
    if (!Dispatch([this] { Form_Load(); })) ok = false;
    return ok;
}

void Form::Show(int style) {
    Load();
    // Test the window, not Load's result: Form_Load may unload the form and Load still returns
    // true.
    if (!window_) return;
    Qt::WindowModality modality = style == vbModal ? Qt::ApplicationModal : Qt::NonModal;
    // Qt applies a changed modality only when the window is next shown, so a visible one is hidden
    // first.
    if (window_->windowModality() != modality) {
        if (window_->isVisible()) window_->hide();
        window_->setWindowModality(modality);
    }
    if (!window_->centred_) {
        window_->centred_ = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            // For a 1920 x 1040 area at the origin the centre is (959, 519), so a 304 x 120 window
            // moves to (807, 459). The size excludes the frame.
            window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
        }
    }
    window_->show();
    if (QGuiApplication::platformName() != "offscreen") window_->raise();
    window_->activateWindow();
    if (style == vbModal) {
        QEventLoop loop;
        // The callback refers to the local loop, so it is cleared as soon as exec returns. Unload
        // calls it; Hide does not, so a hidden modal form keeps Show waiting. The Form object must
        // outlive this call.
        end_modal_ = [&loop] { loop.quit(); };
        loop.exec(QEventLoop::DialogExec);
        end_modal_ = nullptr;
    }
}

void Form::Hide() {
    if (window_) window_->hide();
}

bool Form::IsVisible() const {
    return window_ && window_->isVisible();
}

// Form_Unload runs while the controls still exist, and neither its failure nor a nested Unload
// stops the process. The modal loop is ended after the window is discarded, so Show resumes with
// the form unloaded.
void Form::Unload() {
    if (!window_ || unloading_) return;
    unloading_ = true;
    Dispatch([this] { Form_Unload(); });
    DiscardWindow();
    unloading_ = false;
    if (end_modal_) {
        auto end = std::move(end_modal_);
        end_modal_ = nullptr;
        end();
    }
    detail::NoteFormLoaded(false);
}

void Form::DiscardWindow() {
    if (discarded_) delete discarded_.data();
    // As a child of the window, the graveyard is destroyed with it, which keeps the controls alive
    // until then.
    auto* graveyard = new Graveyard(window_);
    graveyard->controls = std::move(controls_);
    graveyard->arrays = std::move(arrays_);
    graveyard->menus = std::move(menus_);
    // A moved-from vector has no guaranteed contents; clearing makes lookups on the unloaded form
    // find nothing.
    controls_.clear();
    arrays_.clear();
    menus_.clear();
    // Done before hide(), so that events it causes no longer reach the form.
    window_->form_ = nullptr;
    window_->hide();
    window_->deleteLater();
    discarded_ = window_;
    window_ = nullptr;
}

void Form::OnCloseBox() {
    Unload();
}

void Form::OnActivated() {
    Dispatch([this] { Form_Activate(); });
}

void Form::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (window_) window_->setWindowTitle(Q(caption));
}

void Form::SetClientSize(int widthTwips, int heightTwips) {
    client_w_ = widthTwips;
    client_h_ = heightTwips;
    if (window_) window_->setFixedSize(TwipsToPixels(client_w_), TwipsToPixels(client_h_));
}

int Form::Height() const {
    if (!window_) return client_h_;
    int frame = window_->frameGeometry().height() - window_->height();
    return client_h_ + PixelsToTwips(std::max(frame, 0));
}

// Inverse of Height. With a frame of 450 twips, 2250 gives a client height of 1800, and 300 is
// clamped to 0. Without a window the frame counts as 0.
void Form::SetHeight(int twips) {
    int frame = 0;
    if (window_)
        frame = PixelsToTwips(std::max(window_->frameGeometry().height() - window_->height(), 0));
    SetClientSize(client_w_, std::max(twips - frame, 0));
}

void Form::SetBackColor(std::uint32_t bgr) {
    back_color_ = bgr;
    if (!window_) return;
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, ColorFromBgr(bgr));
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
}

void Form::SetFont(const std::string& family, double pointSize, bool bold) {
    font_ = MakeFont(family, pointSize, bold);
    if (window_) window_->setFont(font_);
}

void Form::SetIcon(const QIcon& icon) {
    icon_ = icon;
    if (window_) window_->setWindowIcon(icon);
}

void Form::SetMousePointer(int pointer) {
    mouse_pointer_ = pointer;
    // No custom cursor is passed, so vbCustom on a form shows the pointing hand.
    if (window_) ApplyPointer(window_, pointer, nullptr);
}

void Form::PopupMenu(Menu& menu) {
    MenuItem* picked = nullptr;
    PopupHook hook = PopupHookRef();  // a copy: the hook may remove itself
    if (hook) {
        picked = menu.Item(hook(menu));
    } else {
        QMenu popup(window_);
        std::vector<std::pair<QAction*, MenuItem*>> actions;
        for (auto& item : menu.Items()) {
            if (!item->Visible()) continue;
            QAction* action = popup.addAction(Q(item->Caption()));
            action->setEnabled(item->Enabled());
            actions.emplace_back(action, item.get());
        }
        // Blocks until the menu closes and returns null when it is dismissed; no action matches
        // null, so picked stays null.
        QAction* chosen = popup.exec(QCursor::pos());
        for (auto& [action, item] : actions)
            if (action == chosen) picked = item;
    }
    // Needed for the hook, which may name a hidden or disabled item that a real menu would not let
    // the user pick.
    if (picked && picked->Visible() && picked->Enabled() && picked->Click) {
        std::function<void()> click = picked->Click;
        Dispatch(click);
    }
}

// The index must match as well: an array element is not found with the default of -1.
forms::Control* Form::Control(const std::string& name, int index) const {
    for (auto& c : controls_)
        if (c->Name() == name && c->Index() == index) return c.get();
    return nullptr;
}

Menu* Form::FindMenu(const std::string& name) const {
    for (auto& m : menus_)
        if (m->Name() == name) return m.get();
    return nullptr;
}

// Menus are searched in the order they were added, so the first match wins if two share an item
// name.
MenuItem* Form::FindMenuItem(const std::string& name) const {
    for (auto& m : menus_)
        if (MenuItem* item = m->Item(name)) return item;
    return nullptr;
}

Menu& Form::AddMenu(const std::string& name, const std::string& caption) {
    menus_.push_back(std::make_unique<Menu>(name, caption));
    return *menus_.back();
}

void Form::Register(std::unique_ptr<forms::Control> control) {
    // Without an explicit index a control takes its creation position: the third one registered
    // gets 2.
    if (control->tab_index_ < 0) control->tab_index_ = static_cast<int>(controls_.size());
    controls_.push_back(std::move(control));
}

void Form::ApplyTabOrder() {
    std::vector<forms::Control*> order;
    for (auto& c : controls_)
        if (c->FocusWidget()->focusPolicy() & Qt::TabFocus) order.push_back(c.get());
    // The stable sort keeps controls with equal indices in creation order.
    std::stable_sort(order.begin(), order.end(),
                     [](auto* a, auto* b) { return a->TabIndex() < b->TabIndex(); });
    // Links neighbours from first to last, since each call places the second widget after the
    // first. For A, B, C with indices 2, 0, 1 the calls are (B, C) and (C, A).
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->FocusWidget(), order[i]->FocusWidget());
}

}  // namespace forms
