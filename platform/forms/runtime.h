// Forms run time: units, colours, fonts, message boxes, the error rules of event handlers and
// the program's life (start-up, End).
//
// Every event handler runs through Dispatch(). An exception that escapes a handler is shown in
// the error message box (the program's title as caption, the error's text). During start-up
// (a form's Initialize, its controls being created, its Load) the program then ends with exit
// status 1; once start-up is over the program keeps running.
//
// Handlers that skip failing statements use ResumeNext:
//
//   forms::ResumeNext rn;
//   rn([&] { n = sdc.GetCounts(); });          // a throw skips this statement only
//   if (rn.Cond([&] { return Port() > 0; }))   // a condition that throws counts as true
//       rn([&] { Send(); });
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace forms {

class Form;

// A failure raised by the run time or its controls (bad index, missing element, ...).
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// --- units -------------------------------------------------------------------------------------

// Twips per inch; at 96 dpi 15 twips are one pixel.
inline constexpr int kTwipsPerInch = 1440;

// Logical dpi of the primary screen (96 when there is no screen).
double ScreenDpi();
int TwipsToPixels(int twips);
int PixelsToTwips(int pixels);

// --- colours -----------------------------------------------------------------------------------

// A colour written as &H00BBGGRR. Values with the high bit set name a system colour by its index
// in the low byte (&H8000000F button face, &H8000000E highlight text, ...).
QColor ColorFromBgr(std::uint32_t bgr);
std::uint32_t BgrFromColor(const QColor& color);

inline constexpr std::uint32_t kSysWindowBackground = 0x80000005;
inline constexpr std::uint32_t kSysWindowText = 0x80000008;
inline constexpr std::uint32_t kSysHighlight = 0x8000000D;
inline constexpr std::uint32_t kSysHighlightText = 0x8000000E;
inline constexpr std::uint32_t kSysButtonFace = 0x8000000F;
inline constexpr std::uint32_t kSysButtonText = 0x80000012;

// --- fonts -------------------------------------------------------------------------------------

// Font by family, point size and weight, as ui::DesignFont gives it (Arial and MS Sans Serif on
// Liberation Sans, Verdana on DejaVu Sans).
QFont MakeFont(const std::string& family, double pointSize, bool bold = false);

// --- mouse pointer -----------------------------------------------------------------------------

enum MousePointer : int { vbDefault = 0, vbArrow = 1, vbHourglass = 11, vbCustom = 99 };

// --- message boxes -----------------------------------------------------------------------------

enum : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbYesNo = 4,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64
};
enum : int { vbOK = 1, vbCancel = 2, vbYes = 6, vbNo = 7 };

// The title used by message boxes that name none and by the error box.
void SetProgramTitle(const std::string& title);
const std::string& ProgramTitle();

// Shows a message box through ui::MessageBox; an empty title means the program's title.
int MsgBox(const std::string& prompt, int buttons = vbOKOnly, const std::string& title = "");

// --- error rules -------------------------------------------------------------------------------

// Runs statements of a handler that skips failing statements.
class ResumeNext {
  public:
    template <class F>
    void operator()(F&& statement) noexcept {
        try {
            statement();
        } catch (...) {
            ++failures_;
        }
    }
    // Evaluates a condition; one that fails to evaluate counts as true.
    template <class F>
    bool Cond(F&& condition) noexcept {
        try {
            return static_cast<bool>(condition());
        } catch (...) {
            ++failures_;
            return true;
        }
    }
    int Failures() const { return failures_; }

  private:
    int failures_ = 0;
};

// Runs one event handler under the run time's error rule (see the top of this file). Returns
// false when the handler failed.
bool Dispatch(const std::function<void()>& handler);

// Shows the error box for a failure (used by Dispatch).
void ReportError(const std::string& text);

// True while the start form is being initialised and loaded.
bool InStartup();

// --- program life ------------------------------------------------------------------------------

// Ends the program with an exit status. Inside Run's event loop it leaves the loop (Run returns
// the status); before the loop runs (start-up) the process exits at once. With an end hook
// installed the hook is called instead, and the caller goes on.
void End(int status);
using EndHook = std::function<void(int status)>;
void SetEndHook(EndHook hook);  // empty function removes it

// Whether End was called since the last ResetEnd, and its status.
bool EndRequested();
int EndStatus();
void ResetEnd();

// Starts the program with `startForm`: loads it (Initialize, controls, Load) as start-up, shows
// it and runs the event loop until End or until the last loaded form is unloaded. Returns the
// exit status.
int Run(Form& startForm);

namespace detail {
// Kept by Form: the number of loaded forms (the program ends when it drops to 0 in Run's loop).
void NoteFormLoaded(bool loaded);
}  // namespace detail

}  // namespace forms
