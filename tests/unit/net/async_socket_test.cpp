/*
 * Exercises the asynchronous datagram socket over loopback, with a Qt event loop running in the
 * test's own thread. Most tests send first and then call RunUntil, which runs a loop until its
 * predicate holds. The two sides meet in the global g_wake: RunUntil installs it, and
 * RecordingSocket calls it at the end of OnReceive so that the predicate is checked again. Failed
 * operations return false or -1, and GetLastError then gives an errno code.
 */
#include "platform/net/async_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace {

std::function<void()> g_wake;  // called after every notification a RecordingSocket handles

// Records every datagram it is told about; the handler decides what else happens.
class RecordingSocket : public net::AsyncSocket {
  public:
    struct Result {
        int n;
        int error;
        std::string data;
        std::string from;
        unsigned fromPort;
    };
    std::vector<Result> results;
    int notifications = 0;
    // When false, the handler leaves the datagram in the queue, so notifications goes up while
    // results does not.
    bool read = true;
    std::function<void()> after;

  protected:
    // Takes at most one datagram per notification, then runs the base handler, after and g_wake in
    // that order. Since after may destroy this object, no member is touched once it has run;
    // g_wake is a global and can still be called.
    void OnReceive(int error) override {
        ++notifications;
        if (read) {
            char buf[1024];
            std::string from;
            unsigned port = 0;
            const int n = ReceiveFrom(buf, sizeof buf, from, port);
            // An empty datagram gives n = 0 and is recorded with no error, which keeps it apart
            // from a failed read with n = -1.
            results.push_back(
                {n, n < 0 ? GetLastError() : 0, n > 0 ? std::string(buf, n) : "", from, port});
        }
        net::AsyncSocket::OnReceive(error);
        if (after) {
            // The local copy keeps the callable alive when it deletes the socket; calling the
            // member directly would destroy it while it runs.
            const std::function<void()> then = after;  // may close or delete this socket
            then();
        }
        if (g_wake) g_wake();
    }
};

// Binding to port 0 lets the system pick a free port, which LocalPort then reports. A failed
// ASSERT returns from this helper, not from the test that called it.
void OpenOnAnyPort(net::AsyncSocket& s) {
    ASSERT_TRUE(s.Create()) << s.GetLastError();
    ASSERT_TRUE(s.Bind(0)) << s.GetLastError();
    ASSERT_NE(s.LocalPort(), 0u);
}

// Runs the event loop until the predicate holds, checking it after every notification. A
// guard ends the wait if the awaited event never comes, so a fault fails instead of hanging.
void RunUntil(const std::function<bool()>& done) {
    // The event may already have been handled; no further notification might come to end the loop.
    if (done()) return;
    QEventLoop loop;
    g_wake = [&] {
        if (done()) loop.quit();
    };
    // The loop is also the timer's context, so a timer still pending when this function returns is
    // dropped with it.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // The callback refers to loop and done in this frame, so it must be gone before they are; a
    // later notification would otherwise call into dead objects.
    g_wake = nullptr;
    ASSERT_TRUE(done()) << "awaited event did not arrive";
}

TEST(AsyncSocket, PortHeldByAnotherSocketFailsTheBind) {
    net::AsyncSocket holder;
    OpenOnAnyPort(holder);
    const unsigned port = holder.LocalPort();

    net::AsyncSocket second;
    ASSERT_TRUE(second.Create());
    EXPECT_FALSE(second.Bind(port));
    EXPECT_EQ(second.GetLastError(), EADDRINUSE);

    holder.Close();
    EXPECT_FALSE(holder.IsOpen());
    net::AsyncSocket third;
    ASSERT_TRUE(third.Create());
    // Closing the holder gives the port back at once, so the same number can be bound again.
    EXPECT_TRUE(third.Bind(port)) << third.GetLastError();
}

TEST(AsyncSocket, OperationsOnAClosedSocketFail) {
    net::AsyncSocket s;
    EXPECT_FALSE(s.Bind(0));
    EXPECT_EQ(s.SendTo("x", 1, "127.0.0.1", 9), -1);
    EXPECT_EQ(s.GetLastError(), ENOTSOCK);
    char buf[4];
    std::string from;
    unsigned port = 0;
    EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, from, port), -1);
    EXPECT_FALSE(s.SetBroadcast(true));

    ASSERT_TRUE(s.Create());
    EXPECT_FALSE(s.Create());  // already open
    // Ports end at 65535. Cut to 16 bits, 70000 would turn into 4464, so the value has to be
    // refused rather than shortened.
    EXPECT_FALSE(s.Bind(70000));
    EXPECT_EQ(s.GetLastError(), EINVAL);
}

