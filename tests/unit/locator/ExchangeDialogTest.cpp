// The exchange window: its template, its clock counted tick by tick, the ways it ends, the
// sockets it opens and what it does when a port is taken.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <string>
#include <vector>

#include "locator/ExchangeDialog.h"
#include "locator/Resources.h"
#include "platform/net/async_socket.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/wait.h"
#include "tests/unit/locator/ExchangeTestUtil.h"
#include "tests/unit/locator/LoopbackNetwork.h"

namespace {

using loctest::Later;
using loctest::Recorder;

// Answers message boxes and replaces the fixed wait while a test runs.
class ExchangeDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetMessageBoxHook([this](const ui::MessageBoxCall& call) {
            boxes.push_back(call);
            return ui::IDOK;
        });
        ui::SetHoldThreadHook([this](int ms) {
            holds.push_back(ms);
            if (holdProbe) holdProbe();
        });
    }
    void TearDown() override {
        ui::SetMessageBoxHook({});
        ui::SetHoldThreadHook({});
    }

    std::vector<ui::MessageBoxCall> boxes;
    std::vector<int> holds;
    std::function<void()> holdProbe;
};

TEST_F(ExchangeDialogTest, TemplateIsDialog136) {
    const ui::DialogTemplate t = ExchangeDialogTemplate();
    EXPECT_EQ(t.caption, "Network Communication");
    EXPECT_EQ(t.cx, 187);
    EXPECT_EQ(t.cy, 47);
    EXPECT_EQ(t.fontFamily, "MS Sans Serif");
    EXPECT_EQ(t.fontPointSize, 10);
    EXPECT_TRUE(t.titleBar && t.systemMenu && t.modalFrame);
    ASSERT_EQ(t.controls.size(), 2u);
    const auto& stop = t.controls[0];
    EXPECT_EQ(stop.kind, ui::ControlTemplate::PushButtonKind);
    EXPECT_EQ(stop.id, 2);
    EXPECT_EQ(stop.text, "Stop");
    EXPECT_TRUE(stop.defaultButton);
    EXPECT_EQ((std::vector<int>{stop.x, stop.y, stop.cx, stop.cy}),
              (std::vector<int>{68, 26, 50, 14}));
    const auto& bar = t.controls[1];
    EXPECT_EQ(bar.kind, ui::ControlTemplate::ProgressBarKind);
    EXPECT_EQ(bar.id, 1008);
    EXPECT_TRUE(bar.border);
    EXPECT_EQ((std::vector<int>{bar.x, bar.y, bar.cx, bar.cy}), (std::vector<int>{14, 7, 160, 11}));
}

// Ticks 1 to 10 fill the bar one step each, tick 11 finds it full and reports the time-out;
// finishing then disables Stop, shows the full bar during the 500 ms hold and ends with IDOK.
TEST_F(ExchangeDialogTest, TimelineByTicks) {
    Recorder rec;
    std::vector<int> positions;
    int timeoutsAtTick = -1;
    CExchangeDialog dlg(EXCHANGE_SEARCH, &loctest::RecordNotify, &rec, nullptr, 0);
    int tick = 0;
    rec.react = [&](CExchangeDialog* d, const ExchangeNotify& n) {
        if (n.code == EXCHANGE_CODE_START) {
            int lo = -1, hi = -1;
            d->Progress()->GetRange(lo, hi);
            EXPECT_EQ(lo, 0);
            EXPECT_EQ(hi, 10);
            EXPECT_EQ(d->Progress()->GetPos(), 0);
            Later([&, d] {
                for (tick = 1; tick <= 11 && d->IsRunning(); ++tick) {
                    d->Tick(CExchangeDialog::kProgressTimer);
                    positions.push_back(d->Progress()->GetPos());
                }
            });
        }
        if (n.code == EXCHANGE_CODE_TIMEOUT) {
            timeoutsAtTick = tick;
            d->FinishExchange();
        }
    };
    bool stopEnabledDuringHold = true;
    int barDuringHold = -1;
    holdProbe = [&] {
        stopEnabledDuringHold = dlg.GetDlgItem(ui::IDCANCEL)->IsWindowEnabled();
        barDuringHold = dlg.Progress()->GetPos();
    };

    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
    EXPECT_EQ(timeoutsAtTick, 11);
    EXPECT_EQ(rec.Codes(), (std::vector<std::int32_t>{EXCHANGE_CODE_START, EXCHANGE_CODE_TIMEOUT}));
    EXPECT_EQ(holds, std::vector<int>{500});
    EXPECT_FALSE(stopEnabledDuringHold);
    EXPECT_EQ(barDuringHold, 10);
    EXPECT_TRUE(boxes.empty());
}

