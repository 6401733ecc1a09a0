/*
 * Checks the building of the Vexa query, the resend period and the parsing of replies, all on byte
 * buffers without a network. The parser gets a datagram, the record to fill and the table of
 * records found so far with its count. It returns 0 for a new device and 1 for anything else. The
 * two refusals differ: a datagram that is no reply leaves the record untouched, a duplicate
 * address leaves it zeroed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/Search/Vexa.h"

namespace {

TEST(VexaQueryTest, SeventyFourBytesWithTheDiscoveryFlags) {
    std::uint8_t buffer[kVexaBufferSize];
    // The 0xAA fill tells a zero that was written from a byte that was never touched, so the loop
    // below proves that the builder clears the packet itself.
    std::memset(buffer, 0xAA, sizeof buffer);
    std::uint32_t length = kVexaBufferSize;
    EXPECT_EQ(VEXA_BuildQuery(buffer, &length), 0);
    ASSERT_EQ(length, 74u);
    EXPECT_EQ(std::memcmp(buffer, "Qelvor", 6), 0);
    for (std::size_t i = 6; i < 74; ++i) {
        const std::uint8_t expected = (i == 6 || i == 60) ? 2 : 0;
        EXPECT_EQ(buffer[i], expected) << "byte " << i;  // 25 and 32 stay 0 unlike the locator's
    }
    EXPECT_EQ(buffer[74], 0xAA);  // nothing beyond the packet
}

TEST(VexaQueryTest, SmallCapacityWritesNothing) {
    std::uint8_t buffer[80];
    std::memset(buffer, 0xAA, sizeof buffer);
    // One byte less than the packet needs. The call still returns 0 and sets the length to 74, so
    // a caller notices the shortage by comparing the length with its capacity, not by the result.
    std::uint32_t length = 73;
    EXPECT_EQ(VEXA_BuildQuery(buffer, &length), 0);
    EXPECT_EQ(length, 74u);
    for (std::uint8_t b : buffer) EXPECT_EQ(b, 0xAA);
}

TEST(VexaResendTest, PeriodIsAThirdOfTheDurationAtLeastOneSecond) {
    // Integer division with a floor of 1: 5 / 3 gives 1, 10 / 3 gives 3, and 0 / 3 is raised from
    // 0 to 1.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1},
                                                             {5, 1}, {6, 2}, {9, 3}, {10, 3}};
    for (auto [duration, period] : cases)
        EXPECT_EQ(VEXA_ResendPeriod(duration), period) << duration;
}

// A received datagram as the searcher sees it: a cleared 1500-byte buffer with the reply in it.
struct Reply {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kVexaBufferSize, 0);
    Reply(const char* ip, const char* portText, std::uint8_t model = 3) {
        std::memcpy(buffer.data(), "IPCam", 5);
        unsigned a, b, c, d;
        std::sscanf(ip, "%u.%u.%u.%u", &a, &b, &c, &d);
        const std::uint8_t address[] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c),
                                        std::uint8_t(d)};
        // The address takes bytes 10 to 13, the MAC 14 to 19 and the mask 20 to 23, each in the
        // order in which it is written as text.
        std::memcpy(&buffer[10], address, 4);
        const std::uint8_t mac[] = {0x02, 0x37, 0x10, 0x20, 0x30, 0x40};
        std::memcpy(&buffer[14], mac, 6);
        const std::uint8_t mask[] = {255, 255, 254, 0};
        std::memcpy(&buffer[20], mask, 4);
        std::memcpy(&buffer[27], "\x0a\x00\x00\x01", 4);            // gateway: not read
        std::memcpy(&buffer[50], portText, std::strlen(portText));  // may run past the field
        buffer[70] = model;
    }
    const std::uint8_t* data() const { return buffer.data(); }
};

TEST(VexaParseTest, ReplyBecomesRecord) {
    DeviceRecord table[4] = {};
    Reply reply("192.168.1.10", "8080");
    // The model code at offset 70 is the last byte the reply carries, which makes 71 bytes.
    ASSERT_EQ(VEXA_ParseReply(reply.data(), 71, &table[0], table, 0), 0);
    const DeviceRecord& r = table[0];
    EXPECT_STREQ(r.ipAddress, "192.168.1.10");
    EXPECT_STREQ(r.subnetMask, "255.255.254.0");
    const std::uint8_t mac[] = {0x02, 0x37, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(std::memcmp(r.macAddress, mac, 6), 0);
    EXPECT_EQ(r.httpPort, 8080);
    EXPECT_STREQ(r.model, "3");
    EXPECT_STREQ(r.manufacturer, "Orvane");
    EXPECT_EQ(r.deviceType, DEVICE_TYPE_CAMERA);
    EXPECT_STREQ(r.deviceName, "");
}

TEST(VexaParseTest, PortTextAndModelCode) {
    // The port text is read as a decimal number after optional blanks and a sign, up to the first
    // other character, and then cut to 16 bits: 65536 becomes 0, 99999 becomes 99999 - 65536 =
    // 34463, and -1 becomes 65535. The field holds five characters, so "123456" is read as 12345.
    struct Case {
        const char* portText;
        std::uint8_t model;
        std::uint16_t port;
        const char* modelText;
    } cases[] = {
        {"8080", 0, 8080, "0"},   {"", 255, 0, "255"},      {"80", 1, 80, "1"},
        {"  81", 2, 81, "2"},     {"+82", 2, 82, "2"},      {"12ab", 2, 12, "2"},
        {"abc", 2, 0, "2"},       {"65535", 2, 65535, "2"}, {"65536", 2, 0, "2"},
        {"99999", 2, 34463, "2"}, {"-1", 2, 65535, "2"},    {"123456", 2, 12345, "2"},
    };
    for (const auto& c : cases) {
        DeviceRecord table[1] = {};
        Reply reply("10.0.0.5", c.portText, c.model);
        ASSERT_EQ(VEXA_ParseReply(reply.data(), 71, &table[0], table, 0), 0) << c.portText;
        EXPECT_EQ(table[0].httpPort, c.port) << c.portText;
        EXPECT_STREQ(table[0].model, c.modelText) << c.portText;
    }
}

TEST(VexaParseTest, NonRepliesAreRejectedAndLeaveTheRecord) {
    std::uint8_t query[kVexaBufferSize] = {};
    std::uint32_t length = sizeof query;
    VEXA_BuildQuery(query, &length);  // our own query, looped back on port 4022
    std::uint8_t ipcax[kVexaBufferSize] = {};
    std::memcpy(ipcax, "IPCax", 5);
    std::uint8_t lower[kVexaBufferSize] = {};
    std::memcpy(lower, "ipcam", 5);
    std::uint8_t empty[kVexaBufferSize] = {};
    for (const std::uint8_t* datagram : {query, ipcax, lower, empty}) {
        DeviceRecord record;
        // The pattern would show a single byte written before the datagram was recognised as no
        // reply.
        std::memset(&record, 0x5A, sizeof record);
        DeviceRecord before = record;
        EXPECT_EQ(VEXA_ParseReply(datagram, 74, &record, nullptr, 0), 1);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
}

TEST(VexaParseTest, DuplicateAddressIsRejectedAndCleared) {
    DeviceRecord table[4] = {};
    // The temporary Reply lives until the end of the full expression, so the pointer from data()
    // is valid during the call.
    ASSERT_EQ(VEXA_ParseReply(Reply("192.168.1.10", "80").data(), 71, &table[0], table, 0), 0);
    // A prefix of a stored address is another device.
    ASSERT_EQ(VEXA_ParseReply(Reply("192.168.1.1", "81").data(), 71, &table[1], table, 1), 0);
    // The last argument is the number of records already in the table, and the new address is
    // compared with those.
    EXPECT_EQ(VEXA_ParseReply(Reply("192.168.1.10", "82").data(), 71, &table[2], table, 2), 1);
    const DeviceRecord zero{};
    EXPECT_EQ(std::memcmp(&table[2], &zero, sizeof zero), 0);
    EXPECT_STREQ(table[1].ipAddress, "192.168.1.1");
    // The first reply wins: the port stays 80 and is not updated to the duplicate's 82.
    EXPECT_EQ(table[0].httpPort, 80);
}

}  // namespace
