// Answers the NVR login dialog if it opens while the object lives (the unit tests of the NVR
// selection and the NVR tab on the test LAN).
#pragma once

#include <QObject>
#include <QTimer>
#include <QWidget>
#include <string>

#include "platform/forms/testing.h"
#include "tool/formAccount.h"

namespace tooltest {

class LoginAnswer {
  public:
    // submit = false closes the dialog with its close box.
    LoginAnswer(std::string user, std::string password, bool submit = true) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this, user, password, submit] {
            formAccount& dlg = FormAccount();
            if (!dlg.Loaded()) return;
            ++shown;
            forms::test::Type(dlg.Get<forms::TextBox>("txtAccount", 0), user);
            forms::test::Type(dlg.Get<forms::TextBox>("txtAccount", 1), password);
            if (submit) {
                forms::test::Click(dlg.Get<forms::CommandButton>("Command1"));
            } else {
                dlg.Window()->close();
            }
        });
        timer_.start(0);
    }
    int shown = 0;

  private:
    QTimer timer_;
};

}  // namespace tooltest