TEST(AsyncSocket, SendToRejectsAddressesThatAreNotDottedIpv4) {
    net::AsyncSocket s;
    OpenOnAnyPort(s);
    // No name lookup takes place, so "localhost" fails like the malformed texts. "1.2.3" is a form
    // that some address parsers accept; here four parts are required.
    for (const char* bad : {"", "localhost", "256.1.1.1", "1.2.3", "::1"}) {
        EXPECT_EQ(s.SendTo("x", 1, bad, 9), -1) << bad;
        EXPECT_EQ(s.GetLastError(), EINVAL) << bad;
    }
    EXPECT_EQ(s.SendTo("x", 1, "127.0.0.1", 70000), -1);
}

TEST(AsyncSocket, LoopbackDatagramArrivesWithItsSender) {
    RecordingSocket receiver;
    OpenOnAnyPort(receiver);
    net::AsyncSocket sender;
    OpenOnAnyPort(sender);

    EXPECT_EQ(sender.SendTo("hello", 5, "127.0.0.1", receiver.LocalPort()), 5);
    RunUntil([&] { return !receiver.results.empty(); });
    ASSERT_EQ(receiver.results.size(), 1u);
    EXPECT_EQ(receiver.results[0].n, 5);
    EXPECT_EQ(receiver.results[0].data, "hello");
    EXPECT_EQ(receiver.results[0].from, "127.0.0.1");
    EXPECT_EQ(receiver.results[0].fromPort, sender.LocalPort());
}

TEST(AsyncSocket, OversizeDatagramIsAFailedReceiveAndTheNextReadsFine) {
    RecordingSocket receiver;
    OpenOnAnyPort(receiver);
    net::AsyncSocket sender;
    OpenOnAnyPort(sender);

    const std::string big(1025, 'B');  // one byte more than the receiver's buffer
    const std::string exact(1024, 'E');
    ASSERT_EQ(
        sender.SendTo(big.data(), static_cast<int>(big.size()), "127.0.0.1", receiver.LocalPort()),
        1025);
    ASSERT_EQ(sender.SendTo(exact.data(), 1024, "127.0.0.1", receiver.LocalPort()), 1024);
    ASSERT_EQ(sender.SendTo("next", 4, "127.0.0.1", receiver.LocalPort()), 4);
    // Each notification reads one datagram, so three sends need three rounds, and the results
    // stand in the order of sending.
    RunUntil([&] { return receiver.results.size() == 3; });

    EXPECT_EQ(receiver.results[0].n, -1);
    // A datagram that does not fit is reported as an error, not handed over in part. It is also
    // used up: the next read gets the following one.
    EXPECT_EQ(receiver.results[0].error, EMSGSIZE);
    // Exactly 1024 bytes fill the buffer and still count as a complete read.
    EXPECT_EQ(receiver.results[1].n, 1024);
    EXPECT_EQ(receiver.results[1].data, exact);
    EXPECT_EQ(receiver.results[2].n, 4);
    EXPECT_EQ(receiver.results[2].data, "next");
}

TEST(AsyncSocket, EmptyDatagramReadsAsZeroBytes) {
    RecordingSocket receiver;
    OpenOnAnyPort(receiver);
    net::AsyncSocket sender;
    OpenOnAnyPort(sender);
    // Null data is accepted with a length of 0, and a datagram without content is still sent.
    EXPECT_EQ(sender.SendTo(nullptr, 0, "127.0.0.1", receiver.LocalPort()), 0);
    RunUntil([&] { return !receiver.results.empty(); });
    EXPECT_EQ(receiver.results[0].n, 0);
}

TEST(AsyncSocket, ReceiveWithNothingWaitingDoesNotBlock) {
    net::AsyncSocket s;
    OpenOnAnyPort(s);
    char buf[16];
    std::string from;
    unsigned port = 0;
    EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, from, port), -1);
    EXPECT_EQ(s.GetLastError(), EWOULDBLOCK);
}

TEST(AsyncSocket, UnreadDatagramIsNotifiedOnceUntilTheNextReceive) {
    RecordingSocket receiver;
    receiver.read = false;
    OpenOnAnyPort(receiver);
    net::AsyncSocket sender;
    OpenOnAnyPort(sender);
    sender.SendTo("one", 3, "127.0.0.1", receiver.LocalPort());
    sender.SendTo("two", 3, "127.0.0.1", receiver.LocalPort());

    RunUntil([&] { return receiver.notifications == 1; });
    // "one" and "two" are both still queued; these rounds give a repeated notification the chance
    // to show up.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(receiver.notifications, 1);  // the handler did not read: no repeated notification

    receiver.read = true;
    char buf[8];
    std::string from;
    unsigned port = 0;
    // This direct read takes "one", hence 3 bytes. "two" is still waiting, so the re-armed socket
    // notifies a second time and the handler reads it.
    EXPECT_EQ(receiver.ReceiveFrom(buf, sizeof buf, from, port), 3);  // re-arms
    RunUntil([&] { return receiver.results.size() == 1; });
    EXPECT_EQ(receiver.notifications, 2);
    EXPECT_EQ(receiver.results[0].data, "two");
}

