/*
 * Runs ui::Dialog from templates built in memory and checks layout, window style, return codes,
 * command routing and cancelling. ProbeDialog counts the hooks and hands control to functions set
 * by the test, in the order OnCreate, creation of the controls, OnInitDialog, showing, modal loop,
 * OnDestroy. Unless creation is refused, one of these functions must bring the dialog to an end,
 * or DoModal would not return. Values are copied into captured locals while the dialog lives,
 * because its window and controls are gone afterwards.
 */
#include "platform/ui/dialog.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace {

constexpr int kProgressId = 1008;

// Sizes and positions are dialog units, not pixels. The layout test repeats these numbers, so a
// change here must be made there too.
ui::DialogTemplate StopDialogTemplate() {
    ui::DialogTemplate t;
    t.caption = "Network Communication";
    t.cx = 187;
    t.cy = 47;
    t.fontFamily = "MS Sans Serif";
    t.fontPointSize = 10;
    t.titleBar = true;
    t.systemMenu = true;
    t.modalFrame = true;
    t.controls.push_back(
        ui::ControlTemplate::PushButton(ui::IDCANCEL, "Stop", 68, 26, 50, 14, true));
    t.controls.push_back(
        ui::ControlTemplate::ProgressBar(kProgressId, 14, 7, 160, 11, true, false));
    return t;
}

// A dialog whose hooks are set by each test; counts what the base class delivers.
class ProbeDialog : public ui::Dialog {
  public:
    explicit ProbeDialog(ui::DialogTemplate t = StopDialogTemplate()) : ui::Dialog(std::move(t)) {}

    // The hooks are optional: without onCreate the base class decides, and without onInitDialog
    // the result is true. A return of -1 from onCreate refuses the dialog.
    std::function<int()> onCreate;
    std::function<bool()> onInitDialog;
    std::function<void()> afterShown;  // runs once the modal loop is running
    int createCalls = 0, initCalls = 0, cancelCalls = 0, okCalls = 0, destroyCalls = 0;
    std::vector<int> commands;
    // These two start at the opposite of what the DoModal test expects, so a hook that never runs
    // is noticed.
    bool visibleAtInit = true;
    bool visibleAtDestroy = false;

  protected:
    int OnCreate() override {
        ++createCalls;
        return onCreate ? onCreate() : ui::Dialog::OnCreate();
    }
    bool OnInitDialog() override {
        ++initCalls;
        visibleAtInit = IsVisible();
        ui::Dialog::OnInitDialog();
        // A zero timer fires only when an event loop runs, so the function is called from inside
        // the modal loop, after the dialog is shown. It must be set before DoModal, because this
        // line tests it during initialisation.
        if (afterShown) QTimer::singleShot(0, [this] { afterShown(); });
        return onInitDialog ? onInitDialog() : true;
    }
    void OnCancel() override {
        ++cancelCalls;
        // The base class ends the dialog with IDCANCEL; the count alone would leave it open.
        ui::Dialog::OnCancel();
    }
    void OnOK() override {
        ++okCalls;
        ui::Dialog::OnOK();
    }
    // Receives ids other than IDOK and IDCANCEL, which go to OnOK and OnCancel instead.
    void OnCommand(int id) override { commands.push_back(id); }
    void OnDestroy() override {
        ++destroyCalls;
        // The window still exists at this point, so its visibility can be read.
        visibleAtDestroy = IsVisible();
    }
};

