/*
 * Checks the byte layout of the short locator packets in both directions: a 74-byte query or set
 * packet going out, and a reply of at least 70 bytes coming in. The outgoing tests build a packet
 * with InitShortQuery, lay a record over it with FillShortSet where settings are sent, and compare
 * the result with bytes written out by hand. The incoming tests start from the Reply fixture and
 * hand it to IsShortReply or ParseShortReply. Offsets are literals here, so a field that moves in
 * the packet code shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locator/ShortPacket.h"
#include "locator/ShortReply.h"
#include "tests/unit/locator/PacketBytes.h"

namespace {

using loctest::Bytes;
using loctest::Put;
using loctest::PutText;
using loctest::ToBytes;

// Bytes not written here must be zero. Byte 6 is 2 in a query and becomes 1 in a set packet.
Bytes ExpectedQuery() {
    Bytes b(74, 0);
    PutText(b, 0, "Qelvor");
    b[6] = 2;
    b[25] = 2;
    b[32] = 2;
    b[60] = 2;
    return b;
}

TEST(ShortPacketTest, QueryLayout) {
    ShortPacket p;
    // The 0x55 fill exposes a byte that InitShortQuery leaves unwritten: it would read 0x55
    // instead of 0.
    p.bytes.fill(0x55);
    InitShortQuery(p);
    EXPECT_EQ(ToBytes(p), ExpectedQuery());
}

TEST(ShortPacketTest, SetLayout) {
    CServerProp r;
    r.SetMacText("00-1a-2b-3c-4d-5e");
    r.SetIpText("10.61.1.1");
    r.SetSubnetText("255.255.0.0");
    r.SetGatewayText("10.61.0.254");
    r.SetDns1Text("10.61.0.1");
    r.SetDns2Text("10.61.0.2");
    r.SetDns3Text("222.173.190.239");  // not carried
    r.httpPort = 8080;
    ShortPacket p;
    InitShortQuery(p);
    EXPECT_EQ(FillShortSet(r, p), 1);

    // A set packet is the query layout with fields laid over it. The bytes at 25, 51 and 63 turn
    // to 1, each directly ahead of the gateway, port or DNS data it goes with.
    Bytes expected = ExpectedQuery();
    expected[6] = 1;
    PutText(expected, 7, "eth1");
    Put(expected, 11, {10, 61, 1, 1});
    Put(expected, 15, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    Put(expected, 21, {255, 255, 0, 0});
    expected[25] = 1;
    PutText(expected, 26, "gw");
    Put(expected, 28, {10, 61, 0, 254});
    expected[51] = 1;
    PutText(expected, 52, "8080");
    expected[63] = 1;
    // Two addresses fill 64 to 71, and the last two bytes of the packet stay zero.
    Put(expected, 64, {10, 61, 0, 1, 10, 61, 0, 2});
    EXPECT_EQ(ToBytes(p), expected);  // reserved flags stay 2, no trace of dns3
}

TEST(ShortPacketTest, SetPortText) {
    struct Case {
        int port;
        std::uint8_t text[5];
    };
    const Case cases[] = {
        {80, {'8', '0', 0, 0, 0}},
        {65535, {'6', '5', '5', '3', '5'}},
        {0, {'0', 0, 0, 0, 0}},
        {123456, {'1', '2', '3', '4', '5'}},  // cut after five characters
        {-42, {'-', '4', '2', 0, 0}},
    };
    for (const Case& c : cases) {
        CServerProp r;
        r.httpPort = c.port;
        ShortPacket p;
        InitShortQuery(p);
        FillShortSet(r, p);
        EXPECT_EQ(Bytes(p.bytes.begin() + 52, p.bytes.begin() + 57), Bytes(c.text, c.text + 5))
            << c.port;
        // Byte 57 lies just past the five-byte field. With 123456, a copy without the cut would
        // put the sixth digit here.
        EXPECT_EQ(p.bytes[57], 0) << c.port;
    }
}

// A reply as a device sends it: 70 bytes with the given port text at 50.
Bytes Reply(const std::string& portText = std::string("80\0", 3), std::size_t size = 70) {
    // The last write ends at byte 68 (61 plus eight address bytes), so a size of 69 still holds
    // the complete fixture.
    Bytes b(size, 0);
    PutText(b, 0, "IPCam");
    Put(b, 10, {192, 168, 1, 20});
    Put(b, 14, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x61});
    Put(b, 20, {255, 255, 255, 0});
    Put(b, 27, {192, 168, 1, 254});
    PutText(b, 50, portText);
    Put(b, 61, {192, 168, 1, 2, 192, 168, 1, 3});
    return b;
}

// The five letters at the front are enough, so a 5-byte datagram passes here although
// ParseShortReply wants 70. Case matters, and the locator's own query is not taken for a reply.
TEST(ShortReplyTest, IsShortReplyNeedsTheSignature) {
    struct Case {
        Bytes d;
        bool reply;
    };
    ShortPacket query;
    InitShortQuery(query);
    const Case cases[] = {
        {Reply(), true},
        {Bytes{'I', 'P', 'C', 'a', 'm'}, true},
        {Bytes{'I', 'P', 'C', 'a'}, false},
        {Bytes{'i', 'p', 'c', 'a', 'm', 0}, false},
        {ToBytes(query), false},
        {Bytes{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsShortReply(c.d), c.reply) << c.d.size();
}

TEST(ShortReplyTest, ParseFillsTheRecord) {
    CServerProp r;
    // Starts non-zero to show that parsing clears dns3, for which the short reply has no field.
    r.dns3 = 0x01020304;
    Bytes d = Reply();
    ASSERT_EQ(ParseShortReply(r, d, d.size()), 1);
    EXPECT_EQ(r.protocol, LOCATOR_PROTOCOL_SHORT);
    EXPECT_EQ(r.GetMacText(), "00-1a-2b-3c-4d-61");
    EXPECT_EQ(IpToText(r.ipAddress), "192.168.1.20");
    EXPECT_EQ(IpToText(r.subnetMask), "255.255.255.0");
    EXPECT_EQ(IpToText(r.gateway), "192.168.1.254");
    EXPECT_EQ(IpToText(r.dns1), "192.168.1.2");
    EXPECT_EQ(IpToText(r.dns2), "192.168.1.3");
    EXPECT_EQ(r.dns3, 0u);
    EXPECT_EQ(r.httpPort, 80);
}

TEST(ShortReplyTest, ReplyUnder70BytesIsInvalid) {
    Bytes d = Reply(std::string("80\0", 3), 69);
    CServerProp r;
    EXPECT_EQ(ParseShortReply(r, d, d.size()), 0);
    // The protocol is set even when the parse fails, so only the return value tells whether the
    // record was filled.
    EXPECT_EQ(r.protocol, LOCATOR_PROTOCOL_SHORT);
    // the count decides, not the size of the buffer it came in
    Bytes big = Reply(std::string("80\0", 3), 1024);
    EXPECT_EQ(ParseShortReply(r, big, 69), 0);
    // a count larger than the buffer is held to the buffer
    EXPECT_EQ(ParseShortReply(r, d, 1024), 0);
}

// Leading spaces and a plus sign are passed over and digits are read up to the first other
// character, so "8a" gives 8. Text without a leading number makes the whole parse return 0.
TEST(ShortReplyTest, PortText) {
    struct Case {
        std::string text;
        int result;
        int port;
    };
    const Case cases[] = {
        {std::string("80\0", 3), 1, 80},
        {"65535", 1, 65535},
        {"  554", 1, 554},
        {"+443", 1, 443},
        {"8a", 1, 8},
        {"a80", 0, 0},
        {"-", 0, 0},
        {std::string(5, '\0'), 0, 0},
    };
    for (const Case& c : cases) {
        CServerProp r;
        Bytes d = Reply(c.text);
        EXPECT_EQ(ParseShortReply(r, d, d.size()), c.result) << c.text;
        if (c.result) {
            EXPECT_EQ(r.httpPort, c.port) << c.text;
        }
    }
}

TEST(ShortReplyTest, PortTextIsReadOnlyWithinTheDatagram) {
    // white space up to the end of the 70 bytes, digits only in the buffer beyond it
    Bytes d = Reply("", 80);
    PutText(d, 50, std::string(20, ' '));
    PutText(d, 70, "8080");
    CServerProp r;
    // With 70 bytes counted, the field at 50 to 69 is all spaces and no number is found. With 80
    // counted, the same scan runs on to offset 70 and reads 8080.
    EXPECT_EQ(ParseShortReply(r, d, 70), 0);
    EXPECT_EQ(ParseShortReply(r, d, 80), 1);
    EXPECT_EQ(r.httpPort, 8080);
}

}  // namespace
