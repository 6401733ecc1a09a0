// A burst of broadcast answers from one device, sent while nobody reads the PC's socket, all
// wait in a net::AsyncSocket and are then read one per notification, as the locator reads them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net/async_socket.h"
#include "tests/lan/lan.h"

namespace {

constexpr int kBurst = 300;
constexpr std::size_t kAnswerSize = 236;  // a locator reply's size
constexpr unsigned kDevicePort = 17031;
constexpr unsigned kPcPort = 17032;

std::vector<char> Answer() {
    std::vector<char> bytes(kAnswerSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    return bytes;
}

std::string Hex(const std::vector<char>& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string hex;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        hex += d[u >> 4];
        hex += d[u & 15];
    }
    return hex;
}

class CountingSocket : public net::AsyncSocket {
  public:
    std::vector<char> expected;
    int received = 0;
    int other = 0;
    QEventLoop* loop = nullptr;

  protected:
    void OnReceive(int error) override {
        char buf[1024];
        std::string from;
        unsigned port = 0;
        const int n = ReceiveFrom(buf, sizeof buf, from, port);
        if (n == static_cast<int>(expected.size()) && std::memcmp(buf, expected.data(), n) == 0)
            ++received;
        else
            ++other;
        if (received == kBurst && loop) loop->quit();
        net::AsyncSocket::OnReceive(error);
    }
};

TEST(LanBurstReceive, EveryDatagramOfABurstFromOneDeviceArrives) {
    auto lan = lantest::CurrentLan();
    if (!lan) VT_NETWORK_SKIP("not on the test LAN (run under tests/lan/with-lan)");
    const std::vector<char> answer = Answer();
    lantest::DeviceProcess sim(
        lan->DeviceNs(1), lantest::DevicesimPath(),
        {"--proto", "echo", "--opt", "port=" + std::to_string(kDevicePort), "--opt",
         "reply=" + Hex(answer), "--opt", "to=255.255.255.255:" + std::to_string(kPcPort), "--opt",
         "repeat=" + std::to_string(kBurst)});
    ASSERT_TRUE(sim.Ready());

    CountingSocket socket;
    socket.expected = answer;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Bind(kPcPort)) << socket.GetLastError();
    ASSERT_TRUE(socket.SetBroadcast(true));
    const std::string query = "burst";
    ASSERT_EQ(
        socket.SendTo(query.data(), static_cast<int>(query.size()), lan->DeviceIp(1), kDevicePort),
        static_cast<int>(query.size()));

    // The device has sent the whole burst before the event loop first reads the socket.
    EXPECT_EQ(sim.WaitForLine("sent "), "sent " + std::to_string(kBurst));
    ASSERT_TRUE(sim.WaitForLine("recv " + std::to_string(kDevicePort) + " "));

    QEventLoop loop;
    socket.loop = &loop;
    // Only a limit, so a lost datagram fails the test instead of hanging it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(socket.received, kBurst);
    EXPECT_EQ(socket.other, 0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
