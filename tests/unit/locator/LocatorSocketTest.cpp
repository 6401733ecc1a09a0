// What a locator socket makes of the datagrams it receives, for each protocol: replies become
// devices, refusals and invalid replies failures, everything else is dropped, an empty datagram
// and one over 1024 bytes included (anyone on the LAN may send them); only a real socket error
// is a failed receive.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <string>
#include <vector>

#include "locator/LocatorSocket.h"
#include "locator/Resources.h"
#include "tests/unit/locator/ExchangeTestUtil.h"
#include "tests/unit/locator/LoopbackNetwork.h"

namespace {

using loctest::Camera;

struct Report {
    bool device = false;
    std::string failure;
    CServerProp record;
};

class RecordingSink : public CLocatorSocketSink {
  public:
    std::vector<Report> reports;
    void ReportCode3() override { ADD_FAILURE() << "ReportCode3"; }
    void ReportCode4() override { ADD_FAILURE() << "ReportCode4"; }
    void ReportFailure(const std::string& text) override { reports.push_back({false, text, {}}); }
    void ReportDevice(const CServerProp& record) override { reports.push_back({true, {}, record}); }
};

// Counts the datagrams handled and ends the loop at the expected number.
class CountingSocket : public CLocatorSocket {
  public:
    int handled = 0;
    int expected = 0;
    QEventLoop* loop = nullptr;

  protected:
    void OnReceive(int error) override {
        CLocatorSocket::OnReceive(error);
        if (++handled == expected && loop != nullptr) loop->quit();
    }
};

// Opens the socket, sends (or not) its query to set the sink, sends the datagrams to it and
// runs the loop until every datagram (and the looped-back query, if any) is handled.
void RunSocket(CountingSocket& socket, unsigned port, std::int32_t protocol, RecordingSink* sink,
               const std::vector<std::vector<std::uint8_t>>& datagrams, int loopedBack) {
    ASSERT_TRUE(socket.OpenLocatorSocket(port));
    socket.SetProtocol(protocol);
    if (sink != nullptr) {
        ASSERT_TRUE(socket.SendQuery(sink));
    }
    for (const auto& d : datagrams) ASSERT_TRUE(loctest::SendToLoopback(port, d));
    QEventLoop loop;
    socket.loop = &loop;
    socket.expected = static_cast<int>(datagrams.size()) + loopedBack;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // limit only
    loop.exec();
    EXPECT_EQ(socket.handled, socket.expected);
}

TEST(LocatorSocketTest, ShortSocketReportsRepliesAndFailures) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    const CServerProp cam = Camera(7, "192.168.1.10", 80);
    std::vector<std::uint8_t> query(74, 0);
    std::memcpy(query.data(), "Qelvor", 6);  // another searcher's query: not a reply
    std::vector<std::uint8_t> big = loctest::ShortReplyBytes(cam, 1024, "8080");
    std::vector<std::uint8_t> tooBig = loctest::ShortReplyBytes(cam, 1025, "80");
    CountingSocket socket;
    RecordingSink sink;
    // The socket's own query, broadcast to 4022, comes back first and is dropped; so are the
    // oversize and the empty datagram, and the reply after them is still heard.
    RunSocket(socket, 4022, LOCATOR_PROTOCOL_SHORT, &sink,
              {loctest::ShortReplyBytes(cam, 70, std::string("80\0", 3)),
               loctest::ShortReplyBytes(cam, 69, "80"), loctest::ShortReplyBytes(cam, 80, "x80"),
               query, tooBig, {}, big},
              1);
    ASSERT_EQ(sink.reports.size(), 4u);
    EXPECT_TRUE(sink.reports[0].device);
    const CServerProp& r = sink.reports[0].record;
    EXPECT_EQ(r.protocol, LOCATOR_PROTOCOL_SHORT);
    EXPECT_EQ(r.GetMacText(), "00-1a-2b-3c-4d-07");
    EXPECT_EQ(IpToText(r.ipAddress), "192.168.1.10");
    EXPECT_EQ(r.httpPort, 80);
    EXPECT_EQ(r.dns3, 0u);
    EXPECT_EQ(sink.reports[1].failure, "INVALID PACKET");
    EXPECT_EQ(sink.reports[2].failure, "INVALID PACKET");
    EXPECT_TRUE(sink.reports[3].device);  // exactly 1024 bytes still fits
    EXPECT_EQ(sink.reports[3].record.httpPort, 8080);
}

// A receive that fails with a socket error (here the refusal a connected socket gets back from
// a closed port) is reported as a failed receive.
TEST(LocatorSocketTest, SocketErrorIsFailedReceive) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    CountingSocket socket;
    RecordingSink sink;
    ASSERT_TRUE(socket.OpenLocatorSocket(4022));
    socket.SetProtocol(3);
    EXPECT_FALSE(socket.SendQuery(&sink));  // sets the sink without sending
    socket.SetProtocol(LOCATOR_PROTOCOL_SHORT);

    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof closed;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&closed), sizeof closed), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&closed), &len), 0);
    ::close(probe);  // nothing listens on its port now
    ASSERT_EQ(::connect(socket.Handle(), reinterpret_cast<sockaddr*>(&closed), sizeof closed), 0);
    ASSERT_EQ(::send(socket.Handle(), "x", 1, 0), 1);

    QEventLoop loop;
    socket.loop = &loop;
    socket.expected = 1;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // limit only
    loop.exec();
    EXPECT_EQ(socket.handled, 1);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].failure, LoadLocatorString(IDS_RECEIVE_FAILED));
    EXPECT_FALSE(sink.reports[0].failure.empty());
}

