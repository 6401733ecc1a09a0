// Forms and the control base.
//
// A form is a top-level window whose controls are made by its Design() each time it is loaded
// and destroyed when it is unloaded:
//
//   class FormLogin : public forms::Form {
//     public:
//       FormLogin() : Form("formAccount") {}
//     protected:
//       void Design() override {
//           SetCaption("Login");
//           SetClientSize(4560, 1800);
//           auto& boxes = AddArray<forms::TextBox>("txtAccount");
//           boxes.Add(0, *this).Move(1440, 240, 3015, 405);
//           auto& submit = Add<forms::CommandButton>(*this, "Command1");
//           submit.Click = [this] { Unload(); };
//       }
//   };
//
// Positions are in twips inside the container's client area. A control takes the form's font
// when it is made (not its container's), so set the form's font first in Design. Events of controls
// are std::function members; elements of a control array forward theirs to the array's handler with
// the element's index. Every event runs through forms::Dispatch.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/forms/runtime.h"

class QWidget;
class QMenu;

namespace forms {

class Form;
class Control;

// Anything that holds controls: a form, a frame, a page of a tab control.
class Container {
  public:
    virtual ~Container() = default;
    virtual QWidget* ClientWidget() = 0;
    virtual Form& OwnerForm() = 0;
};

// Mouse buttons and shift keys as MouseDown reports them.
enum : int { vbLeftButton = 1, vbRightButton = 2, vbMiddleButton = 4 };
enum : int { vbShiftMask = 1, vbCtrlMask = 2, vbAltMask = 4 };

// The codes above for a Qt mouse button (0 for any other) and for keyboard modifiers.
int ButtonCode(Qt::MouseButton b);
int ShiftCode(Qt::KeyboardModifiers m);

class Control {
  public:
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const std::string& Name() const { return name_; }
    int Index() const { return index_; }  // -1 when not in a control array
    Form& OwnerForm() const { return *form_; }
    QWidget* Widget() const { return widget_; }
    // The widget that takes the keyboard focus for the control.
    virtual QWidget* FocusWidget() const { return widget_; }

    // Placement in twips inside the container.
    void Move(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    std::string ToolTipText() const;
    void SetToolTipText(const std::string& text);
    std::uint32_t BackColor() const { return back_color_; }
    virtual void SetBackColor(std::uint32_t bgr);
    std::uint32_t ForeColor() const { return fore_color_; }
    virtual void SetForeColor(std::uint32_t bgr);
    virtual void SetFont(const std::string& family, double pointSize, bool bold = false);
    int MousePointer() const { return mouse_pointer_; }
    void SetMousePointer(int pointer);
    void SetMouseIcon(const QCursor& cursor);  // used by vbCustom; default: a pointing hand
    int TabIndex() const { return tab_index_; }
    void SetTabIndex(int index);

    void SetFocus();

    // Events common to the controls that raise them.
    std::function<void()> Click;
    std::function<void()> DblClick;
    std::function<void(int button, int shift, float x, float y)> MouseDown;

  protected:
    Control(Container& parent, std::string name, int index, QWidget* widget);

    // Runs an event handler through the run time.
    static void Raise(const std::function<void()>& handler);
    void RaiseClick();
    void RaiseDblClick();
    void RaiseMouseDown(int button, int shift, float x, float y);

    // Routes mouse presses and double clicks of `w` to MouseDown / DblClick, and a press and
    // release on it to Click when `clicks` is set.
    void WatchMouse(QWidget* w, bool clicks);
    // Applies the colours to the palette roles `backRole` and `foreRole`.
    void ApplyColors(int backRole, int foreRole);
    void SetDefaultColors(std::uint32_t back, std::uint32_t fore);
    // Called after Move with the new size.
    virtual void Resized() {}

  private:
    friend class Form;
    class MouseWatcher;

    Form* form_;
    std::string name_;
    int index_;
    QWidget* widget_;  // owned by the Qt parent
    bool enabled_ = true;
    bool visible_ = true;
    std::uint32_t back_color_ = kSysButtonFace;
    std::uint32_t fore_color_ = kSysButtonText;
    bool back_color_set_ = false;
    bool fore_color_set_ = false;
    int mouse_pointer_ = vbDefault;
    QCursor mouse_icon_;
    bool mouse_icon_set_ = false;
    int tab_index_ = -1;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int back_role_ = -1, fore_role_ = -1;
};

// Type-independent part of a control array.
class ControlArrayBase {
  public:
    virtual ~ControlArrayBase() = default;
    const std::string& Name() const { return name_; }