// Without a reaction a full bar reports the time-out on every further tick; other timer ids
// are not the clock.
TEST_F(ExchangeDialogTest, FullBarReportsTimeoutOnEveryTickAndOtherTimersAreIgnored) {
    Recorder rec;
    CExchangeDialog dlg(EXCHANGE_SET, &loctest::RecordNotify, &rec, nullptr, 7);
    rec.react = [&](CExchangeDialog* d, const ExchangeNotify& n) {
        if (n.code != EXCHANGE_CODE_START) return;
        Later([d] {
            d->Tick(101);
            d->Tick(0);
            for (int i = 0; i < 13; ++i) d->Tick(CExchangeDialog::kProgressTimer);
            d->EndCancelled();
        });
    };
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(rec.Count(EXCHANGE_CODE_TIMEOUT), 3);
    for (const auto& n : rec.notes) {
        EXPECT_EQ(n.kind, EXCHANGE_SET);
        EXPECT_EQ(n.extra, 7);
    }
}

TEST_F(ExchangeDialogTest, StartProgressTimerRunsWindowTimer100) {
    Recorder rec;
    CExchangeDialog dlg(EXCHANGE_SEARCH, &loctest::RecordNotify, &rec, nullptr, 0);
    bool running = false;
    int interval = 0;
    rec.react = [&](CExchangeDialog* d, const ExchangeNotify& n) {
        if (n.code != EXCHANGE_CODE_START) return;
        d->StartProgressTimer(200);
        running = d->IsTimerRunning(CExchangeDialog::kProgressTimer);
        interval = d->TimerInterval(CExchangeDialog::kProgressTimer);
        Later([d] { d->EndCancelled(); });
    };
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(running);
    EXPECT_EQ(interval, 200);
}

