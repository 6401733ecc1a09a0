// Dialogs made from templates, on Qt Widgets.
//
// Usage:
//
//   ui::DialogTemplate ExchangeTemplate() {
//       ui::DialogTemplate t;
//       t.caption = "Network Communication";
//       t.cx = 187; t.cy = 47;                       // dialog units
//       t.fontFamily = "MS Sans Serif"; t.fontPointSize = 10;
//       t.titleBar = true; t.systemMenu = true; t.modalFrame = true;
//       t.controls.push_back(ui::ControlTemplate::PushButton(2, "Stop", 68, 26, 50, 14, true));
//       t.controls.push_back(ui::ControlTemplate::ProgressBar(1008, 14, 7, 160, 11, true, false));
//       return t;
//   }
//
//   class MyDialog : public ui::Dialog {
//   public:
//       MyDialog() : ui::Dialog(ExchangeTemplate()) {}
//   protected:
//       void DoDataExchange() override { progress_ = GetProgressBar(1008); }
//       bool OnInitDialog() override {
//           ui::Dialog::OnInitDialog();             // runs DoDataExchange
//           progress_->SetRange(0, 10);
//           SetTimer(100, 200);
//           return true;
//       }
//       void OnTimer(int id) override { if (id == 100) progress_->StepIt(); }
//       void OnCancel() override { /* report */ ui::Dialog::OnCancel(); }  // EndDialog(IDCANCEL)
//   private:
//       ui::ProgressBar* progress_ = nullptr;
//   };
//
//   MyDialog dlg;
//   int code = dlg.DoModal();   // the code given to EndDialog
//
// DoModal order: the window object is made (not shown), OnCreate runs (timers may be set there;
// -1 makes DoModal return -1 at once), the controls are made, OnInitDialog runs, the window is
// shown and a modal event loop runs until EndDialog. Socket notifications and timers are
// delivered inside that loop. After the loop the window and its controls are destroyed (the
// pointers returned by GetDlgItem become invalid) and every timer of the window is stopped.
//
// Esc, the close box and the button with id 2 call OnCancel; the button with id 1 calls OnOK;
// any other button calls OnCommand(id). Timers are per window and keyed by any int (0 included).
//
// A closing step that shows its final state and holds it, without serving any event:
//   GetDlgItem(IDCANCEL)->EnableWindow(false); bar->SetPos(hi); UpdateWindow();
//   ui::HoldThread(500); EndDialog(IDOK);                      (platform/ui/wait.h)
//
// Tests: ClickButton, PressEscape and CloseBox act as the user would; DeliverTimer calls
// OnTimer directly, so ticks can be driven without waiting; ui::SetHoldThreadHook replaces the
// fixed wait and ui::SetMessageBoxHook answers message boxes. Run with QT_QPA_PLATFORM=offscreen.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/draw.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/timer_set.h"

class QWidget;
class QFont;
class QDialog;
class QEventLoop;
class QProgressBar;
class QPushButton;

namespace ui {

struct ControlTemplate {
    enum Kind { PushButtonKind, ProgressBarKind };
    Kind kind = PushButtonKind;
    int id = 0;
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units, relative to the client area
    bool defaultButton = false;        // push button: the default (Enter) button
    bool border = false;               // progress bar: bordered
    bool smooth = false;               // progress bar: smooth rather than blocks

    static ControlTemplate PushButton(int id, std::string text, int x, int y, int cx, int cy,
                                      bool isDefault);
    static ControlTemplate ProgressBar(int id, int x, int y, int cx, int cy, bool border,
                                       bool smooth, std::string text = {});
};

struct DialogTemplate {
    std::string caption;
    int x = 0, y = 0;    // dialog units; ignored when centred
    int cx = 0, cy = 0;  // client size in dialog units
    std::string fontFamily = "MS Sans Serif";
    int fontPointSize = 8;

    bool titleBar = true;     // caption bar
    bool systemMenu = false;  // system menu with the close box
    bool toolWindow = false;  // small tool-window frame
    bool modalFrame = false;  // dialog frame
    bool visible = false;     // shown on creation (a modal dialog is shown in any case)
    bool centred = false;     // centred over the parent or the screen