TEST(LocatorSocketTest, TaggedSocketAcceptsOnlyRepliesToItsRequesterId) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    CountingSocket socket;
    RecordingSink sink;
    const CServerProp cam = Camera(3, "10.1.2.3", 8080);
    // Built after opening, since the requester id is made then.
    ASSERT_TRUE(socket.OpenLocatorSocket(58798));
    const std::string id = socket.RequesterId();
    auto wrongProto = loctest::TaggedReply(id, cam);
    wrongProto[36] = 'x';
    auto badLength = loctest::TaggedReply(id, cam);
    badLength[TaggedPacket::kPacketLengthOffset] = 100;
    badLength[TaggedPacket::kStatusOffset] = 1;
    auto zeroLength = loctest::TaggedReply(id, cam);
    zeroLength[TaggedPacket::kPacketLengthOffset] = 0;
    zeroLength[TaggedPacket::kPacketLengthOffset + 1] = 0;
    std::vector<std::uint8_t> tooBig(1100, 0);

    // RunSocket re-opens the socket, which makes a new id: send with the datagrams built for the
    // socket as it is, so open only once here.
    socket.SetProtocol(LOCATOR_PROTOCOL_TAGGED);
    ASSERT_TRUE(socket.SendQuery(&sink));
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        loctest::TaggedReply("00000000-0000-0000-0000-000000000000", cam),
        loctest::TaggedReply(id, cam, TAGGED_CMD_QUERY),
        loctest::TaggedReply(id, cam, TAGGED_CMD_SET),
        wrongProto,
        badLength,
        loctest::TaggedReply(id, cam),
        zeroLength,
        loctest::TaggedReply(id, cam, TAGGED_CMD_REFUSAL, "BUSY"),
        tooBig,
        {},
        loctest::TaggedReply(id, Camera(4, "10.1.2.4", 80)),
    };
    for (const auto& d : datagrams) ASSERT_TRUE(loctest::SendToLoopback(58798, d));
    QEventLoop loop;
    socket.loop = &loop;
    socket.expected = static_cast<int>(datagrams.size());
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // limit only
    loop.exec();
    EXPECT_EQ(socket.handled, socket.expected);

    ASSERT_EQ(sink.reports.size(), 4u);
    ASSERT_TRUE(sink.reports[0].device);
    const CServerProp& r = sink.reports[0].record;
    EXPECT_EQ(r.protocol, LOCATOR_PROTOCOL_TAGGED);
    EXPECT_TRUE(CServerProp::SameSettings(r, cam));
    EXPECT_TRUE(sink.reports[1].device);  // packetLength 0 with status 0
    EXPECT_EQ(sink.reports[2].failure, "BUSY");
    // The oversize and the empty datagram are dropped; the reply after them is heard.
    ASSERT_TRUE(sink.reports[3].device);
    EXPECT_EQ(IpToText(sink.reports[3].record.ipAddress), "10.1.2.4");
}

// Before its first send a socket has no sink and drops everything, failures included.
TEST(LocatorSocketTest, SocketWithoutSinkDropsEverything) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    CountingSocket socket;
    const CServerProp cam = Camera(1, "10.0.0.1", 80);
    RunSocket(
        socket, 4022, LOCATOR_PROTOCOL_SHORT, nullptr,
        {loctest::ShortReplyBytes(cam, 70, "80"), loctest::ShortReplyBytes(cam, 1500, "80"), {}},
        0);
    EXPECT_EQ(socket.Sink(), nullptr);
}

TEST(LocatorSocketTest, BroadcastSendChecksLength) {
    LOCTEST_REQUIRE_LOOPBACK_NETWORK();
    CLocatorSocket socket;
    ASSERT_TRUE(socket.CreateBoundSocket(0));
    std::vector<std::uint8_t> data(1024, 1);
    EXPECT_FALSE(socket.BroadcastSend(data.data(), 0, 9));
    EXPECT_FALSE(socket.BroadcastSend(data.data(), 1024, 9));
    EXPECT_TRUE(socket.BroadcastSend(data.data(), 1023, 9));
    EXPECT_TRUE(socket.BroadcastSend(data.data(), 1, 9));
}

TEST(LocatorSocketTest, OtherProtocolSendsNothing) {
    CLocatorSocket socket;
    RecordingSink sink;
    ASSERT_TRUE(socket.NewRequesterId());
    socket.SetProtocol(3);
    EXPECT_FALSE(socket.SendQuery(&sink));
    EXPECT_FALSE(socket.SendQueryForMac("ff-ff-ff-ff-ff-ff", &sink));
    EXPECT_FALSE(socket.SendSet(Camera(1, "10.0.0.1", 80), &sink));
    EXPECT_EQ(socket.Sink(), &sink);
}

TEST(LocatorSocketTest, HeldPortFailsToOpenAndLeavesNoSocket) {
    CLocatorSocket holder;
    ASSERT_TRUE(holder.CreateBoundSocket(0));
    CLocatorSocket socket;
    EXPECT_FALSE(socket.OpenLocatorSocket(holder.LocalPort()));
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.RequesterId().size(), 36u);  // the id was made before the bind failed
}

}  // namespace