  protected:
    explicit ControlArrayBase(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// Controls sharing a name, told apart by an index (txt_camera(0) .. txt_camera(9)).
template <class T>
class ControlArray : public ControlArrayBase {
  public:
    explicit ControlArray(Form& form, std::string name)
        : ControlArrayBase(std::move(name)), form_(&form) {}

    // Creates element `index` in `parent`.
    T& Add(int index, Container& parent);

    T& operator[](int index) const {
        auto it = items_.find(index);
        if (it == items_.end())
            throw Error("Control array element '" + std::to_string(index) + "' doesn't exist");
        return *it->second;
    }
    bool Contains(int index) const { return items_.count(index) != 0; }
    int Count() const { return static_cast<int>(items_.size()); }
    int LBound() const { return items_.empty() ? 0 : items_.begin()->first; }
    int UBound() const { return items_.empty() ? -1 : items_.rbegin()->first; }

    std::function<void(int index)> Click;
    std::function<void(int index)> DblClick;
    std::function<void(int index)> Change;  // raised by text boxes only
    std::function<void(int index, int button, int shift, float x, float y)> MouseDown;

  private:
    Form* form_;
    std::map<int, T*> items_;
};

class MenuItem {
  public:
    MenuItem(std::string name, const std::string& caption);
    const std::string& Name() const { return name_; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption) { caption_ = caption; }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }

    std::function<void()> Click;

  private:
    std::string name_;
    std::string caption_;
    bool visible_ = true;
    bool enabled_ = true;
};

// A top-level menu of a form; a hidden one serves as a pop-up menu.
class Menu {
  public:
    Menu(std::string name, const std::string& caption);
    const std::string& Name() const { return name_; }
    const std::string& Caption() const { return caption_; }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }

    MenuItem& AddItem(const std::string& name, const std::string& caption);
    MenuItem* Item(const std::string& name);
    const std::vector<std::unique_ptr<MenuItem>>& Items() const { return items_; }

  private:
    std::string name_;
    std::string caption_;
    bool visible_ = true;
    std::vector<std::unique_ptr<MenuItem>> items_;
};

// Decides which item of a pop-up menu is picked instead of showing it: returns the item's name,
// or "" for none. Empty function: menus are shown at the mouse pointer.
using PopupHook = std::function<std::string(const Menu& menu)>;
void SetPopupHook(PopupHook hook);

enum : int { vbModeless = 0, vbModal = 1 };

class Form : public Container {
  public:
    explicit Form(std::string name);
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string& Name() const { return name_; }

    // Loads the form when it is not loaded: Initialize (first time only), Design, Load.
    // Returns false when one of them failed.
    bool Load();
    // Loads if needed and shows the form; vbModal runs a local event loop until it is unloaded.
    void Show(int style = vbModeless);
    void Hide();
    // Raises Unload, closes the window and discards the controls.
    void Unload();
    bool Loaded() const { return window_ != nullptr; }
    bool IsVisible() const;

    // Window properties (kept across loads; apply at once when loaded).
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    void SetClientSize(int widthTwips, int heightTwips);
    int ClientWidth() const { return client_w_; }
    int ClientHeight() const { return client_h_; }
    // Outer height in twips (caption and border included).
    int Height() const;
    void SetHeight(int twips);
    void SetBackColor(std::uint32_t bgr);
    std::uint32_t BackColor() const { return back_color_; }
    void SetFont(const std::string& family, double pointSize, bool bold = false);
    void SetIcon(const QIcon& icon);
    int MousePointer() const { return mouse_pointer_; }
    void SetMousePointer(int pointer);

    // Shows `menu` as a pop-up at the mouse pointer and raises the picked item's Click.
    void PopupMenu(Menu& menu);