    std::vector<ControlTemplate> controls;
};

// Base units of a font as the dialog manager uses them: cx is the average width of the 52 Latin
// letters, cy the character height.
struct DialogBaseUnits {
    int cx = 0;
    int cy = 0;
};

// The font a template names, as DesignFont (platform/ui/fonts.h) gives it.
QFont DialogFont(const std::string& family, int pointSize);
DialogBaseUnits BaseUnitsOf(const QFont& font);

// a * b / c rounded to nearest (halves away from zero); c == 0 gives -1.
int MulDiv(int a, int b, int c);
// Dialog units to pixels: x = du * cx / 4, y = du * cy / 8.
Rect MapDialogRect(const DialogBaseUnits& units, const Rect& du);

// A child control of a dialog.
class Window {
  public:
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    int GetDlgCtrlID() const { return id_; }
    // Returns true when the control was disabled before the call.
    bool EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    // Repaints the control now.
    void UpdateWindow();
    QWidget* Widget() const { return widget_; }

  protected:
    Window(int id, QWidget* widget) : id_(id), widget_(widget) {}

  private:
    int id_;
    QWidget* widget_;  // owned by the dialog window
};

class PushButton : public Window {
  public:
    PushButton(int id, QPushButton* button);
    std::string GetWindowText() const;
    bool IsDefault() const;
    // Clicks the button as the user would; a disabled button ignores it.
    void Click();

  private:
    QPushButton* button_;
};

// Progress bar with the platform's semantics: the position always stays within the range,
// StepIt past the upper bound starts over at the lower bound.
class ProgressBar : public Window {
  public:
    ProgressBar(int id, QProgressBar* bar, bool border, bool smooth);

    // Returns the previous range as (lo, hi).
    std::pair<int, int> SetRange(int lo, int hi);
    void GetRange(int& lo, int& hi) const;
    int SetPos(int pos);  // returns the previous position
    int GetPos() const;
    int SetStep(int step);  // returns the previous step
    int GetStep() const { return step_; }
    int StepIt();  // returns the previous position
    bool HasBorder() const { return border_; }
    bool IsSmooth() const { return smooth_; }

  private:
    int Clamp(int pos) const;
    void Show();

    QProgressBar* bar_;
    bool border_;
    bool smooth_;
    int lo_ = 0, hi_ = 100, pos_ = 0, step_ = 10;
};

class Dialog {
  public:
    // parent: the window the dialog belongs to (position and centring); may be null.
    explicit Dialog(DialogTemplate tmpl, QWidget* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog modally; returns the code given to EndDialog, or -1 when OnCreate refused
    // the window, no widget application exists or the dialog already runs.
    int DoModal();
    // Ends the modal run with the code; returns at once, the loop ends when control returns to it.
    void EndDialog(int code);

    // The control with the id while the window exists, else null.
    Window* GetDlgItem(int id) const;
    ProgressBar* GetProgressBar(int id) const;
    PushButton* GetButton(int id) const;

    // Window timers; false when the window does not exist. Setting a running id restarts it with
    // the new period. Periods below 10 ms are raised to 10 ms.
    bool SetTimer(int id, unsigned ms);
    bool KillTimer(int id);

    // Repaints the dialog and its controls now.
    void UpdateWindow();

    bool HasWindow() const { return window_ != nullptr; }
    bool IsVisible() const;
    bool IsRunning() const { return loop_ != nullptr; }
    QWidget* Widget() const;
    const DialogTemplate& Template() const { return template_; }
    // Base units of the dialog's font.
    DialogBaseUnits BaseUnits() const;

    // Test support: act as the user, or deliver a tick without waiting.
    bool ClickButton(int id);
    void PressEscape();
    void CloseBox();
    void DeliverTimer(int id) { OnTimer(id); }
    bool IsTimerRunning(int id) const { return timers_.IsRunning(id); }
    int TimerInterval(int id) const { return timers_.Interval(id); }

  protected:
    // Before the controls exist; -1 refuses the window.
    virtual int OnCreate() { return 0; }
    // Before the dialog is first shown; the base runs DoDataExchange. The result chooses
    // whether the first control gets the focus.
    virtual bool OnInitDialog();
    virtual void DoDataExchange() {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnCommand(int /*id*/) {}
    virtual void OnTimer(int /*id*/) {}
    // After the modal loop, while the controls still exist.
    virtual void OnDestroy() {}

  private:
    class DialogWindow;
    friend class DialogWindow;

    void CreateWindowObject();
    void CreateControls();
    void DestroyWindowObject();
    void Command(int id);
    void Place();

    DialogTemplate template_;
    QWidget* parent_;
    DialogWindow* window_ = nullptr;
    QEventLoop* loop_ = nullptr;
    std::map<int, std::unique_ptr<Window>> controls_;
    TimerSet timers_;
    bool ended_ = false;
    int result_ = 0;
};

}  // namespace ui
