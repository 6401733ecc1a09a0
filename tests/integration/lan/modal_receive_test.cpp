// A device's broadcast answer reaches a net::AsyncSocket of the PC while a modal dialog with a
// running timer is open: both are served by the dialog's loop on the one thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/net/async_socket.h"
#include "platform/ui/dialog.h"
#include "tests/lan/lan.h"

namespace {

constexpr int kTimer = 100;
// By the third tick the dialog's loop has already served the timer, so the answer must arrive
// among running ticks.
constexpr int kSendOnTick = 3;
// Only a limit, so a lost answer fails the test instead of hanging it (20 ms ticks: 10 s).
constexpr int kGiveUpTick = 500;

ui::DialogTemplate WaitTemplate() {
    ui::DialogTemplate t;
    t.caption = "Network Communication";
    t.cx = 187;
    t.cy = 47;
    t.systemMenu = true;
    t.modalFrame = true;
    t.controls.push_back(ui::ControlTemplate::PushButton(2, "Stop", 68, 26, 50, 14, true));
    return t;
}

// The two classes refer to each other, so AnswerSocket::OnReceive is defined only after
// WaitDialog, whose members it uses.
class WaitDialog;

class AnswerSocket : public net::AsyncSocket {
  public:
    WaitDialog* dialog = nullptr;
    int receives = 0;
    std::string data;
    std::string from;
    bool dialogRunning = false;
    // Stays -1 until a datagram is read, which the test's lower bound on the tick would catch.
    int ticksAtReceive = -1;

  protected:
    void OnReceive(int error) override;
};

class WaitDialog : public ui::Dialog {
  public:
    // Only a reference to the socket is kept, so the socket must outlive the dialog; the test
    // declares it first.
    explicit WaitDialog(AnswerSocket& socket, std::string query)
        : ui::Dialog(WaitTemplate()), socket_(socket), query_(std::move(query)) {}
    int ticks = 0;
    bool sent = false;
    std::thread::id tickThread;

  protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        SetTimer(kTimer, 20);
        return true;
    }
    void OnTimer(int id) override {
        if (id != kTimer) return;
        ++ticks;
        tickThread = std::this_thread::get_id();
        // The equality makes the query go out once, about 60 ms after the timer starts.
        if (ticks == kSendOnTick)
            sent = socket_.SendTo(query_.data(), static_cast<int>(query_.size()), "255.255.255.255",
                                  17021) == static_cast<int>(query_.size());
        // Ending with IDCANCEL makes DoModal's result differ from the IDOK that a received answer
        // gives.
        if (ticks == kGiveUpTick) EndDialog(ui::IDCANCEL);
    }

  private:
    AnswerSocket& socket_;
    std::string query_;
};

void AnswerSocket::OnReceive(int error) {
    char buf[1024];
    std::string addr;
    unsigned port = 0;
    int n = ReceiveFrom(buf, sizeof buf, addr, port);
    if (n > 0) {
        ++receives;
        data.assign(buf, static_cast<std::size_t>(n));
        from = addr;
        // The dialog's state and tick are noted before EndDialog, so they describe the dialog
        // while it was still open.
        dialogRunning = dialog && dialog->IsRunning();
        ticksAtReceive = dialog ? dialog->ticks : -1;
        if (dialog) dialog->EndDialog(ui::IDOK);
    }
    net::AsyncSocket::OnReceive(error);
}

TEST(LanModalReceive, BroadcastAnswerArrivesInsideModalDialogWithRunningTimer) {
    auto lan = lantest::CurrentLan();
    if (!lan) VT_NETWORK_SKIP("not on the test LAN (run under tests/lan/with-lan)");
    const std::string answer = "IPCam answer " + lan->prefix;
    std::string hex;
    for (unsigned char c : answer) {
        static const char d[] = "0123456789abcdef";
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    // The answer is broadcast to port 17022, so the socket below has to be bound to that port to
    // hear it.
    lantest::DeviceProcess sim(lan->DeviceNs(1), lantest::DevicesimPath(),
                               {"--proto", "echo", "--opt", "port=17021", "--opt", "reply=" + hex,
                                "--opt", "to=255.255.255.255:17022"});
    ASSERT_TRUE(sim.Ready());

    AnswerSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Bind(17022)) << socket.GetLastError();
    ASSERT_TRUE(socket.SetBroadcast(true));
    WaitDialog dlg(socket, "query");
    // Must be set before DoModal: without the pointer OnReceive could not end the dialog, which
    // would run until tick 500 and be cancelled.
    socket.dialog = &dlg;

    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_TRUE(dlg.sent);
    EXPECT_EQ(socket.receives, 1);
    EXPECT_TRUE(socket.dialogRunning);
    // The query went out on tick 3, so the answer came after the timer had run three times.
    EXPECT_GE(socket.ticksAtReceive, kSendOnTick);
    EXPECT_LT(socket.ticksAtReceive, kGiveUpTick);
    // DoModal runs on the test's thread, so equal ids show that the timer was served there and not
    // on a helper thread.
    EXPECT_EQ(dlg.tickThread, std::this_thread::get_id());
    EXPECT_EQ(socket.data, answer);
    EXPECT_EQ(socket.from, lan->DeviceIp(1));
    EXPECT_TRUE(sim.WaitForLine("recv 17021 5 "));
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed. A
    // platform already set in the environment is left alone; otherwise no display is needed.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
