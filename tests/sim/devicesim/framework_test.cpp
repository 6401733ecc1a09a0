// The simulator's readers of its command line and its device table.
#include "tests/sim/devicesim/framework.h"

#include <gtest/gtest.h>

namespace devicesim {
namespace {

TEST(DevicesimText, ParseIp) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> ip;
    };
    const Case cases[] = {
        {"10.61.1.1", 0x0a3d0101},        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xffffffffu}, {"256.1.1.1", std::nullopt},
        {"1.2.3", std::nullopt},          {"1.2.3.4.5", std::nullopt},
        {"1..3.4", std::nullopt},         {"1.2.3.", std::nullopt},
        {"a.b.c.d", std::nullopt},        {" 1.2.3.4", std::nullopt},
        {"1.2.3.-4", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIp(c.text), c.ip) << c.text;
    EXPECT_EQ(IpText(0x0a3d0101), "10.61.1.1");
    EXPECT_EQ(IpText(0xffffffffu), "255.255.255.255");
}

TEST(DevicesimText, ParseMacAndEndpoint) {
    // Dashes or colons separate the bytes, and hex digits may be of either case.
    auto mac = ParseMac("00-1A-2b-3c-4d-ff");
    ASSERT_TRUE(mac);
    EXPECT_EQ(*mac, (std::array<std::uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xff}));
    EXPECT_TRUE(ParseMac("00:1a:2b:3c:4d:01"));
    // In order: too few bytes, a digit that is not hex, no separators, three digits in the last
    // byte, a space as separator.
    for (const char* bad : {"00-1a-2b-3c-4d", "00-1a-2b-3c-4d-0g", "001a2b3c4d01",
                            "00-1a-2b-3c-4d-011", "00-1a-2b-3c-4d 01"})
        EXPECT_FALSE(ParseMac(bad)) << bad;

    auto ep = ParseEndpoint("255.255.255.255:58798");
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->ip, kBroadcast);
    EXPECT_EQ(ep->port, 58798);
    // In order: no port, an empty port, one above 65535, a short address, no address, a trailing
    // letter.
    for (const char* bad :
         {"1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3:80", ":80", "1.2.3.4:8x"})
        EXPECT_FALSE(ParseEndpoint(bad)) << bad;
}

TEST(DevicesimText, HexRoundTrip) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff, 0x0a};
    EXPECT_EQ(HexText(bytes), "007f80ff0a");
    // White space between bytes is skipped, and upper case reads like lower case.
    EXPECT_EQ(ParseHex("00 7F80ff\n0a"), bytes);
    // Empty text is a valid empty list, not a failure.
    EXPECT_EQ(ParseHex(""), std::vector<std::uint8_t>{});
    EXPECT_FALSE(ParseHex("abc"));  // odd length
    EXPECT_FALSE(ParseHex("zz"));
}

TEST(DevicesimText, Options) {
    OptionSet opt;
    opt.Set("silent", "");
    opt.Set("delay-ms", "250");
    opt.Set("port", "12ab");
    opt.Set("delay-ms", "300");  // the last one counts
    EXPECT_TRUE(opt.Has("silent"));
    EXPECT_FALSE(opt.Has("refuse"));
    EXPECT_EQ(opt.Get("refuse", "none"), "none");
    EXPECT_EQ(opt.GetInt("delay-ms", 0), 300);
    EXPECT_EQ(opt.GetInt("port", 80), 80);    // not a number
    EXPECT_EQ(opt.GetInt("silent", -1), -1);  // empty
}

// --count: MAC carries across bytes, IP counts up, the rest is copied.
TEST(DevicesimTable, CountsMacAndIpUp) {
    // The last MAC byte starts at 0xfe so that the second step carries: 4d-fe, 4d-ff, 4e-00. The
    // IP does the same, from 0x0a3d01fe to 0x0a3d0200.
    Device base;
    base.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
    base.ip = 0x0a3d01fe;  // 10.61.1.254
    base.mask = 0xffff0000;
    base.httpPort = 8080;
    base.model = "M";
    auto table = MakeDeviceTable(base, 3);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].MacText(), "00-1a-2b-3c-4d-fe");
    EXPECT_EQ(table[1].MacText(), "00-1a-2b-3c-4d-ff");
    EXPECT_EQ(table[2].MacText(), "00-1a-2b-3c-4e-00");
    EXPECT_EQ(IpText(table[1].ip), "10.61.1.255");
    EXPECT_EQ(IpText(table[2].ip), "10.61.2.0");
    for (const auto& d : table) {
        EXPECT_EQ(d.mask, 0xffff0000u);
        EXPECT_EQ(d.httpPort, 8080);
        EXPECT_EQ(d.model, "M");
    }
    // More than 256 devices, so the last byte of MAC and IP wraps within the table.
    EXPECT_EQ(MakeDeviceTable(base, 300).size(), 300u);
}

// main looks up --proto names in this registry; without the entry, "--proto echo" would end as an
// unknown protocol.
TEST(DevicesimRegistry, EchoIsRegistered) {
    EXPECT_EQ(Registry().count("echo"), 1u);
}

}  // namespace
}  // namespace devicesim