// The layout tests below compute their expected pixels with this function, so its rounding is
// pinned down first. In the last case the product is 6000000000, which does not fit in 32 bits and
// needs a wider intermediate value.
TEST(DialogUnits, MulDivRoundsToNearest) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {187, 6, 4, 281},  // 280.5 rounds up
        {47, 13, 8, 76},   // 76.375
        {10, 3, 4, 8},     // 7.5
        {9, 3, 4, 7},      // 6.75
        {-10, 3, 4, -8},   // halves away from zero
        {0, 7, 4, 0},
        {5, 5, 0, -1},                   // division by zero
        {2000000000, 3, 4, 1500000000},  // no overflow in the product
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(DialogUnits, MapsXByQuarterWidthAndYByEighthHeight) {
    // The four edges are converted one by one, and width and height follow from the results: 261 -
    // 21 = 240 pixels wide and 29 - 11 = 18 high.
    const ui::Rect px = ui::MapDialogRect({6, 13}, {14, 7, 174, 18});
    EXPECT_EQ(px.left, 21);    // 14 * 6 / 4
    EXPECT_EQ(px.top, 11);     // 7 * 13 / 8 = 11.375
    EXPECT_EQ(px.right, 261);  // 174 * 6 / 4
    EXPECT_EQ(px.bottom, 29);  // 18 * 13 / 8 = 29.25
}

TEST(DialogUnits, MissingFontIsReplacedByAnInstalledFace) {
    const QFont font = ui::DialogFont("No Such Face 1234", 10);
    // QFontInfo reports the face really used, so equal names mean the font needs no further
    // substitution.
    EXPECT_EQ(QFontInfo(font).family(), font.family());
    EXPECT_EQ(font.pointSize(), 10);
    const ui::DialogBaseUnits units = ui::BaseUnitsOf(font);
    EXPECT_GT(units.cx, 0);
    EXPECT_GT(units.cy, units.cx);
}

TEST(Dialog, WindowAndControlsAreLaidOutWithTheTemplateFont) {
    ProbeDialog dlg;
    ui::DialogBaseUnits units{};
    QSize client, button, bar;
    QPoint barPos;
    // Measures before the window is shown and ends the dialog at once, so nothing appears on the
    // screen.
    dlg.onInitDialog = [&] {
        units = dlg.BaseUnits();
        client = dlg.Widget()->size();
        button = dlg.GetDlgItem(ui::IDCANCEL)->Widget()->size();
        bar = dlg.GetDlgItem(kProgressId)->Widget()->size();
        barPos = dlg.GetDlgItem(kProgressId)->Widget()->pos();
        dlg.EndDialog(0);
        return true;
    };
    dlg.DoModal();

    const ui::DialogBaseUnits expected = ui::BaseUnitsOf(ui::DialogFont("MS Sans Serif", 10));
    EXPECT_EQ(units.cx, expected.cx);
    EXPECT_EQ(units.cy, expected.cy);
    // A 10-point font gives larger units than the 8-point default.
    const ui::DialogBaseUnits small = ui::BaseUnitsOf(ui::DialogFont("MS Sans Serif", 8));
    EXPECT_GT(units.cy, small.cy);

    EXPECT_EQ(client.width(), ui::MulDiv(187, units.cx, 4));
    EXPECT_EQ(client.height(), ui::MulDiv(47, units.cy, 8));
    // A size is the difference of two rounded edges, not a rounded size. For the bar below with a
    // vertical unit of 12, the edges give 27 - 11 = 16, while converting its height of 11 directly
    // would give 17.
    EXPECT_EQ(button.width(), ui::MulDiv(68 + 50, units.cx, 4) - ui::MulDiv(68, units.cx, 4));
    EXPECT_EQ(barPos, QPoint(ui::MulDiv(14, units.cx, 4), ui::MulDiv(7, units.cy, 8)));
    EXPECT_EQ(bar.height(), ui::MulDiv(18, units.cy, 8) - ui::MulDiv(7, units.cy, 8));
}

TEST(Dialog, TemplateStyleChoosesTheWindowFrame) {
    ui::DialogTemplate tool = StopDialogTemplate();
    tool.toolWindow = true;
    tool.systemMenu = false;
    ProbeDialog dlg(tool);
    Qt::WindowFlags flags;
    QString title;
    bool isDefault = false;
    dlg.onInitDialog = [&] {
        flags = dlg.Widget()->windowFlags();
        title = dlg.Widget()->windowTitle();
        isDefault = dlg.GetButton(ui::IDCANCEL)->IsDefault();
        dlg.EndDialog(0);
        return true;
    };
    dlg.DoModal();
    // Qt::Tool shares bits with other window types, so the type is cut out with the mask and
    // compared as a whole.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    // Follows from switching systemMenu off above; the title remains.
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(title, "Network Communication");
    EXPECT_TRUE(isDefault);
}