    // Lookup by name (and index for control arrays); nullptr when absent.
    forms::Control* Control(const std::string& name, int index = -1) const;
    template <class T>
    T& Get(const std::string& name, int index = -1) const;
    Menu* FindMenu(const std::string& name) const;
    MenuItem* FindMenuItem(const std::string& name) const;
    const std::vector<std::unique_ptr<forms::Control>>& Controls() const { return controls_; }

    // Orders keyboard focus by TabIndex (called after Design; again after a TabIndex change).
    void ApplyTabOrder();

    QWidget* Window() const;
    QWidget* ClientWidget() override;
    Form& OwnerForm() override { return *this; }

  protected:
    // Event hooks.
    virtual void Form_Initialize() {}
    virtual void Form_Load() {}
    virtual void Form_Activate() {}
    virtual void Form_Unload() {}

    // Creates the controls; runs at each load before Form_Load.
    virtual void Design() {}

    // Creates a control (only while loaded, normally from Design).
    template <class T, class... Args>
    T& Add(Container& parent, const std::string& name, Args&&... args);
    template <class T>
    ControlArray<T>& AddArray(const std::string& name);
    Menu& AddMenu(const std::string& name, const std::string& caption);

  private:
    template <class T>
    friend class ControlArray;
    class FormWindow;

    void Register(std::unique_ptr<forms::Control> control);
    void OnCloseBox();
    void OnActivated();
    void DiscardWindow();

    std::string name_;
    bool initialized_ = false;
    FormWindow* window_ = nullptr;
    QPointer<QWidget> discarded_;  // an unloaded window waiting for deletion
    std::vector<std::unique_ptr<forms::Control>> controls_;
    std::vector<std::unique_ptr<ControlArrayBase>> arrays_;
    std::vector<std::unique_ptr<Menu>> menus_;
    std::function<void()> end_modal_;
    bool unloading_ = false;

    std::string caption_;
    int client_w_ = 4800;
    int client_h_ = 3600;
    int outer_extra_h_ = -1;  // SetHeight before load
    std::uint32_t back_color_ = kSysButtonFace;
    QFont font_;
    bool font_set_ = false;
    QIcon icon_;
    int mouse_pointer_ = vbDefault;
};

template <class T, class... Args>
T& Form::Add(Container& parent, const std::string& name, Args&&... args) {
    if (!Loaded()) throw Error("Form '" + name_ + "' is not loaded");
    auto control = std::make_unique<T>(parent, name, -1, std::forward<Args>(args)...);
    T& ref = *control;
    Register(std::move(control));
    return ref;
}

template <class T>
ControlArray<T>& Form::AddArray(const std::string& name) {
    auto array = std::make_unique<ControlArray<T>>(*this, name);
    ControlArray<T>& ref = *array;
    arrays_.push_back(std::move(array));
    return ref;
}

template <class T>
T& Form::Get(const std::string& name, int index) const {
    auto* c = dynamic_cast<T*>(Control(name, index));
    if (!c) throw Error("Control '" + name + "' not found on form '" + name_ + "'");
    return *c;
}

// Text boxes raise Change; other kinds have none.
template <class T>
concept HasChangeEvent = requires(T t) {
    t.Change = std::function<void()>();
};

template <class T>
T& ControlArray<T>::Add(int index, Container& parent) {
    if (!form_->Loaded()) throw Error("Form '" + form_->Name() + "' is not loaded");
    if (index < 0) throw Error("Invalid control array index");
    if (items_.count(index))
        throw Error("Control array element '" + std::to_string(index) + "' already exists");
    auto control = std::make_unique<T>(parent, name_, index);
    T& ref = *control;
    ref.Click = [this, index] {
        if (Click) Click(index);
    };
    ref.DblClick = [this, index] {
        if (DblClick) DblClick(index);
    };
    ref.MouseDown = [this, index](int b, int s, float x, float y) {
        if (MouseDown) MouseDown(index, b, s, x, y);
    };
    if constexpr (HasChangeEvent<T>) {
        ref.Change = [this, index] {
            if (Change) Change(index);
        };
    }
    form_->Register(std::move(control));
    items_[index] = &ref;
    return ref;
}

}  // namespace forms
