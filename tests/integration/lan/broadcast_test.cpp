// Broadcast and multicast across the test LAN with plain sockets: the PC's datagrams reach
// devicesim in the device namespaces, and the devices' answers reach the PC.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/lan/lan.h"

namespace {

using std::chrono::milliseconds;

// A UDP socket of the PC, bound on every address, broadcast allowed.
class PcSocket {
  public:
    // The address stays zero from `sa{}`, which is INADDR_ANY, so unicast, broadcast and multicast
    // datagrams to the port can all be received. A failed bind does not throw; it shows only in
    // Bound().
    explicit PcSocket(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~PcSocket() { close(fd_); }
    bool Bound() const { return bound_; }

    // True means that the kernel took the whole datagram, not that a device got it. `ip` must be a
    // dotted address, since inet_pton resolves no names.
    bool SendTo(const std::string& ip, std::uint16_t port, const std::string& data) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
        return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                      sizeof sa) == static_cast<ssize_t>(data.size());
    }

    struct Datagram {
        std::string from;
        std::string data;
    };
    // The next datagram, or nothing when none came within the limit.
    std::optional<Datagram> Receive(milliseconds limit = std::chrono::seconds(10)) {
        pollfd p{fd_, POLLIN, 0};
        // poll gives 0 when the limit passes and -1 on an error; both come back as no datagram.
        if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // One call takes one datagram, and whatever exceeds the buffer's 2048 bytes is cut off.
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return std::nullopt;
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        // Built from the length received, so zero bytes inside the data are kept.
        return Datagram{ip, std::string(buf, static_cast<std::size_t>(n))};
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// Lower-case hex, two digits a byte, as the simulator takes its `reply` option and prints received
// data: "x" is 0x78 and becomes "78".
std::string Hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char from 0x80 up would index in front of the digit
    // table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

class LanBroadcast : public ::testing::Test {
  protected:
    void SetUp() override {
        auto lan = lantest::CurrentLan();
        if (!lan) VT_NETWORK_SKIP("not on the test LAN (run under tests/lan/with-lan)");
        lan_ = *lan;
    }

    // Puts "--opt" in front of each option, so {"port=17001"} runs as `--proto echo --opt
    // port=17001`. The process is returned without waiting for it, so callers check Ready() before
    // they send.
    std::unique_ptr<lantest::DeviceProcess> Echo(int device, std::vector<std::string> opts) {
        std::vector<std::string> args = {"--proto", "echo"};
        for (auto& o : opts) {
            args.push_back("--opt");
            args.push_back(o);
        }
        return std::make_unique<lantest::DeviceProcess>(lan_.DeviceNs(device),
                                                        lantest::DevicesimPath(), args);
    }

    lantest::Lan lan_;
};

TEST_F(LanBroadcast, LimitedBroadcastReachesDeviceAndBroadcastAnswerReachesPc) {
    // The answer carries the run's prefix, so an answer from another LAN could not pass.
    const std::string answer = "answer from " + lan_.prefix;
    // With `to=` the answer goes to the broadcast address on port 17002, where the PC's socket is
    // bound, and not straight back to the sender.
    auto sim = Echo(1, {"port=17001", "reply=" + Hex(answer), "to=255.255.255.255:17002"});
    // UDP repeats nothing, so a query sent before the simulator listens would simply be lost.
    ASSERT_TRUE(sim->Ready());

    PcSocket pc(17002);
    ASSERT_TRUE(pc.Bound());
    ASSERT_TRUE(pc.SendTo("255.255.255.255", 17001, "query"));

    // The line gives the receiving port, the length, the data in hex and the sender. The sender's
    // port is 17002 because the PC sends from its bound socket.
    EXPECT_EQ(sim->WaitForLine("recv "),
              "recv 17001 5 " + Hex("query") + " " + lan_.pcIp + ":17002");
    auto got = pc.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, lan_.DeviceIp(1));
    EXPECT_EQ(got->data, answer);
}

TEST_F(LanBroadcast, EveryDeviceHearsOneBroadcastAndAnswersFromItsOwnAddress) {
    ASSERT_GE(lan_.Devices(), 2) << "this test wants a LAN with two devices";
    std::vector<std::unique_ptr<lantest::DeviceProcess>> sims;
    for (int i = 1; i <= lan_.Devices(); ++i) {
        // One port serves for all the simulators, because each runs in a network namespace of its
        // own.
        sims.push_back(Echo(i, {"port=17005"}));  // answers the sender with what it got
        ASSERT_TRUE(sims.back()->Ready()) << "device " << i;
    }
    PcSocket pc(17006);
    ASSERT_TRUE(pc.SendTo("255.255.255.255", 17005, "hello"));

    // A set drops duplicates, so two answers from one device in place of another's would leave an
    // address missing in the comparison below.
    std::set<std::string> from;
    for (int i = 1; i <= lan_.Devices(); ++i) {
        auto got = pc.Receive();
        ASSERT_TRUE(got) << "answers so far: " << from.size();
        EXPECT_EQ(got->data, "hello");
        from.insert(got->from);
    }
    std::set<std::string> expected(lan_.deviceIp.begin(), lan_.deviceIp.end());
    EXPECT_EQ(from, expected);
    for (auto& sim : sims) {
        EXPECT_TRUE(sim->WaitForLine("recv 17005 5 "));
        // One datagram was sent, so each device reports exactly one.
        auto rest = sim->Stop();
        // rfind from position 0 can match only at the start of the line, so this tests for the
        // prefix.
        for (const auto& line : rest) EXPECT_NE(line.rfind("recv ", 0), 0u) << line;
    }
}

TEST_F(LanBroadcast, MulticastReachesDeviceThatJoinedTheGroup) {
    auto sim = Echo(1, {"port=17003", "group=239.255.255.250", "reply=" + Hex("joined")});
    // Waiting matters here for the group too: a datagram sent before the device has joined it
    // would not be delivered.
    ASSERT_TRUE(sim->Ready());
    PcSocket pc(17004);
    ASSERT_TRUE(pc.SendTo("239.255.255.250", 17003, "M-SEARCH"));
    EXPECT_TRUE(sim->WaitForLine("recv 17003 8 " + Hex("M-SEARCH")));
    auto got = pc.Receive();  // answered to the sender, unicast
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, lan_.DeviceIp(1));
    EXPECT_EQ(got->data, "joined");
}