TEST(Dialog, DoModalReturnsTheCodeGivenToEndDialog) {
    ProbeDialog dlg;
    bool wasRunning = false, wasVisible = false;
    dlg.afterShown = [&] {
        wasRunning = dlg.IsRunning();
        wasVisible = dlg.IsVisible();
        dlg.EndDialog(42);
    };
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_TRUE(wasRunning);
    EXPECT_TRUE(wasVisible);
    EXPECT_FALSE(dlg.visibleAtInit);  // OnInitDialog runs before the dialog is first shown
    EXPECT_EQ(dlg.destroyCalls, 1);
    EXPECT_TRUE(dlg.visibleAtDestroy);
    EXPECT_FALSE(dlg.HasWindow());
    EXPECT_EQ(dlg.GetDlgItem(kProgressId), nullptr);  // controls go with the window

    // The same object runs again with a fresh window.
    dlg.afterShown = [&] { dlg.EndDialog(7); };
    EXPECT_EQ(dlg.DoModal(), 7);
    EXPECT_EQ(dlg.initCalls, 2);
}

TEST(Dialog, EndDialogDuringInitialisationReturnsWithoutShowing) {
    ProbeDialog dlg;
    dlg.onInitDialog = [&] {
        dlg.EndDialog(9);
        return true;
    };
    // The code set before the loop starts is still returned, and OnDestroy runs once although the
    // window was never visible.
    EXPECT_EQ(dlg.DoModal(), 9);
    EXPECT_EQ(dlg.destroyCalls, 1);
    EXPECT_FALSE(dlg.visibleAtDestroy);
}

TEST(Dialog, OnCreateRefusalReturnsMinusOneWithoutWindow) {
    ProbeDialog dlg;
    // Each flag starts at the value that would fail, so the checks also prove that the hook ran.
    bool hadWindow = false, hadControls = true, timerSet = false;
    dlg.onCreate = [&] {
        hadWindow = dlg.HasWindow();
        hadControls = dlg.GetDlgItem(ui::IDCANCEL) != nullptr;
        timerSet = dlg.SetTimer(0, 1000);  // a timer may be started here
        return -1;
    };
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(hadWindow);
    EXPECT_FALSE(hadControls);  // controls come after OnCreate
    EXPECT_TRUE(timerSet);
    EXPECT_EQ(dlg.initCalls, 0);
    // The refused creation must also stop the timer that the hook started.
    EXPECT_FALSE(dlg.IsTimerRunning(0));
    EXPECT_FALSE(dlg.HasWindow());
}

TEST(Dialog, InitFalseLeavesItOpenAndIdleUntilStop) {
    ProbeDialog dlg;
    int probes = 0;
    bool openAfterIdle = false;
    // Let the loop run idle for a few rounds; nothing may end it.
    std::function<void()> probe = [&] {
        // Rounds one to four queue another round and the fifth presses Stop. The function refers
        // to itself by reference, so the local must outlive the loop.
        if (++probes < 5) {
            QTimer::singleShot(0, probe);
            return;
        }
        openAfterIdle = dlg.IsRunning() && dlg.IsVisible();
        dlg.ClickButton(ui::IDCANCEL);
    };
    dlg.onInitDialog = [] { return false; };
    dlg.afterShown = probe;
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(probes, 5);
    EXPECT_TRUE(openAfterIdle);
    EXPECT_EQ(dlg.cancelCalls, 1);
}

// One way for the user to cancel. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct CancelPath {
    const char* name;
    std::function<void(ui::Dialog&)> act;
};

class DialogCancel : public ::testing::TestWithParam<CancelPath> {};

