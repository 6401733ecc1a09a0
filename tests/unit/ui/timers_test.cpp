/*
 * Checks timers of dialogs and hidden windows, the blocking wait and the wait cursor. Timers are
 * known by integer ids and reach OnTimer through a running Qt event loop, or directly through
 * DeliverTimer. TickDialog counts the ticks for each id and then calls a function set by the test,
 * which has to end the dialog or loop after enough ticks. Periods are short, and counts of ticks
 * rather than times decide when a test ends.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <map>

#include "platform/ui/dialog.h"
#include "platform/ui/hidden_window.h"
#include "platform/ui/wait.h"

namespace {

ui::DialogTemplate PlainTemplate() {
    ui::DialogTemplate t;
    t.caption = "Timers";
    t.cx = 100;
    t.cy = 20;
    t.controls.push_back(
        ui::ControlTemplate::PushButton(ui::IDCANCEL, "Stop", 25, 3, 50, 14, true));
    return t;
}

class TickDialog : public ui::Dialog {
  public:
    TickDialog() : ui::Dialog(PlainTemplate()) {}
    std::function<void(int)> onTick;
    std::function<bool()> onInit;
    std::function<int()> onCreate;
    std::map<int, int> ticks;

  protected:
    int OnCreate() override { return onCreate ? onCreate() : 0; }
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        return onInit ? onInit() : true;
    }
    void OnTimer(int id) override {
        // Counted before the handler is called, so inside onTick the count includes the current
        // tick.
        ++ticks[id];
        if (onTick) onTick(id);
    }
};

TEST(DialogTimers, DeliverTheirOwnIdsUntilTheDialogEnds) {
    TickDialog dlg;
    dlg.onInit = [&] {
        EXPECT_TRUE(dlg.SetTimer(0, 10));  // id 0 is a valid timer id
        EXPECT_TRUE(dlg.SetTimer(100, 10));
        return true;
    };
    dlg.onTick = [&](int id) {
        // The id is tested first because reading ticks[0] would add an entry for it, and the size
        // of the map is checked later.
        if (id == 0 && dlg.ticks[0] == 4) {
            dlg.EndDialog(11);
        }
    };
    EXPECT_EQ(dlg.DoModal(), 11);
    EXPECT_EQ(dlg.ticks[0], 4);  // no tick after EndDialog
    EXPECT_GE(dlg.ticks[100], 1);
    EXPECT_EQ(dlg.ticks.size(), 2u);  // no other ids
    // The window's timers end with the window.
    EXPECT_FALSE(dlg.IsTimerRunning(0));
    EXPECT_FALSE(dlg.IsTimerRunning(100));
    // After the dialog has ended there is no window to own a timer, so setting one fails.
    EXPECT_FALSE(dlg.SetTimer(0, 10));
}

TEST(DialogTimers, NoTickAfterEndDialogEvenInANestedLoop) {
    // A handler may end the dialog and then run a nested loop (a message box, say) before it
    // returns; the ended dialog's other timers must stay quiet meanwhile.
    TickDialog dlg;
    int nestedTicks = 0, ticksAtEnd = -1;
    dlg.onInit = [&] {
        dlg.SetTimer(0, 10);
        // The longer period lets timer 0 tick first, so a timer known to be active is there to be
        // silenced.
        dlg.SetTimer(7, 30);
        return true;
    };
    dlg.onTick = [&](int id) {
        if (id != 7) return;
        // Remembers the count at the moment of ending; any later tick of timer 0 would make it
        // differ.
        ticksAtEnd = dlg.ticks[0];
        dlg.EndDialog(4);
        QEventLoop nested;
        QTimer other;
        QObject::connect(&other, &QTimer::timeout, [&] {
            // Five rounds of 10 ms keep the nested loop alive long enough for timer 0, also at 10
            // ms, to tick again if it were still running.
            if (++nestedTicks == 5) nested.quit();
        });
        other.start(10);
        nested.exec();
    };
    EXPECT_EQ(dlg.DoModal(), 4);
    EXPECT_EQ(nestedTicks, 5);
    EXPECT_EQ(dlg.ticks[7], 1);
    EXPECT_EQ(dlg.ticks[0], ticksAtEnd);
}

TEST(DialogTimers, KillTimerStopsDelivery) {
    TickDialog dlg;
    dlg.onInit = [&] {
        dlg.SetTimer(1, 10);
        dlg.SetTimer(7, 10);
        return true;
    };
    dlg.onTick = [&](int id) {
        if (id == 7) {
            EXPECT_TRUE(dlg.KillTimer(7));  // killed from inside its own tick
        }
        // Waits for six ticks of timer 1, which gives timer 7, with the same period, ample time to
        // show a second tick.
        if (id == 1 && dlg.ticks[1] == 6) dlg.EndDialog(0);
    };
    dlg.DoModal();
    EXPECT_EQ(dlg.ticks[7], 1);
    EXPECT_EQ(dlg.ticks[1], 6);
}

TEST(DialogTimers, TimerSetInOnCreateRunsInTheLoop) {
    TickDialog dlg;
    // A timer that could not be started turns into a refused creation, and DoModal would then
    // return -1 instead of 0.
    dlg.onCreate = [&] { return dlg.SetTimer(0, 10) ? 0 : -1; };
    dlg.onTick = [&](int) {
        if (dlg.ticks[0] == 10) {
            EXPECT_TRUE(dlg.KillTimer(0));
            dlg.EndDialog(0);
        }
    };
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_EQ(dlg.ticks[0], 10);
}

TEST(DialogTimers, SettingARunningIdRestartsItWithTheNewPeriod) {
    TickDialog dlg;
    dlg.onInit = [&] {
        // Setting the id again replaces the period of the one timer; it does not add a second one.
        dlg.SetTimer(100, 200);
        EXPECT_EQ(dlg.TimerInterval(100), 200);
        dlg.SetTimer(100, 1000);
        EXPECT_EQ(dlg.TimerInterval(100), 1000);
        dlg.SetTimer(5, 0);  // raised to the minimum period
        EXPECT_EQ(dlg.TimerInterval(5), 10);
        EXPECT_FALSE(dlg.KillTimer(42));  // never set
        EXPECT_TRUE(dlg.KillTimer(5));
        EXPECT_FALSE(dlg.KillTimer(5));  // already stopped
        EXPECT_EQ(dlg.TimerInterval(5), -1);
        // Ending during initialisation means the loop never waits for these timers.
        dlg.EndDialog(0);
        return true;
    };
    dlg.DoModal();
}

TEST(DialogTimers, DeliverTimerDrivesTicksWithoutWaiting) {
    TickDialog dlg;
    // Neither a window nor a started timer is needed, which lets a test drive OnTimer at will.
    dlg.DeliverTimer(3);
    dlg.DeliverTimer(3);
    dlg.DeliverTimer(0);
    EXPECT_EQ(dlg.ticks[3], 2);
    EXPECT_EQ(dlg.ticks[0], 1);
}

TEST(HiddenWindow, DeliversTicksThroughTheHandlerInAnyEventLoop) {
    QEventLoop loop;
    std::map<int, int> ticks;
    ui::HiddenWindow window([&](int id) {
        // Leaves the loop at the third tick; no further event is processed, so the count stays
        // exactly 3.
        if (++ticks[id] == 3) loop.quit();
    });
    EXPECT_TRUE(window.SetTimer(1, 10));
    EXPECT_TRUE(window.IsTimerRunning(1));
    EXPECT_EQ(window.TimerInterval(1), 10);
    loop.exec();
    EXPECT_EQ(ticks[1], 3);
    EXPECT_TRUE(window.KillTimer(1));
    EXPECT_FALSE(window.IsTimerRunning(1));
    EXPECT_FALSE(window.KillTimer(1));
    EXPECT_EQ(ticks.size(), 1u);
}

TEST(HiddenWindow, KilledTimerDeliversNothingMore) {
    QEventLoop loop;
    int killedTicks = 0, otherTicks = 0;
    // The handler is written before the window exists, so it reaches the window through this
    // pointer. The pointer is set before the timers start and thus before the first tick.
    ui::HiddenWindow* self = nullptr;
    ui::HiddenWindow window([&](int id) {
        if (id == 2) {
            ++killedTicks;
            self->KillTimer(2);
        } else if (++otherTicks == 5) {
            loop.quit();
        }
    });
    self = &window;
    // Timer 3 serves as a clock: its five ticks leave time for a second tick of timer 2, which
    // must not come.
    window.SetTimer(2, 10);
    window.SetTimer(3, 10);
    loop.exec();
    EXPECT_EQ(killedTicks, 1);
    EXPECT_EQ(otherTicks, 5);
}

TEST(HiddenWindow, SubclassOverridesOnTimer) {
    struct Control : ui::HiddenWindow {
        int last = -1;
        void OnTimer(int id) override { last = id; }
    } control;
    control.DeliverTimer(1);
    EXPECT_EQ(control.last, 1);
}

TEST(HoldThread, HookReplacesTheWait) {
    std::vector<int> waits;
    ui::SetHoldThreadHook([&](int ms) { waits.push_back(ms); });
    ui::HoldThread(500);
    // Removes the hook, which refers to a local vector, and lets the next test perform the real
    // wait.
    ui::SetHoldThreadHook({});
    EXPECT_EQ(waits, std::vector<int>{500});
}

TEST(HoldThread, HoldsTheThreadWithoutProcessingEvents) {
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    // With a period of 10 ms and a wait of 40 ms, a wait that ran an event loop would let the
    // timer fire.
    timer.start(10);
    const auto start = std::chrono::steady_clock::now();
    ui::HoldThread(40);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(fired, 0);  // the timer was due several times but nothing was dispatched
}

TEST(WaitCursor, SetsAndRestoresTheOverrideCursor) {
    // Qt returns null while no override is set, so this confirms a clean start before the scope
    // below.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        ui::WaitCursor wait;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
