/*
 * Shows the modal login dialog and passes the typed login on through two globals. Design builds
 * the controls, Form_Load places the focus, and Submit copies both texts to g_NvrUser and
 * g_NvrPassword before it unloads the form. The code that showed the dialog reads the globals
 * afterwards; closing without Submit leaves the earlier login in them.
 */
#include "tool/formAccount.h"

#include <exception>

#include "platform/forms/controls.h"
#include "tool/Module_Parameter.h"

namespace {
const char* const kCaption = "NVR Login";
const char* const kControlFont = "MS Sans Serif";
constexpr double kControlFontSize = 8.25;
}  // namespace

formAccount::formAccount() : Form("formAccount") {}

void formAccount::Design() {
    SetCaption(kCaption);
    SetClientSize(4560, 1800);
    SetFont("Verdana", 9.75);

    auto& labels = AddArray<forms::Label>("lbAccount");
    auto& user = labels.Add(0, *this);
    user.Move(120, 360, 1215, 255);
    user.SetCaption("User Name :");
    auto& password = labels.Add(1, *this);
    password.Move(120, 840, 1215, 255);
    password.SetCaption("Password :");

    auto& boxes = AddArray<forms::TextBox>("txtAccount");
    auto& userBox = boxes.Add(0, *this);
    userBox.Move(1440, 240, 3015, 405);
    auto& passwordBox = boxes.Add(1, *this);
    passwordBox.Move(1440, 720, 3015, 405);
    passwordBox.SetPasswordChar("*");

    auto& submit = Add<forms::CommandButton>(*this, "Command1");
    submit.Move(3480, 1200, 975, 495);
    submit.SetCaption("Submit");
    submit.Click = [this] { Command1_Click(); };

    // The array order is the tab order: labels get 0 and 1, the boxes 2 and 3, Submit 4.
    forms::Control* order[] = {&user, &password, &userBox, &passwordBox, &submit};
    for (int i = 0; i < 5; ++i) {
        order[i]->SetFont(kControlFont, kControlFontSize);
        order[i]->SetTabIndex(i);
    }
}

void formAccount::Form_Load() {
    Get<forms::TextBox>("txtAccount", 0).SetFocus();
}

void formAccount::Command1_Click() {
    try {
        // Both boxes are read before either global is written, so a failed read cannot leave a new
        // user name beside an old password.
        std::string user = Get<forms::TextBox>("txtAccount", 0).Text();
        std::string password = Get<forms::TextBox>("txtAccount", 1).Text();
        g_NvrUser = user;
        g_NvrPassword = password;
        Unload();
    } catch (const std::exception&) {
        // Submit fails silently and leaves the dialog open.
    }
}

formAccount& FormAccount() {
    // Never destroyed: a form torn down after the QApplication would touch freed Qt state.
    static formAccount* const form = new formAccount;
    return *form;
}
