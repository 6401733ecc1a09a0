/*
 * Tests the NVR login dialog by showing it modally and acting on it from inside its own event
 * loop. Submitting copies both boxes into g_NvrUser and g_NvrPassword, while the close box leaves
 * them alone, so the tests read these globals after the dialog has closed. The fixture clears them
 * first, since they outlive each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/testing.h"
#include "tool/Module_Parameter.h"
#include "tool/formAccount.h"

namespace {

using forms::CommandButton;
using forms::TextBox;

// Shows the login dialog modally and runs `answer` inside its loop; returns when it closed.
void ShowLogin(const std::function<void(formAccount&)>& answer) {
    formAccount& dlg = FormAccount();
    bool answered = false;
    // Has to be queued before Show, which blocks until the dialog closes. The answer must close
    // the dialog itself, or the test hangs.
    QTimer::singleShot(0, [&] {
        answer(dlg);
        answered = true;
    });
    dlg.Show(forms::vbModal);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(dlg.Loaded());
}

// Delivers press and release directly and synchronously, so the result can be checked on the next
// line.
void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_NvrUser.clear();
        g_NvrPassword.clear();
    }
};

TEST_F(AccountTest, SubmitStoresTheTextsAsTyped) {
    ShowLogin([](formAccount& dlg) {
        EXPECT_EQ(dlg.Caption(), "NVR Login");
        auto& user = dlg.Get<TextBox>("txtAccount", 0);
        auto& password = dlg.Get<TextBox>("txtAccount", 1);
        EXPECT_EQ(dlg.Window()->focusWidget(), user.Widget());
        EXPECT_EQ(static_cast<QLineEdit*>(password.Widget())->echoMode(), QLineEdit::Password);
        forms::test::Type(user, " admin ");
        forms::test::Type(password, " pw 1 ");
        forms::test::Click(dlg.Get<CommandButton>("Command1"));
    });
    EXPECT_EQ(g_NvrUser, " admin ");
    EXPECT_EQ(g_NvrPassword, " pw 1 ");

    // Loaded afresh: both boxes are empty the next time.
    ShowLogin([](formAccount& dlg) {
        EXPECT_EQ(dlg.Get<TextBox>("txtAccount", 0).Text(), "");
        EXPECT_EQ(dlg.Get<TextBox>("txtAccount", 1).Text(), "");
        forms::test::Click(dlg.Get<CommandButton>("Command1"));
    });
    // Submitting empty boxes overwrites the stored login instead of keeping the earlier one.
    EXPECT_EQ(g_NvrUser, "");
    EXPECT_EQ(g_NvrPassword, "");
}

TEST_F(AccountTest, EnterAndEscDoNothingAndTheCloseBoxStoresNothing) {
    g_NvrUser = "before";
    g_NvrPassword = "old";
    ShowLogin([](formAccount& dlg) {
        auto& user = dlg.Get<TextBox>("txtAccount", 0);
        forms::test::Type(user, "someone");
        forms::test::Type(dlg.Get<TextBox>("txtAccount", 1), "secret");
        Key(user.Widget(), Qt::Key_Return);
        Key(user.Widget(), Qt::Key_Escape);
        // Sent to the window as well, because a plain QDialog would close on Escape.
        Key(dlg.Window(), Qt::Key_Escape);
        EXPECT_TRUE(dlg.Loaded());
        EXPECT_TRUE(dlg.IsVisible());
        EXPECT_EQ(g_NvrUser, "before");
        dlg.Window()->close();  // the close box
    });
    EXPECT_EQ(g_NvrUser, "before");
    EXPECT_EQ(g_NvrPassword, "old");
}

}  // namespace