TEST(AsyncSocket, BroadcastNeedsTheOption) {
    RecordingSocket receiver;
    OpenOnAnyPort(receiver);
    net::AsyncSocket sender;
    OpenOnAnyPort(sender);

    // Starts at -1 so that the 0 checked below must have come from getsockopt.
    int on = -1;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(sender.Handle(), SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
    EXPECT_EQ(on, 0);
    // The loopback network's broadcast address stays on this host.
    EXPECT_EQ(sender.SendTo("b", 1, "127.255.255.255", receiver.LocalPort()), -1);
    // Linux refuses a send to a broadcast address with EACCES while SO_BROADCAST is off.
    EXPECT_EQ(sender.GetLastError(), EACCES);

    ASSERT_TRUE(sender.SetBroadcast(true));
    ASSERT_EQ(getsockopt(sender.Handle(), SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
    EXPECT_NE(on, 0);
    EXPECT_EQ(sender.SendTo("b", 1, "127.255.255.255", receiver.LocalPort()), 1);
    RunUntil([&] { return !receiver.results.empty(); });
    EXPECT_EQ(receiver.results[0].data, "b");

    ASSERT_TRUE(sender.SetBroadcast(false));
    EXPECT_EQ(sender.SendTo("b", 1, "127.255.255.255", receiver.LocalPort()), -1);
}

TEST(AsyncSocket, CloseOrDeleteInsideOnReceiveIsSafe) {
    net::AsyncSocket sender;
    OpenOnAnyPort(sender);

    RecordingSocket closing;
    OpenOnAnyPort(closing);
    // The socket is closed while its own OnReceive is still on the call stack.
    closing.after = [&] { closing.Close(); };
    sender.SendTo("a", 1, "127.0.0.1", closing.LocalPort());
    RunUntil([&] { return closing.notifications == 1; });
    EXPECT_FALSE(closing.IsOpen());
    EXPECT_EQ(closing.SendTo("a", 1, "127.0.0.1", 9), -1);

    // Kept outside the socket, because the object cannot be asked about anything once it is gone.
    bool deleted = false;
    auto* doomed = new RecordingSocket;
    OpenOnAnyPort(*doomed);
    doomed->after = [&] {
        delete doomed;
        deleted = true;
    };
    sender.SendTo("a", 1, "127.0.0.1", doomed->LocalPort());
    RunUntil([&] { return deleted; });
    // Lets events still queued for the deleted socket come up while the test can notice them.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(deleted);
}

TEST(AsyncSocket, ReceiveIsDeliveredInsideARunningModalDialog) {
    ui::DialogTemplate t;
    t.caption = "Network Communication";
    t.cx = 187;
    t.cy = 47;
    t.controls.push_back(
        ui::ControlTemplate::PushButton(ui::IDCANCEL, "Stop", 68, 26, 50, 14, true));

    // Holds both sockets as members, so they live as long as the dialog, and opens them in
    // OnInitDialog before the first timer tick.
    class WaitingDialog : public ui::Dialog {
      public:
        using ui::Dialog::Dialog;
        RecordingSocket socket;
        net::AsyncSocket sender;
        int ticks = 0;
        int ticksAtReceive = -1;

      protected:
        bool OnInitDialog() override {
            ui::Dialog::OnInitDialog();
            EXPECT_TRUE(socket.Create() && socket.Bind(0));
            EXPECT_TRUE(sender.Create() && sender.Bind(0));
            socket.after = [this] {
                // Saves the tick count at arrival; EndDialog then makes DoModal return 77, which
                // shows that the receive handler ended the dialog.
                ticksAtReceive = ticks;
                EndDialog(77);
            };
            SetTimer(100, 10);
            return true;
        }
        void OnTimer(int id) override {
            if (id != 100) return;
            // Send once the loop has been running for a few ticks.
            if (++ticks == 3) sender.SendTo("reply", 5, "127.0.0.1", socket.LocalPort());
        }
    } dlg(t);

    EXPECT_EQ(dlg.DoModal(), 77);
    ASSERT_EQ(dlg.socket.results.size(), 1u);
    EXPECT_EQ(dlg.socket.results[0].data, "reply");
    EXPECT_EQ(dlg.socket.notifications, 1);
    // The datagram is sent on the third tick, so it cannot have arrived earlier.
    EXPECT_GE(dlg.ticksAtReceive, 3);
}

}  // namespace