TEST_P(DialogCancel, RaisesOnCancelOnceAndEndsWithIdCancel) {
    ProbeDialog dlg;
    dlg.afterShown = [&] { GetParam().act(dlg); };
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(dlg.cancelCalls, 1);
    // Cancelling must not pass through the OK route as well.
    EXPECT_EQ(dlg.okCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DialogCancel,
    ::testing::Values(CancelPath{"Escape", [](ui::Dialog& d) { d.PressEscape(); }},
                      CancelPath{"CloseBox", [](ui::Dialog& d) { d.CloseBox(); }},
                      CancelPath{"StopButton", [](ui::Dialog& d) { d.ClickButton(ui::IDCANCEL); }}),
    [](const ::testing::TestParamInfo<CancelPath>& info) { return info.param.name; });

TEST(Dialog, CancelOverrideDecidesWhetherTheDialogEnds) {
    // A dialog whose OnCancel does not end it stays open after Esc.
    class Stubborn : public ProbeDialog {
      public:
        int refused = 0;

      protected:
        void OnCancel() override {
            // Escape is refused and the close box then ends the dialog with 5, which shows that
            // both go through the override and that neither closes the window by itself.
            if (++refused == 1) return;
            ui::Dialog::EndDialog(5);
        }
    } dlg;
    dlg.afterShown = [&] {
        dlg.PressEscape();
        EXPECT_TRUE(dlg.IsVisible());
        dlg.CloseBox();
    };
    EXPECT_EQ(dlg.DoModal(), 5);
    EXPECT_EQ(dlg.refused, 2);
}

TEST(Dialog, ButtonsRouteOkAndOtherCommands) {
    ui::DialogTemplate t = StopDialogTemplate();
    t.controls.push_back(ui::ControlTemplate::PushButton(ui::IDOK, "OK", 5, 26, 50, 14, false));
    t.controls.push_back(ui::ControlTemplate::PushButton(1234, "Other", 130, 26, 50, 14, false));
    ProbeDialog dlg(t);
    dlg.afterShown = [&] {
        // The result tells whether a control with that id exists; the click itself is delivered
        // before the call returns, so IDOK can follow directly.
        EXPECT_TRUE(dlg.ClickButton(1234));
        EXPECT_FALSE(dlg.ClickButton(999));  // no such control
        dlg.ClickButton(ui::IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.okCalls, 1);
    EXPECT_EQ(dlg.cancelCalls, 0);
    EXPECT_EQ(dlg.commands, std::vector<int>{1234});
}

TEST(Dialog, DisabledButtonIgnoresClicks) {
    ProbeDialog dlg;
    dlg.afterShown = [&] {
        ui::Window* stop = dlg.GetDlgItem(ui::IDCANCEL);
        // The return value tells whether the window was disabled before the call, not whether the
        // call succeeded.
        EXPECT_FALSE(stop->EnableWindow(false));  // was enabled
        EXPECT_FALSE(stop->IsWindowEnabled());
        dlg.ClickButton(ui::IDCANCEL);
        EXPECT_EQ(dlg.cancelCalls, 0);
        EXPECT_TRUE(stop->EnableWindow(true));  // was disabled
        dlg.UpdateWindow();
        stop->UpdateWindow();
        dlg.EndDialog(3);
    };
    EXPECT_EQ(dlg.DoModal(), 3);
    EXPECT_EQ(dlg.cancelCalls, 0);
}

TEST(Dialog, ProgressBarOfTheTemplateIsReachableById) {
    ProbeDialog dlg;
    int pos = -1, shown = -1;
    dlg.onInitDialog = [&] {
        ui::ProgressBar* bar = dlg.GetProgressBar(kProgressId);
        // The lookup checks the kind of control as well as the id.
        EXPECT_EQ(dlg.GetProgressBar(ui::IDCANCEL), nullptr);  // a button is no progress bar
        EXPECT_TRUE(bar->HasBorder());
        bar->SetRange(0, 10);
        bar->SetPos(4);
        pos = bar->GetPos();
        // Reads the Qt widget directly, so the test also notices a position that is stored but not
        // displayed.
        shown = static_cast<QProgressBar*>(bar->Widget())->value();
        dlg.EndDialog(0);
        return true;
    };
    dlg.DoModal();
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(shown, 4);
}

}  // namespace
