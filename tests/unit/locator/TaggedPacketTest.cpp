/*
 * Checks the 236-byte tagged locator packets in both directions. Outgoing packets start from a
 * header with the protocol id, requester id and length; FillTaggedSet then adds a record's
 * settings and SetCommand marks the kind of packet. Incoming datagrams go through
 * CheckTaggedReply, which decides whether they answer this requester, and ParseTaggedReply, which
 * turns them into a record or a refusal reason. The Reply fixture is built on the same expected
 * header as the outgoing packets, so both directions are held to one set of offsets.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "locator/TaggedPacket.h"
#include "tests/unit/locator/PacketBytes.h"

namespace {

// Both ids are 36 characters long and sit in 40-byte fields at offsets 0 and 40, which leaves four
// zero bytes behind each.
const std::string kProtocolId = "3f0a9c52-6e17-4d8b-b2c4-815e7a09d6f1";
const std::string kRequester = "6b1d2e4f-0a9c-4c3e-8f21-5d7a9e0b1c2d";

using loctest::Bytes;
using loctest::Put;
using loctest::PutText;
using loctest::ToBytes;

// The header every packet the locator sends starts with.
Bytes ExpectedHeader(const std::string& requester) {
    Bytes b(236, 0);
    PutText(b, 0, kProtocolId);
    PutText(b, 40, requester);
    // The length goes low byte first, unlike the port at 116, which goes high byte first.
    Put(b, 80, {236, 0});
    return b;
}

// A reply from a device as a fixture: the given fields over a valid header.
Bytes Reply(std::uint8_t command = TAGGED_CMD_REPLY) {
    Bytes b = ExpectedHeader(kRequester);
    b[83] = command;
    Put(b, 84, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    Put(b, 92, {192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1});
    Put(b, 104, {8, 8, 8, 8, 8, 8, 4, 4, 1, 1, 1, 1});
    // 0x1F90 is 31 * 256 + 144 = 8080.
    Put(b, 116, {0x1F, 0x90});
    return b;
}

CServerProp SetTarget() {
    CServerProp r;
    r.protocol = LOCATOR_PROTOCOL_TAGGED;
    r.SetMacText("00-1a-2b-3c-4d-5e");
    r.SetIpText("10.61.1.1");
    r.SetSubnetText("255.255.0.0");
    r.SetGatewayText("10.61.0.254");
    r.SetDns1Text("10.61.0.1");
    r.SetDns2Text("10.61.0.2");
    r.SetDns3Text("10.61.0.3");
    r.httpPort = 8080;
    return r;
}

TEST(TaggedPacketTest, QueryLayout) {
    TaggedPacket p;
    p.bytes.fill(0x55);  // the header clears whatever was there
    BuildTaggedQuery(p, kRequester, "ff-ff-ff-ff-ff-ff");
    Bytes expected = ExpectedHeader(kRequester);
    // The MAC address is the one addition to the header. Byte 83 stays zero, and that is the value
    // the query command has.
    Put(expected, 84, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(ToBytes(p), expected);
    EXPECT_EQ(p.Command(), TAGGED_CMD_QUERY);
}

TEST(TaggedPacketTest, SetLayout) {
    TaggedPacket p;
    // The header has to come first: it clears the packet, so a later call would wipe the settings.
    InitTaggedHeader(p, kRequester);
    CServerProp target = SetTarget();
    std::strcpy(target.text1, "ignored without hasTexts");
    EXPECT_EQ(FillTaggedSet(p, target), 1);
    p.SetCommand(TAGGED_CMD_SET);

    Bytes expected = ExpectedHeader(kRequester);
    expected[83] = 1;
    Put(expected, 84, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    Put(expected, 92, {10, 61, 1, 1, 255, 255, 0, 0, 10, 61, 0, 254});
    Put(expected, 104, {10, 61, 0, 1, 10, 61, 0, 2, 10, 61, 0, 3});
    Put(expected, 116, {0x1F, 0x90});
    EXPECT_EQ(ToBytes(p), expected);  // offsets 120 to 215 stay zero: hasTexts is 0
}

TEST(TaggedPacketTest, SetPortIsLow16BitsBigEndian) {
    struct Case {
        int port;
        std::uint8_t hi, lo;
    };
    // 65536 + 81 is 0x10051. The field holds two bytes, so the leading 1 is dropped and 0x0051
    // goes out.
    for (Case c : {Case{80, 0x00, 0x50}, Case{8080, 0x1F, 0x90}, Case{65535, 0xFF, 0xFF},
                   Case{65536 + 81, 0x00, 0x51}}) {
        TaggedPacket p;
        InitTaggedHeader(p, kRequester);
        CServerProp r;
        r.httpPort = c.port;
        FillTaggedSet(p, r);
        EXPECT_EQ(p.bytes[116], c.hi) << c.port;
        EXPECT_EQ(p.bytes[117], c.lo) << c.port;
    }
}

TEST(TaggedPacketTest, SetTextsWhenHasTextsIsSet) {
    TaggedPacket p;
    InitTaggedHeader(p, kRequester);
    CServerProp r = SetTarget();
    r.hasTexts = 1;
    std::strcpy(r.text1, "abc");
    // 60 letters are 12 more than the 48-byte field at 168 can take.
    std::memset(r.text2, 'z', 60);  // longer than the field
    r.text2[60] = '\0';
    FillTaggedSet(p, r);
    Bytes text1(p.bytes.begin() + 120, p.bytes.begin() + 168);
    Bytes expected1(48, 0);
    PutText(expected1, 0, "abc");
    EXPECT_EQ(text1, expected1);
    // A text that fills its field has no terminator in the packet, so whoever reads it must stop
    // at the field width.
    EXPECT_EQ(Bytes(p.bytes.begin() + 168, p.bytes.begin() + 216), Bytes(48, 'z'));
    // Bytes 216 to 235 follow text2 directly; the surplus letters would appear here if the copy
    // were not cut.
    EXPECT_EQ(Bytes(p.bytes.begin() + 216, p.bytes.end()), Bytes(20, 0));
}

TEST(TaggedPacketTest, LongRequesterIdKeepsItsNulInsideTheField) {
    TaggedPacket p;
    InitTaggedHeader(p, std::string(50, 'a'));
    // 39 of the 50 letters fit ahead of the NUL at 79. Byte 80 is the low byte of the length,
    // which an unbounded copy would overwrite.
    EXPECT_EQ(Bytes(p.bytes.begin() + 40, p.bytes.begin() + 79), Bytes(39, 'a'));
    EXPECT_EQ(p.bytes[79], 0);
    EXPECT_EQ(p.bytes[80], 236);
}

// One variant of a datagram: change edits a valid reply in place. A plain function pointer is
// enough because the lambdas below capture nothing.
struct AcceptCase {
    const char* what;
    void (*change)(Bytes&);
    bool accepted;
};

// GoogleTest finds this overload through the argument type and prints the case by name instead of
// dumping the bytes of the struct.
void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.what;
}

class CheckTaggedReplyTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CheckTaggedReplyTest, AcceptanceTest) {
    // Each case edits its own fresh reply, so the result depends on that one change.
    Bytes d = Reply();
    GetParam().change(d);
    EXPECT_EQ(CheckTaggedReply(d, kRequester), GetParam().accepted) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, CheckTaggedReplyTest,
    ::testing::Values(AcceptCase{"reply", [](Bytes&) {}, true},
                      AcceptCase{"refusal", [](Bytes& d) { d[83] = TAGGED_CMD_REFUSAL; }, true},
                      AcceptCase{"query", [](Bytes& d) { d[83] = TAGGED_CMD_QUERY; }, false},
                      AcceptCase{"set", [](Bytes& d) { d[83] = TAGGED_CMD_SET; }, false},
                      AcceptCase{"unknown command", [](Bytes& d) { d[83] = 4; }, false},
                      AcceptCase{"length 0 status 0",
                                 [](Bytes& d) {
                                     // Bytes 80 and 81 are the length and 82 is the status. With
                                     // status 0 the reply passes even though its length field says
                                     // 0.
                                     Put(d, 80, {0, 0, 0});
                                 },
                                 true},
                      AcceptCase{"length 236 status 5", [](Bytes& d) { d[82] = 5; }, true},
                      AcceptCase{"length 100 status 1",
                                 [](Bytes& d) {
                                     // A non-zero status passes with length 236, as in the case
                                     // before, but not with a length of 100.
                                     Put(d, 80, {100, 0, 1});
                                 },
                                 false},
                      AcceptCase{"length 236 big-endian status 1",
                                 [](Bytes& d) {
                                     // Read low byte first, these two bytes are 0xEC00, or 60416,
                                     // so the length does not match and the non-zero status is
                                     // refused.
                                     Put(d, 80, {0, 236, 1});
                                 },
                                 false},
                      AcceptCase{"byte 36 not NUL", [](Bytes& d) { d[36] = 'x'; }, false},
                      AcceptCase{"bytes 37-39 not looked at",
                                 [](Bytes& d) {
                                     // The protocol id takes bytes 0 to 35 and byte 36 must end
                                     // it; what follows up to the requester id is padding.
                                     Put(d, 37, {'x', 'y', 'z'});
                                 },
                                 true},
                      AcceptCase{"wrong protocol id", [](Bytes& d) { d[0] = '4'; }, false},
                      AcceptCase{"short protocol id", [](Bytes& d) { d[35] = 0; }, false},
                      AcceptCase{"wrong requester id", [](Bytes& d) { d[75] ^= 1; }, false},
                      AcceptCase{"requester id runs on", [](Bytes& d) { d[76] = 'x'; }, false},
                      AcceptCase{"cut after the command", [](Bytes& d) { d.resize(84); }, true},
                      AcceptCase{"cut before the command", [](Bytes& d) { d.resize(83); }, false},
                      AcceptCase{"cut inside the protocol id", [](Bytes& d) { d.resize(20); },
                                 false},
                      AcceptCase{"empty", [](Bytes& d) { d.clear(); }, false},
                      AcceptCase{"longer than 236", [](Bytes& d) { d.resize(1024, 0xEE); }, true}));

TEST(TaggedPacketTest, ReplyFromAnotherRequesterIsRejected) {
    // This id differs from the right one in its last character alone. The empty id below does not
    // act as a wildcard.
    EXPECT_FALSE(CheckTaggedReply(Reply(), "6b1d2e4f-0a9c-4c3e-8f21-5d7a9e0b1c2e"));
    EXPECT_FALSE(CheckTaggedReply(Reply(), ""));
}

TEST(TaggedPacketTest, ParseReplyFillsTheRecord) {
    CServerProp r;
    // Set beforehand to show that a reply changes neither hasTexts nor text1; a record that is
    // used again keeps its old texts.
    r.hasTexts = 1;
    std::strcpy(r.text1, "untouched");
    EXPECT_EQ(ParseTaggedReply(Reply(), r), 1);
    EXPECT_EQ(r.protocol, LOCATOR_PROTOCOL_TAGGED);
    EXPECT_EQ(r.GetMacText(), "00-1a-2b-3c-4d-5e");
    EXPECT_EQ(IpToText(r.ipAddress), "192.168.1.10");
    EXPECT_EQ(IpToText(r.subnetMask), "255.255.255.0");
    EXPECT_EQ(IpToText(r.gateway), "192.168.1.1");
    EXPECT_EQ(IpToText(r.dns1), "8.8.8.8");
    EXPECT_EQ(IpToText(r.dns2), "8.8.4.4");
    EXPECT_EQ(IpToText(r.dns3), "1.1.1.1");
    EXPECT_EQ(r.httpPort, 8080);
    EXPECT_EQ(r.hasTexts, 1);
    EXPECT_STREQ(r.text1, "untouched");
}

TEST(TaggedPacketTest, ParseReadsPortUnsigned) {
    Bytes d = Reply();
    // Taken as a signed 16-bit number, 0xFFFE would come out as -2.
    Put(d, 116, {0xFF, 0xFE});
    CServerProp r;
    ParseTaggedReply(d, r);
    EXPECT_EQ(r.httpPort, 65534);
}

TEST(TaggedPacketTest, ParseShortDatagramReadsMissingFieldsAsZero) {
    Bytes d = Reply();
    // dns1 covers 104 to 107, so two of its bytes are present and the other two read as zero,
    // giving 8.8.0.0.
    d.resize(106);  // ends inside dns1
    CServerProp r;
    // Non-zero start values show that fields beyond the end are written as zero and do not keep
    // what the record held.
    r.dns2 = 123;
    r.httpPort = 99;
    EXPECT_EQ(ParseTaggedReply(d, r), 1);
    EXPECT_EQ(IpToText(r.gateway), "192.168.1.1");
    EXPECT_EQ(IpToText(r.dns1), "8.8.0.0");
    EXPECT_EQ(r.dns2, 0u);
    EXPECT_EQ(r.httpPort, 0);
}

TEST(TaggedPacketTest, RefusalLeavesTheRecordAndGivesTheReason) {
    Bytes d = Reply(TAGGED_CMD_REFUSAL);
    PutText(d, 216, "busy");
    CServerProp r;
    // The old content shows that the reason is replaced, not appended to.
    std::string reason = "stale";
    EXPECT_EQ(ParseTaggedReply(d, r, &reason), 0);
    EXPECT_EQ(reason, "busy");
    // A refusal leaves the record at its defaults, protocol included, so a caller can pass in a
    // record it still needs.
    EXPECT_TRUE(CServerProp::SameSettings(r, CServerProp()));
    EXPECT_EQ(r.protocol, 0);
    EXPECT_EQ(ParseTaggedReply(d, r), 0);  // the reason is optional
}

TEST(TaggedPacketTest, RefusalTextStaysInsideItsField) {
    Bytes d = Reply(TAGGED_CMD_REFUSAL);
    // Twenty letters fill 216 to 235 completely and leave no terminator, so the field width has to
    // end the text.
    PutText(d, 216, std::string(20, 'r'));
    d.resize(300, 'q');  // bytes after the field are not part of the reason
    std::string reason;
    ParseTaggedReply(d, *std::make_unique<CServerProp>(), &reason);
    EXPECT_EQ(reason, std::string(20, 'r'));

    // Of the field, bytes 216 to 219 are left, which gives four letters.
    d.resize(220);  // a datagram that ends inside the field
    ParseTaggedReply(d, *std::make_unique<CServerProp>(), &reason);
    EXPECT_EQ(reason, "rrrr");
}

TEST(TaggedPacketTest, SetReadBackAsReplyHasTheSameSettings) {
    CServerProp target = SetTarget();
    TaggedPacket p;
    InitTaggedHeader(p, kRequester);
    FillTaggedSet(p, target);
    // Set and reply keep the settings at the same offsets, so changing the command is enough to
    // make a set packet readable as a reply.
    p.SetCommand(TAGGED_CMD_REPLY);
    ASSERT_TRUE(CheckTaggedReply(p.bytes, kRequester));
    CServerProp echoed;
    ASSERT_EQ(ParseTaggedReply(p.bytes, echoed), 1);
    EXPECT_TRUE(CServerProp::SameSettings(echoed, target));
}

}  // namespace
