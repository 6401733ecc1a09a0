/*
 * Holds one process-wide program state and builds on it: unit and colour conversion, message
 * boxes, an error barrier for event handlers, and the program's way from start-up to exit. Run
 * marks the start-up phase, loads the form and enters the Qt event loop. Dispatch and End read the
 * flags that Run sets to decide how a failure or an exit request takes effect, and End stores the
 * status that Run later returns. The state has no lock, so its callers must stay on one thread.
 */
#include "platform/forms/runtime.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/forms/form.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messagebox.h"

namespace forms {
namespace {

// Run clears startup before it sets in_loop, so End can tell the two phases apart.
struct ProgramState {
    std::string title = "Vantrel";
    EndHook end_hook;
    bool end_requested = false;
    int end_status = 0;
    bool startup = false;
    bool in_loop = false;
    int loaded_forms = 0;
};

// Built on the first call, so a static initialiser in another file already finds it constructed.
ProgramState& State() {
    static ProgramState state;
    return state;
}

}  // namespace

// The cast yields null before an application exists or under a plain QCoreApplication, and 96 is
// used then. The vertical dpi serves both axes.
double ScreenDpi() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return screen->logicalDotsPerInchY();
    }
    return 96.0;
}

// Rounds to the nearest pixel: at 96 dpi 100 twips are 6.67, so 7. PixelsToTwips turns 7 into 105,
// so a round trip need not return the start value.
int TwipsToPixels(int twips) {
    return static_cast<int>(std::lround(twips * ScreenDpi() / kTwipsPerInch));
}

int PixelsToTwips(int pixels) {
    return static_cast<int>(std::lround(pixels * kTwipsPerInch / ScreenDpi()));
}

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. With the high bit set,
// an index without a case falls back to the window colour.
QColor ColorFromBgr(std::uint32_t bgr) {
    if (bgr & 0x80000000u) {
        QPalette palette = qobject_cast<QApplication*>(QCoreApplication::instance())
                               ? QApplication::palette()
                               : QPalette();
        QPalette::ColorRole role = QPalette::Window;
        switch (bgr & 0xFFu) {
            case 0x05:
                role = QPalette::Base;
                break;
            case 0x08:
                role = QPalette::Text;
                break;
            case 0x0D:
                role = QPalette::Highlight;
                break;
            case 0x0E:
                role = QPalette::HighlightedText;
                break;
            case 0x0F:
                role = QPalette::Button;
                break;
            case 0x12:
                role = QPalette::ButtonText;
                break;
            default:
                break;
        }
        return palette.color(QPalette::Active, role);
    }
    return QColor(static_cast<int>(bgr & 0xFFu), static_cast<int>((bgr >> 8) & 0xFFu),
                  static_cast<int>((bgr >> 16) & 0xFFu));
}

// Drops alpha and leaves the top byte 0, so the result cannot be taken for a system colour.
std::uint32_t BgrFromColor(const QColor& color) {
    return static_cast<std::uint32_t>(color.red()) |
           (static_cast<std::uint32_t>(color.green()) << 8) |
           (static_cast<std::uint32_t>(color.blue()) << 16);
}

QFont MakeFont(const std::string& family, double pointSize, bool bold) {
    return ui::DesignFont(family, pointSize, bold);
}

void SetProgramTitle(const std::string& title) {
    State().title = title;
}
const std::string& ProgramTitle() {
    return State().title;
}

int MsgBox(const std::string& prompt, int buttons, const std::string& title) {
    // The button and icon values are the same numbers as the message box flags.
    return ui::MessageBox(prompt, title.empty() ? ProgramTitle() : title,
                          static_cast<unsigned>(buttons));
}

void ReportError(const std::string& text) {
    ui::MessageBox(text, ProgramTitle(), ui::MB_OK | ui::MB_ICONSTOP);
}

// An empty handler counts as success. The error text is copied because the exception object is
// gone once its catch block ends, and the box is shown after that.
bool Dispatch(const std::function<void()>& handler) {
    if (!handler) return true;
    std::string error;
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown error";
    }
    ReportError(error);
    if (InStartup()) End(1);
    return false;
}

bool InStartup() {
    return State().startup;
}

// The request is recorded first, so the hook and Run see it whichever way the program ends.
void End(int status) {
    ProgramState& state = State();
    state.end_requested = true;
    state.end_status = status;
    if (state.end_hook) {
        // Calls a copy, so a hook that replaces or removes itself through SetEndHook does not
        // destroy the function being run.
        EndHook hook = state.end_hook;
        hook(status);
        return;
    }
    // Inside the loop this is a request only: End returns, and the rest of the calling handler
    // still runs.
    if (state.in_loop) {
        QCoreApplication::exit(status);
        return;
    }
    std::fflush(nullptr);
    std::exit(status);
}

void SetEndHook(EndHook hook) {
    State().end_hook = std::move(hook);
}
bool EndRequested() {
    return State().end_requested;
}
int EndStatus() {
    return State().end_status;
}
// Run does not clear these itself. A second Run after an End would skip Show and return the old
// status.
void ResetEnd() {
    State().end_requested = false;
    State().end_status = 0;
}

int Run(Form& startForm) {
    ProgramState& state = State();
    // The count of loaded forms decides when the program ends, so hiding the last window must not.
    QApplication::setQuitOnLastWindowClosed(false);
    state.startup = true;
    startForm.Load();
    // Load may have called End with a hook installed, or unloaded the form again; either way there
    // is nothing to show.
    if (!state.end_requested && startForm.Loaded()) startForm.Show();
    state.startup = false;
    if (state.end_requested) return state.end_status;
    // Without a loaded form, no unload would come to end the loop.
    if (state.loaded_forms == 0) return 0;
    state.in_loop = true;
    int rc = QApplication::exec();
    state.in_loop = false;
    // The status given to End wins over the loop's own code, for example when unloading the last
    // form has since asked for exit code 0.
    return state.end_requested ? state.end_status : rc;
}

namespace detail {
// When one form replaces another inside the loop, load the new one first; a count that touches 0
// asks the loop to exit.
void NoteFormLoaded(bool loaded) {
    ProgramState& state = State();
    state.loaded_forms += loaded ? 1 : -1;
    if (!loaded && state.loaded_forms == 0 && state.in_loop) QCoreApplication::exit(0);
}
}  // namespace detail

}  // namespace forms