TEST_F(LanBroadcast, SilentDeviceReportsButDoesNotAnswer) {
    auto silent = Echo(1, {"port=17007", "silent"});
    // The talker on the same device serves as a marker: its answer shows that the path back to the
    // PC works, so silence on the other port means something.
    auto talker = Echo(1, {"port=17011", "reply=" + Hex("y")});
    ASSERT_TRUE(silent->Ready());
    ASSERT_TRUE(talker->Ready());
    PcSocket pc(17008);
    ASSERT_TRUE(pc.SendTo(lan_.DeviceIp(1), 17007, "x"));
    // Reported after the answer would have gone out; the talker's answer comes later still.
    EXPECT_TRUE(silent->WaitForLine("recv 17007 1 78 "));
    ASSERT_TRUE(pc.SendTo(lan_.DeviceIp(1), 17011, "x"));
    auto got = pc.Receive();
    ASSERT_TRUE(got);
    // The silent simulator has no `reply`, so an answer from it would be an echoed "x", read here
    // ahead of the talker's "y".
    EXPECT_EQ(got->data, "y");
}

// A TCP connection to the PC-facing side of a device.
class PcConnection {
  public:
    // A refused connection does not throw; it shows in Connected(), and the descriptor is closed
    // by the destructor either way.
    PcConnection(const std::string& ip, std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~PcConnection() { close(fd_); }
    bool Connected() const { return connected_; }
    bool SendAll(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            // send may take only part of the data, so the loop goes on from `off`. MSG_NOSIGNAL
            // turns a write to a closed connection into an error, where SIGPIPE would end the test
            // program.
            ssize_t n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until `want` bytes came, the peer closed, or nothing came within the limit.
    std::string Read(std::size_t want, bool* closed = nullptr) {
        std::string got;
        char buf[65536];
        while (got.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            // The ten seconds apply to each wait, not to the whole read. On a timeout `closed` is
            // left as it was, so the caller must set it beforehand.
            if (poll(&p, 1, 10000) != 1) break;
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // Zero is the peer's orderly close and a negative value an error; both count as
            // closed.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            // A chunk is added whole, so the result can be longer than `want` when the peer sent
            // more.
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    void ShutdownWrite() { shutdown(fd_, SHUT_WR); }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// A large echo makes the simulator queue its output and write it as the socket takes it.
TEST_F(LanBroadcast, TcpEchoOfOneMegabyteAndPeerClose) {
    auto sim = Echo(1, {"port=17030", "tcp=17031"});
    ASSERT_TRUE(sim->Ready());
    std::string data(1 << 20, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (1792 + 1) & 0xff = 1. Data moved by a whole block would therefore show.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    {
        // The connection lives only in this block. Its destructor closes the socket, and the loop
        // below waits for the `tcp-closed` line that follows.
        PcConnection conn(lan_.DeviceIp(1), 17031);
        ASSERT_TRUE(conn.Connected());
        ASSERT_TRUE(conn.SendAll(data));
        std::string back = conn.Read(data.size());
        ASSERT_EQ(back.size(), data.size());
        // Compared as a bool, so a mismatch does not print two megabytes.
        EXPECT_TRUE(back == data);
    }
    EXPECT_EQ(sim->WaitForLine("tcp-accept "), "tcp-accept 17031 " + lan_.pcIp);
    // TCP keeps no message boundaries, so the simulator may report the megabyte in any number of
    // pieces; only their sum is fixed.
    std::size_t reported = 0;
    for (;;) {
        auto line = sim->ReadLine();
        ASSERT_TRUE(line) << "no tcp-closed after " << reported << " bytes";
        if (*line == "tcp-closed 17031") break;
        ASSERT_EQ(line->rfind("tcp-recv 17031 ", 0), 0u) << *line;
        // The prefix "tcp-recv 17031 " is 15 characters long, and the byte count follows it.
        reported += std::stoul(line->substr(15));
    }
    EXPECT_EQ(reported, data.size());
}

// Late answers come from the simulator's timers; `close` ends the connection once the answer
// is written.
TEST_F(LanBroadcast, DelayedAnswersAndCloseAfterAnswer) {
    auto sim = Echo(1, {"port=17032", "tcp=17033", "delay-ms=50", "close", "reply=" + Hex("OK")});
    ASSERT_TRUE(sim->Ready());
    PcConnection conn(lan_.DeviceIp(1), 17033);
    ASSERT_TRUE(conn.Connected());
    ASSERT_TRUE(conn.SendAll("GET"));
    bool closed = false;
    // Asking for 100 bytes makes Read go on after the two of "OK" until the peer closes, which is
    // what sets `closed`.
    EXPECT_EQ(conn.Read(100, &closed), "OK");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(sim->WaitForLine("tcp-recv 17033 3"));

    PcSocket pc(17034);
    ASSERT_TRUE(pc.SendTo(lan_.DeviceIp(1), 17032, "ping"));
    auto got = pc.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "OK");
}

// A simulator that cannot start ends without its ready line, with status 2 for bad arguments.
TEST_F(LanBroadcast, BadSimulatorArgumentsEndBeforeReady) {
    // Each list has one flaw: an unknown protocol, a reply that is not hex, a target without a
    // port, an address of three parts, a MAC of five, a count of zero, and no protocol at all.
    const std::vector<std::vector<std::string>> cases = {
        {"--proto", "no-such-protocol"},
        {"--proto", "echo", "--opt", "reply=zz"},
        {"--proto", "echo", "--opt", "to=10.61.0.1"},
        {"--proto", "echo", "--ip", "10.61.1"},
        {"--proto", "echo", "--mac", "00-1a-2b-3c-4d"},
        {"--proto", "echo", "--count", "0"},
        {"--opt", "port=1"},
    };
    for (const auto& args : cases) {
        lantest::DeviceProcess sim(lan_.DeviceNs(1), lantest::DevicesimPath(), args);
        EXPECT_FALSE(sim.Ready()) << args.back();
        sim.Stop();
        // WEXITSTATUS means something only after a normal exit, so death by a signal has to be
        // ruled out first.
        ASSERT_TRUE(WIFEXITED(sim.WaitStatus())) << args.back();
        EXPECT_EQ(WEXITSTATUS(sim.WaitStatus()), 2) << args.back();
    }
}

// A port another process holds makes the simulator fail before ready, not run deaf.
TEST_F(LanBroadcast, PortInUseEndsBeforeReady) {
    auto first = Echo(1, {"port=17009"});
    ASSERT_TRUE(first->Ready());
    auto second = Echo(1, {"port=17009"});
    EXPECT_FALSE(second->Ready());
    second->Stop();
    ASSERT_TRUE(WIFEXITED(second->WaitStatus()));
    // Status 1 tells a failure at start-up from the 2 that bad arguments give.
    EXPECT_EQ(WEXITSTATUS(second->WaitStatus()), 1);
}

// SIGTERM ends the simulator with status 0.
TEST_F(LanBroadcast, TerminateEndsCleanly) {
    auto sim = Echo(1, {"port=17010"});
    ASSERT_TRUE(sim->Ready());
    sim->Stop();
    // A normal exit shows that the simulator handles the signal itself; SIGTERM's default action
    // would leave WIFEXITED false.
    ASSERT_TRUE(WIFEXITED(sim->WaitStatus()));
    EXPECT_EQ(WEXITSTATUS(sim->WaitStatus()), 0);
}

}  // namespace
