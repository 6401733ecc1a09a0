/*
 * Checks how ui::MessageBox gets its answer without a user. A hook, if set, receives the call and
 * chooses the button; otherwise an environment variable names the answer, and a second one can
 * name a log file. Both are state of the whole process, so the fixture clears them after each
 * test.
 */
#include "platform/ui/messagebox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class MessageBoxTest : public ::testing::Test {
  protected:
    // A hook left behind would refer to locals of a finished test, and a leftover variable would
    // answer boxes in later ones.
    void TearDown() override {
        ui::SetMessageBoxHook({});
        unsetenv("VANTREL_MSGBOX_ANSWER");
        unsetenv("VANTREL_MSGBOX_LOG");
        if (!logPath.empty()) std::remove(logPath.c_str());
    }

    std::string UseLog() {
        // A writable array is needed because mkstemp replaces the X characters with the unique
        // name it creates.
        char path[] = "/tmp/vantrel-msgbox-XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        // Only the name is used from here on; the file stays, empty, until the box appends to it
        // or TearDown removes it.
        close(fd);
        logPath = path;
        setenv("VANTREL_MSGBOX_LOG", path, 1);
        return logPath;
    }

    std::string ReadLog() const {
        std::ifstream in(logPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string logPath;
};

TEST_F(MessageBoxTest, HookRecordsTheCallAndChoosesTheButton) {
    std::vector<ui::MessageBoxCall> calls;
    ui::SetMessageBoxHook([&](const ui::MessageBoxCall& c) {
        calls.push_back(c);
        // The call is stored first, so size 1 means the first box: it gets No and the next one OK.
        return calls.size() == 1 ? ui::IDNO : ui::IDOK;
    });
    EXPECT_EQ(ui::MessageBox("Save the settings?", "Vantrel", ui::MB_YESNO | ui::MB_ICONQUESTION),
              ui::IDNO);
    EXPECT_EQ(ui::MessageBox("Cannot open the socket", "", ui::MB_ICONSTOP), ui::IDOK);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "Save the settings?");
    EXPECT_EQ(calls[0].caption, "Vantrel");
    EXPECT_EQ(calls[0].flags, ui::MB_YESNO | ui::MB_ICONQUESTION);
    EXPECT_EQ(calls[1].flags, ui::MB_ICONSTOP);
}

TEST_F(MessageBoxTest, HookTakesPrecedenceOverTheEnvironment) {
    const std::string log = UseLog();
    setenv("VANTREL_MSGBOX_ANSWER", "yes", 1);
    ui::SetMessageBoxHook([](const ui::MessageBoxCall&) { return ui::IDNO; });
    EXPECT_EQ(ui::MessageBox("t", "c", ui::MB_YESNO), ui::IDNO);
    // While the hook answers, the log stays empty too, so the environment is bypassed completely.
    EXPECT_EQ(ReadLog(), "");

    ui::SetMessageBoxHook({});  // removed: the environment answers now
    EXPECT_EQ(ui::MessageBox("t", "c", ui::MB_YESNO), ui::IDYES);
    EXPECT_EQ(ReadLog(), "msgbox|c|t\n");
}

// An answer counts only if the box offers that button; otherwise the first button is taken. So
// "no" for an OK/Cancel box gives IDOK, and an unknown word for a Yes/No box gives IDYES.
TEST_F(MessageBoxTest, EnvironmentAnswersEveryBoxAndLogsOneLineEach) {
    UseLog();
    struct Case {
        const char* answer;
        unsigned flags;
        int expected;
    } cases[] = {
        {"yes", ui::MB_YESNO, ui::IDYES},
        {"no", ui::MB_YESNO | ui::MB_ICONEXCLAMATION, ui::IDNO},
        {"ok", ui::MB_OK | ui::MB_ICONINFORMATION, ui::IDOK},
        {"cancel", ui::MB_OKCANCEL, ui::IDCANCEL},
        {"yes", ui::MB_OK, ui::IDOK},        // not offered: the box's first button
        {"no", ui::MB_OKCANCEL, ui::IDOK},   // not offered
        {"maybe", ui::MB_YESNO, ui::IDYES},  // unknown answer
    };
    for (const Case& c : cases) {
        setenv("VANTREL_MSGBOX_ANSWER", c.answer, 1);
        EXPECT_EQ(ui::MessageBox("text", "Cap", c.flags), c.expected)
            << c.answer << " flags " << c.flags;
    }
    std::string expected;
    // The log gets a line for each box, also where the answer did not fit.
    for (size_t i = 0; i < std::size(cases); ++i) expected += "msgbox|Cap|text\n";
    EXPECT_EQ(ReadLog(), expected);
}

TEST_F(MessageBoxTest, LoggedLineBreaksStayOnOneLine) {
    UseLog();
    setenv("VANTREL_MSGBOX_ANSWER", "ok", 1);
    ui::MessageBox("first\r\nsecond\nthird", "Two\nlines", ui::MB_OK);
    // A carriage return with line feed counts as one break and is written as a backslash and n, so
    // a reader can split the log by lines.
    EXPECT_EQ(ReadLog(), "msgbox|Two\\nlines|first\\nsecond\\nthird\n");
}

TEST_F(MessageBoxTest, EnvironmentAnswerWithoutLogFileStillAnswers) {
    setenv("VANTREL_MSGBOX_ANSWER", "no", 1);
    EXPECT_EQ(ui::MessageBox("t", "c", ui::MB_YESNO), ui::IDNO);
}

}  // namespace
