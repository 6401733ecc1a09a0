/*
 * Answers a message box call from the first source that applies: an installed hook, then an
 * environment variable, then a real Qt box. ButtonsOf supplies the offered buttons to both the
 * environment and the Qt path, so they agree on the default. The hook is shared by all threads and
 * guarded by a mutex.
 */
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ui {
namespace {

std::mutex g_hookMutex;
MessageBoxHook g_hook;

// The buttons of a box in the order they are shown; the first is the default.
std::vector<int> ButtonsOf(unsigned flags) {
    // The low four bits select the button set; an unlisted set falls back to a lone OK button.
    switch (flags & 0xFu) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        default:
            return {IDOK};
    }
}

int AnswerFromName(const std::string& name) {
    if (name == "ok") return IDOK;
    if (name == "cancel") return IDCANCEL;
    if (name == "yes") return IDYES;
    if (name == "no") return IDNO;
    // Stands for an unknown name and matches no offered button, so the caller falls back to the
    // default.
    return 0;
}

// Keeps a log record on one line: a line feed becomes a backslash and an n, and carriage returns
// are dropped, so CR LF yields a single mark.
std::string OneLine(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

int AnswerFromEnvironment(const char* answer, const std::string& text, const std::string& caption,
                          unsigned flags) {
    const std::vector<int> buttons = ButtonsOf(flags);
    int chosen = AnswerFromName(answer);
    bool offered = false;
    for (int b : buttons) offered = offered || b == chosen;
    // An answer the box does not offer is replaced by its first button: "yes" for an MB_OKCANCEL
    // box gives IDOK.
    if (!offered) chosen = buttons.front();

    if (const char* logPath = std::getenv("VANTREL_MSGBOX_LOG"); logPath && *logPath) {
        // Opened for appending, so records of earlier boxes stay. If the file cannot be opened,
        // the answer is still returned.
        if (std::FILE* f = std::fopen(logPath, "a")) {
            const std::string line = "msgbox|" + OneLine(caption) + "|" + OneLine(text) + "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
    return chosen;
}

QString ToQString(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

int ShowQtBox(const std::string& text, const std::string& caption, unsigned flags) {
    const std::vector<int> buttons = ButtonsOf(flags);
    // Without a widget application there is no screen to show a box on: report it on the
    // standard error and take the default button.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return buttons.front();
    }

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The icon is held in the next four bits, apart from the button set, so the two combine
    // freely.
    switch (flags & 0xF0u) {
        case MB_ICONSTOP:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    QMessageBox::StandardButtons qtButtons;
    for (int b : buttons) {
        switch (b) {
            case IDOK:
                qtButtons |= QMessageBox::Ok;
                break;
            case IDCANCEL:
                qtButtons |= QMessageBox::Cancel;
                break;
            case IDYES:
                qtButtons |= QMessageBox::Yes;
                break;
            case IDNO:
                qtButtons |= QMessageBox::No;
                break;
            default:
                break;
        }
    }
    // Taking the active modal widget as parent keeps the box above a dialog that is already
    // running.
    QMessageBox box(icon, ToQString(caption), ToQString(text), qtButtons,
                    QApplication::activeModalWidget());
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            // Closed without a button (only possible where a cancel button exists).
            return buttons.size() > 1 ? buttons.back() : buttons.front();
    }
}

}  // namespace

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // The hook is copied under the lock and called after it is released. A hook may therefore
        // call MessageBox or SetMessageBoxHook itself without deadlocking on the mutex.
        hook = g_hook;
    }
    if (hook) return hook(MessageBoxCall{text, caption, flags});
    if (const char* answer = std::getenv("VANTREL_MSGBOX_ANSWER"); answer && *answer)
        return AnswerFromEnvironment(answer, text, caption, flags);
    return ShowQtBox(text, caption, flags);
}

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Passing an empty hook removes the current one, and later calls go to the environment or the
    // Qt box again.
    g_hook = std::move(hook);
}

}  // namespace ui
