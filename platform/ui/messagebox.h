// Modal message boxes.
//
// MessageBox shows a Qt message box and returns the id of the button pressed. Two ways exist to
// answer boxes without a user:
//   - SetMessageBoxHook: the hook is called instead of showing the box (unit tests);
//   - VANTREL_MSGBOX_ANSWER=ok|yes|no|cancel in the environment: every box is answered with that
//     button and one line "msgbox|CAPTION|TEXT" is appended to the file named by
//     VANTREL_MSGBOX_LOG (integration tests of the real programs). Line breaks inside the caption
//     or text are written as the two characters "\n" so that each box stays on one line. An
//     answer that is not one of the box's buttons is replaced by the box's first button.
// The hook takes precedence over the environment.
#pragma once

#include <functional>
#include <string>

namespace ui {

enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageBoxCall {
    std::string text;
    std::string caption;
    unsigned flags;
};

// Shows a modal message box (Qt) and returns the button pressed; with a hook installed the hook
// is called instead (tests answer boxes and record text and caption).
int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
void SetMessageBoxHook(MessageBoxHook hook);  // empty function removes it

}  // namespace ui