// Stop, Esc and the close box report EXCHANGE_CODE_STOPPED, then the window ends with IDCANCEL.
TEST_F(ExchangeDialogTest, StopEscAndCloseBoxReportStopped) {
    const std::vector<std::pair<const char*, std::function<void(CExchangeDialog*)>>> ways = {
        {"Stop", [](CExchangeDialog* d) { EXPECT_TRUE(d->ClickButton(ui::IDCANCEL)); }},
        {"Esc", [](CExchangeDialog* d) { d->PressEscape(); }},
        {"close box", [](CExchangeDialog* d) { d->CloseBox(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        const auto* act = &way.second;
        Recorder rec;
        CExchangeDialog dlg(EXCHANGE_SEARCH, &loctest::RecordNotify, &rec, nullptr, 0);
        bool runningAtStop = false;
        rec.react = [&](CExchangeDialog* d, const ExchangeNotify& n) {
            if (n.code == EXCHANGE_CODE_START) Later([d, act] { (*act)(d); });
            if (n.code == EXCHANGE_CODE_STOPPED) runningAtStop = d->IsRunning();
        };
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        EXPECT_EQ(rec.Codes(),
                  (std::vector<std::int32_t>{EXCHANGE_CODE_START, EXCHANGE_CODE_STOPPED}));
        EXPECT_TRUE(runningAtStop);
    }
}

TEST_F(ExchangeDialogTest, EndCancelledEndsWithoutStoppedReport) {
    Recorder rec;
    CExchangeDialog dlg(EXCHANGE_SET, &loctest::RecordNotify, &rec, nullptr, 0);
    rec.react = [](CExchangeDialog* d, const ExchangeNotify& n) {
        if (n.code == EXCHANGE_CODE_START) Later([d] { d->EndCancelled(); });
    };
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(rec.Codes(), std::vector<std::int32_t>{EXCHANGE_CODE_START});
}

// Once finishing has begun the result is IDOK: a cancel that arrives afterwards (Esc queued
// behind the hold, a failure report) does not turn it into IDCANCEL.
TEST_F(ExchangeDialogTest, FinishedExchangeStaysFinished) {
    Recorder rec;
    CExchangeDialog dlg(EXCHANGE_SET, &loctest::RecordNotify, &rec, nullptr, 0);
    rec.react = [](CExchangeDialog* d, const ExchangeNotify& n) {
        if (n.code != EXCHANGE_CODE_START) return;
        Later([d] {
            d->FinishExchange();
            d->EndCancelled();
            d->PressEscape();
        });
    };
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(rec.Count(EXCHANGE_CODE_STOPPED), 0);
}

// Every report carries the dialog's kind, target and extra; codes 3 and 4 pass through.
TEST_F(ExchangeDialogTest, ReportsCarryKindTargetAndExtra) {
    Recorder rec;
    const CServerProp target = loctest::Camera(9, "10.0.0.9", 80);
    CExchangeDialog dlg(EXCHANGE_SET, &loctest::RecordNotify, &rec, &target, 42);
    const CServerProp device = loctest::Camera(5, "10.0.0.5", 8080);
    rec.react = [&](CExchangeDialog* d, const ExchangeNotify& n) {
        if (n.code != EXCHANGE_CODE_START) return;
        Later([d, &device] {
            d->ReportCode3();
            d->ReportCode4();
            d->ReportFailure("busy");
            d->ReportDevice(device);
            d->EndCancelled();
        });
    };
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    ASSERT_EQ(rec.Codes(),
              (std::vector<std::int32_t>{EXCHANGE_CODE_START, EXCHANGE_CODE_3, EXCHANGE_CODE_4,
                                         EXCHANGE_CODE_FAILURE, EXCHANGE_CODE_DEVICE}));
    for (const auto& n : rec.notes) {
        EXPECT_EQ(n.kind, EXCHANGE_SET);
        EXPECT_EQ(n.target, &target);
        EXPECT_EQ(n.extra, 42);
    }
    EXPECT_EQ(rec.notes[3].failureText, "busy");
    ASSERT_TRUE(rec.notes[4].device.has_value());
    EXPECT_TRUE(CServerProp::SameSettings(*rec.notes[4].device, device));
}

// The sockets are open on 58798 and 4022 with their protocols and fresh requester ids before
// the start is reported.
TEST_F(ExchangeDialogTest, OpensBothSocketsWithNewRequesterIds) {
    std::string firstId;
    for (int run = 0; run < 2; ++run) {
        Recorder rec;
        CExchangeDialog dlg(EXCHANGE_SEARCH, &loctest::RecordNotify, &rec, nullptr, 0);
        rec.react = [&](CExchangeDialog* d, const ExchangeNotify& n) {
            if (n.code != EXCHANGE_CODE_START) return;
            EXPECT_EQ(d->TaggedSocket().LocalPort(), 58798u);
            EXPECT_EQ(d->ShortSocket().LocalPort(), 4022u);
            EXPECT_EQ(d->TaggedSocket().Protocol(), LOCATOR_PROTOCOL_TAGGED);
            EXPECT_EQ(d->ShortSocket().Protocol(), LOCATOR_PROTOCOL_SHORT);
            const std::string& id = d->TaggedSocket().RequesterId();
            EXPECT_EQ(id.size(), 36u);
            EXPECT_NE(id, d->ShortSocket().RequesterId());
            if (run == 0)
                firstId = id;
            else
                EXPECT_NE(id, firstId);
            Later([d] { d->EndCancelled(); });
        };
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        EXPECT_EQ(rec.Count(EXCHANGE_CODE_START), 1);
    }
    // Both ports are free again once the dialogs are gone.
    net::AsyncSocket probe;
    ASSERT_TRUE(probe.Create());
    EXPECT_TRUE(probe.Bind(58798));
}

// A port held by another socket: the stop-icon message box, no start report, no clock, and the
// window waits for Stop, which ends it with IDCANCEL.
TEST_F(ExchangeDialogTest, HeldPortShowsMessageAndWaitsForStop) {
    for (unsigned port : {58798u, 4022u}) {
        SCOPED_TRACE(port);
        boxes.clear();
        net::AsyncSocket holder;
        ASSERT_TRUE(holder.Create());
        ASSERT_TRUE(holder.Bind(port));
        Recorder rec;
        CExchangeDialog dlg(EXCHANGE_SEARCH, &loctest::RecordNotify, &rec, nullptr, 0);
        bool timerRunning = true;
        bool visible = false;
        Later([&] {
            visible = dlg.IsVisible();
            timerRunning = dlg.IsTimerRunning(CExchangeDialog::kProgressTimer);
            EXPECT_TRUE(dlg.ClickButton(ui::IDCANCEL));
        });
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, LoadLocatorString(IDS_SOCKET_OPEN_FAILED));
        EXPECT_FALSE(boxes[0].text.empty());
        EXPECT_EQ(boxes[0].flags, static_cast<unsigned>(ui::MB_ICONSTOP));
        EXPECT_TRUE(visible);
        EXPECT_FALSE(timerRunning);
        EXPECT_EQ(rec.Codes(), std::vector<std::int32_t>{EXCHANGE_CODE_STOPPED});
        // The short socket is not tried once the tagged one failed.
        if (port == 58798u) {
            EXPECT_FALSE(dlg.ShortSocket().IsOpen());
        }
    }
}

// A record whose protocol is neither 1 nor 2 sends nothing: no socket gets a sink and nothing
// reaches the tagged devices' port, while a protocol 1 set sent afterwards does.
TEST_F(ExchangeDialogTest, SendTargetSetWithProtocolZeroSendsNothing) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    struct Devices : net::AsyncSocket {
        std::vector<std::vector<std::uint8_t>> got;
        CExchangeDialog* dialog = nullptr;
        void OnReceive(int error) override {
            std::uint8_t buf[2048];
            std::string from;
            unsigned port = 0;
            const int n = ReceiveFrom(buf, sizeof buf, from, port);
            if (n > 0) got.emplace_back(buf, buf + n);
            if (dialog != nullptr) dialog->EndCancelled();
            net::AsyncSocket::OnReceive(error);
        }
    } devices;
    ASSERT_TRUE(devices.Create());
    ASSERT_TRUE(devices.Bind(TaggedPacket::kQueryPort));

    Recorder rec;
    CServerProp none = loctest::Camera(1, "10.0.0.1", 80);
    none.protocol = 0;
    CServerProp tagged = none;
    tagged.protocol = LOCATOR_PROTOCOL_TAGGED;
    CExchangeDialog dlg(EXCHANGE_SET, &loctest::RecordNotify, &rec, &none, 0);
    devices.dialog = &dlg;
    bool zeroResult = true;
    bool sinksAfterZero = true;
    rec.react = [&](CExchangeDialog* d, const ExchangeNotify& n) {
        if (n.code != EXCHANGE_CODE_START) return;
        zeroResult = d->SendTargetSet(none);
        sinksAfterZero = d->TaggedSocket().Sink() != nullptr || d->ShortSocket().Sink() != nullptr;
        EXPECT_TRUE(d->SendTargetSet(tagged));
    };
    QTimer::singleShot(5000, [&] { dlg.EndCancelled(); });  // limit only: a lost set fails
    dlg.DoModal();
    EXPECT_FALSE(zeroResult);
    EXPECT_FALSE(sinksAfterZero);
    ASSERT_EQ(devices.got.size(), 1u);
    EXPECT_EQ(devices.got[0].size(), TaggedPacket::kSize);
    EXPECT_EQ(devices.got[0][TaggedPacket::kCommandOffset], TAGGED_CMD_SET);
}

}  // namespace
