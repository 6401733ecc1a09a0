/*
 * Checks the locator's device record: its MAC and dotted-address text conversions, settings
 * comparison, copying and binary form. Most record tests start from one sample whose six addresses
 * all differ, so a swapped or skipped field shows up as a mismatch. Expected values are compared
 * as bytes in memory order, which makes the address layout part of what is tested and not just the
 * text round trip. The serialization tests store into one archive and load from its buffer through
 * the same method, so both directions must agree on order and width.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "locator/ServerProp.h"

namespace {

using Mac = std::array<std::uint8_t, 6>;

// Returns the raw array as a std::array because gtest would compare two plain arrays by address;
// this way the contents are compared and printed.
Mac MacOf(const CServerProp& r) {
    Mac m;
    std::memcpy(m.data(), r.macAddress, 6);
    return m;
}

// Copies the address out as it lies in memory, with no shift or swap, so the result shows the
// stored byte order on any host.
std::array<std::uint8_t, 4> BytesOf(std::uint32_t address) {
    std::array<std::uint8_t, 4> b;
    std::memcpy(b.data(), &address, 4);
    return b;
}

// Fills every field with a non-default value, texts and hasTexts included, so a copy that misses
// one leaves a visible zero or empty string.
CServerProp SampleRecord() {
    CServerProp r;
    r.protocol = LOCATOR_PROTOCOL_SHORT;
    const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    r.SetMacBytes(mac);
    r.SetIpText("192.168.1.10");
    r.SetSubnetText("255.255.255.0");
    r.SetGatewayText("192.168.1.1");
    r.SetDns1Text("8.8.8.8");
    r.SetDns2Text("8.8.4.4");
    r.SetDns3Text("1.1.1.1");
    r.httpPort = 8080;
    r.hasTexts = 1;
    std::strcpy(r.text1, "first");
    std::strcpy(r.text2, "second");
    return r;
}

TEST(ServerPropTest, NewRecordIsEmpty) {
    CServerProp r;
    EXPECT_EQ(r.protocol, 0);
    EXPECT_EQ(r.GetMacText(), "00-00-00-00-00-00");
    for (std::uint32_t a : {r.ipAddress, r.subnetMask, r.gateway, r.dns1, r.dns2, r.dns3}) {
        EXPECT_EQ(IpToText(a), "0.0.0.0");
    }
    EXPECT_EQ(r.GetPortText(), "0");
    EXPECT_EQ(r.hasTexts, 0);
    EXPECT_STREQ(r.text1, "");
    EXPECT_STREQ(r.text2, "");
}

TEST(ServerPropTest, RuntimeClassCreatesRecords) {
    CServerProp r;
    const archive::RuntimeClass* cls = r.GetRuntimeClass();
    EXPECT_STREQ(cls->className, "CServerProp");
    EXPECT_EQ(cls->schema, 1);
    // The caller owns the object CreateObject returns; it is deleted here through its
    // archive::Object base.
    std::unique_ptr<archive::Object> made(cls->CreateObject());
    // Has to be an ASSERT: a null result would be dereferenced on the next line.
    ASSERT_NE(dynamic_cast<CServerProp*>(made.get()), nullptr);
    // Compares pointers, so every record must hand out the same class descriptor, not an equal
    // copy.
    EXPECT_EQ(made->GetRuntimeClass(), cls);
}

TEST(MacTextTest, FormatIsLowerCaseTwoDigitGroups) {
    // Mixes upper-case hex literals with values below 0x10, so a missing leading zero or an
    // upper-case digit would change the text.
    const std::uint8_t mac[6] = {0x00, 0x0A, 0xFF, 0x01, 0xb2, 0x30};
    EXPECT_EQ(FormatMac(mac), "00-0a-ff-01-b2-30");
    CServerProp r;
    r.SetMacBytes(mac);
    EXPECT_EQ(r.GetMacText(), "00-0a-ff-01-b2-30");
}

struct ParseMacCase {
    const char* text;
    Mac expected;
};

// gtest finds this by argument-dependent lookup and uses it to name a failing case by its MAC text
// instead of dumping the struct's bytes.
void PrintTo(const ParseMacCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseMacTest : public ::testing::TestWithParam<ParseMacCase> {};

// Every case starts from a buffer full of 0xAA with guard bytes on both sides: bytes of groups
// that are missing or malformed must become 0 and nothing outside the six bytes may change.
TEST_P(ParseMacTest, ParsesSixBytes) {
    // Two guard bytes, six for the MAC at indexes 2 to 7, then two more guards at 8 and 9.
    std::array<std::uint8_t, 10> buffer;
    buffer.fill(0xAA);
    ParseMac(buffer.data() + 2, GetParam().text);
    Mac got;
    std::memcpy(got.data(), buffer.data() + 2, 6);
    EXPECT_EQ(got, GetParam().expected) << GetParam().text;
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[1], 0xAA);
    EXPECT_EQ(buffer[8], 0xAA);
    EXPECT_EQ(buffer[9], 0xAA);
}

// A group is read only after a '-', so "11:22:33:44:55:66" gives 0x11 and then five zeros. For
// long groups, 0x123 is cut to 0x23 and 0x4567 to 0x67.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMacTest,
    ::testing::Values(ParseMacCase{"00-0A-ff-1-2-3", {0x00, 0x0A, 0xFF, 0x01, 0x02, 0x03}},
                      ParseMacCase{"ff-ff-ff-ff-ff-ff", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                      ParseMacCase{"00-1a-2b-3c-4d-5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
                      // long groups keep their low 8 bits
                      ParseMacCase{"123-4567-0-0-0-1ff", {0x23, 0x67, 0, 0, 0, 0xFF}},
                      // more than six groups: the rest is ignored
                      ParseMacCase{"11-22-33-44-55-66-77-88", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                      // missing groups
                      ParseMacCase{"12-34", {0x12, 0x34, 0, 0, 0, 0}},
                      ParseMacCase{"", {0, 0, 0, 0, 0, 0}},
                      ParseMacCase{"11-22-33-44-55-", {0x11, 0x22, 0x33, 0x44, 0x55, 0}},
                      // malformed groups stop the reading
                      ParseMacCase{"zz-11-22-33-44-55", {0, 0, 0, 0, 0, 0}},
                      ParseMacCase{"11-zz-22-33-44-55", {0x11, 0, 0, 0, 0, 0}},
                      ParseMacCase{"11:22:33:44:55:66", {0x11, 0, 0, 0, 0, 0}}));

TEST(DottedTextTest, StoresNetworkOrderAndReadsBack) {
    CServerProp r;
    // EXPECT_EQ binds both arguments by reference, so the field is read after the setter has run,
    // whichever argument is evaluated first.
    EXPECT_EQ(r.SetIpText("192.168.0.1"), r.ipAddress);
    EXPECT_EQ(BytesOf(r.ipAddress), (std::array<std::uint8_t, 4>{0xC0, 0xA8, 0x00, 0x01}));
    EXPECT_EQ(IpToText(r.ipAddress), "192.168.0.1");

    std::uint32_t out = 0;
    EXPECT_EQ(TextToIp(out, "10.61.0.254"), out);
    EXPECT_EQ(BytesOf(out), (std::array<std::uint8_t, 4>{10, 61, 0, 254}));
}

TEST(DottedTextTest, TextThatIsNotAnAddressGivesAllBitsSet) {
    for (const char* text : {"not an address", "", "1.2.3.256", "1.2.3.4.5"}) {
        CServerProp r;
        EXPECT_EQ(r.SetSubnetText(text), INADDR_NONE) << text;
        EXPECT_EQ(r.subnetMask, INADDR_NONE) << text;
        EXPECT_EQ(IpToText(r.subnetMask), "255.255.255.255") << text;
    }
}

TEST(DottedTextTest, EachSetterWritesItsOwnField) {
    using Setter = std::uint32_t (CServerProp::*)(const std::string&);
    struct Case {
        Setter set;
        std::uint32_t CServerProp::*field;
    };
    const Case cases[] = {{&CServerProp::SetIpText, &CServerProp::ipAddress},
                          {&CServerProp::SetSubnetText, &CServerProp::subnetMask},
                          {&CServerProp::SetGatewayText, &CServerProp::gateway},
                          {&CServerProp::SetDns1Text, &CServerProp::dns1},
                          {&CServerProp::SetDns2Text, &CServerProp::dns2},
                          {&CServerProp::SetDns3Text, &CServerProp::dns3}};
    for (const Case& c : cases) {
        // A fresh record per case; a reused one would carry earlier addresses into the non-zero
        // count below.
        CServerProp r;
        // The parentheses are required, since a call binds tighter than the member-pointer
        // operator.
        EXPECT_EQ((r.*c.set)("1.2.3.4"), inet_addr("1.2.3.4"));
        EXPECT_EQ(r.*c.field, inet_addr("1.2.3.4"));
        // every other address stays 0
        int nonZero = 0;
        for (std::uint32_t a : {r.ipAddress, r.subnetMask, r.gateway, r.dns1, r.dns2, r.dns3}) {
            nonZero += a != 0;
        }
        EXPECT_EQ(nonZero, 1);
    }
}

TEST(ServerPropTest, SameSettingsComparesMacAddressesAndPort) {
    const CServerProp base = SampleRecord();
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas below captures anything.
        void (*change)(CServerProp&);
        bool same;
    };
    const Case cases[] = {
        {"mac", [](CServerProp& r) { r.macAddress[5] ^= 1; }, false},
        {"ip", [](CServerProp& r) { r.ipAddress ^= 1; }, false},
        {"mask", [](CServerProp& r) { r.subnetMask ^= 1; }, false},
        {"gateway", [](CServerProp& r) { r.gateway ^= 1; }, false},
        {"dns1", [](CServerProp& r) { r.dns1 ^= 1; }, false},
        {"dns2", [](CServerProp& r) { r.dns2 ^= 1; }, false},
        {"dns3", [](CServerProp& r) { r.dns3 ^= 1; }, false},
        {"port", [](CServerProp& r) { r.httpPort = 80; }, false},
        {"protocol", [](CServerProp& r) { r.protocol = LOCATOR_PROTOCOL_TAGGED; }, true},
        {"hasTexts", [](CServerProp& r) { r.hasTexts = 0; }, true},
        {"texts",
         [](CServerProp& r) {
             std::strcpy(r.text1, "other");
             std::strcpy(r.text2, "");
         },
         true},
    };
    EXPECT_TRUE(CServerProp::SameSettings(base, base));
    for (const Case& c : cases) {
        CServerProp changed = base;
        c.change(changed);
        // Checked in both argument orders, so the comparison must be symmetric.
        EXPECT_EQ(CServerProp::SameSettings(base, changed), c.same) << c.what;
        EXPECT_EQ(CServerProp::SameSettings(changed, base), c.same) << c.what;
    }
}

TEST(ServerPropTest, CopyFromWithoutMacKeepsTargetMac) {
    const CServerProp source = SampleRecord();
    CServerProp target;
    // Differs from the sample's MAC in all six bytes, so even a partly copied MAC would be caught.
    const std::uint8_t own[6] = {1, 2, 3, 4, 5, 6};
    target.SetMacBytes(own);

    EXPECT_EQ(target.CopyFrom(source, 0), 1);
    EXPECT_EQ(target.GetMacText(), "01-02-03-04-05-06");
    EXPECT_EQ(target.protocol, source.protocol);
    EXPECT_EQ(target.ipAddress, source.ipAddress);
    EXPECT_EQ(target.subnetMask, source.subnetMask);
    EXPECT_EQ(target.gateway, source.gateway);
    EXPECT_EQ(target.dns1, source.dns1);
    EXPECT_EQ(target.dns2, source.dns2);
    EXPECT_EQ(target.dns3, source.dns3);
    EXPECT_EQ(target.httpPort, source.httpPort);
    EXPECT_EQ(target.hasTexts, source.hasTexts);
    EXPECT_STREQ(target.text1, "first");
    EXPECT_STREQ(target.text2, "second");
}

TEST(ServerPropTest, CopyFromWithMacCopiesEverything) {
    const CServerProp source = SampleRecord();
    CServerProp a;
    EXPECT_EQ(a.CopyFrom(source, 1), 1);
    EXPECT_EQ(MacOf(a), MacOf(source));
    EXPECT_TRUE(CServerProp::SameSettings(a, source));

    CServerProp b;
    // The one-argument overload copies the MAC too and returns the target itself, where the
    // two-argument one returns 1.
    EXPECT_EQ(&b.CopyFrom(source), &b);
    EXPECT_EQ(MacOf(b), MacOf(source));
    EXPECT_TRUE(CServerProp::SameSettings(b, source));
    EXPECT_EQ(b.protocol, source.protocol);
    EXPECT_STREQ(b.text2, "second");
}

TEST(ServerPropTest, CopyFromBoundsTextsTo64Bytes) {
    CServerProp source;
    std::memset(source.text1, 'x', sizeof source.text1);  // no NUL in the field
    std::strcpy(source.text2, "ab");
    CServerProp target;
    // Filled beforehand so that bytes left over from the old text would show as 'y'.
    std::memset(target.text2, 'y', sizeof target.text2);
    target.CopyFrom(source, 1);
    // Built with an explicit length because text1 has no terminator; reading it as a C string
    // would run past the field.
    EXPECT_EQ(std::string(target.text1, 64), std::string(64, 'x'));
    // the shorter text is copied with NUL padding over what the target held
    EXPECT_EQ(std::string(target.text2, 64), std::string("ab") + std::string(62, '\0'));
}

TEST(ServerPropTest, StoresThirtyEightLittleEndianBytes) {
    CServerProp r;
    r.protocol = LOCATOR_PROTOCOL_TAGGED;
    const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    r.SetMacBytes(mac);
    r.SetIpText("192.168.1.10");
    r.SetSubnetText("255.255.0.0");
    r.SetGatewayText("192.168.1.1");
    r.SetDns1Text("1.2.3.4");
    r.SetDns2Text("5.6.7.8");
    r.SetDns3Text("9.10.11.12");
    // Needs more than 16 bits, which proves the port is stored as four bytes: 0x12345 becomes 45
    // 23 01 00.
    r.httpPort = 0x12345;
    r.hasTexts = 1;
    std::strcpy(r.text1, "not stored");

    archive::Archive out;
    r.Serialize(out);
    const std::vector<std::uint8_t> expected = {
        0x01, 0x00, 0x00, 0x00,              // protocol
        0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e,  // MAC
        192,  168,  1,    10,                // addresses keep their network-order bytes
        255,  255,  0,    0,    192,  168,  1,  1,  1,    2,    3,    4,
        5,    6,    7,    8,    9,    10,   11, 12, 0x45, 0x23, 0x01, 0x00,  // port
    };
    EXPECT_EQ(out.Buffer(), expected);
    EXPECT_FALSE(out.Failed());

    CServerProp loaded;
    // Set to non-default values because hasTexts and the texts are not in the stored bytes;
    // loading must leave them as they were.
    loaded.hasTexts = 7;
    std::strcpy(loaded.text1, "kept");
    std::strcpy(loaded.text2, "kept too");
    archive::Archive in(out.Buffer());
    loaded.Serialize(in);
    EXPECT_FALSE(in.Failed());
    // 4 for the protocol, 6 for the MAC, 6 x 4 for the addresses and 4 for the port: the load
    // consumes all 38 bytes.
    EXPECT_EQ(in.Position(), 38u);
    EXPECT_EQ(loaded.protocol, r.protocol);
    EXPECT_TRUE(CServerProp::SameSettings(loaded, r));
    EXPECT_EQ(loaded.hasTexts, 7);
    EXPECT_STREQ(loaded.text1, "kept");
    EXPECT_STREQ(loaded.text2, "kept too");
}

TEST(ServerPropTest, LoadingTruncatedBytesFails) {
    CServerProp r = SampleRecord();
    archive::Archive out;
    r.Serialize(out);
    // Leaves 37 bytes. The port starts at offset 34 and needs four, but only three remain, while
    // dns3 at offsets 30 to 33 is still whole.
    std::vector<std::uint8_t> cut(out.Buffer().begin(), out.Buffer().end() - 1);
    archive::Archive in(cut);
    CServerProp loaded;
    loaded.httpPort = 99;
    loaded.Serialize(in);
    // A failed load is not rolled back: fields read before the cut keep their new values, so
    // callers must check Failed() before using the record.
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(loaded.httpPort, 99);  // the item that ran past the end is left as it was
    EXPECT_EQ(loaded.dns3, r.dns3);
}

}  // namespace
