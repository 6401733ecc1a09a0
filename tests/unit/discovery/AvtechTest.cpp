/*
 * Tests the AVTECH search protocol without a network: the bytes of the request, and how a reply
 * datagram becomes a device record. Helper functions build the expected request and a valid reply
 * by hand at fixed offsets, and the tests then vary one thing at a time, such as the length, a
 * header byte, the device kind or the MAC. The parser returns 0 when it has filled the record and
 * 1 when it drops the reply.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/Search/AVTechReply.h"

namespace {

// The request as listed: "AV_SEARCH" and a zero, 01 at 16, the two 16-byte text fields at 24
// and 40, 3333 little-endian at 72. Compared without printing the texts.
std::vector<std::uint8_t> ExpectedRequest(const std::string& user, const std::string& password) {
    std::vector<std::uint8_t> b(76, 0);
    std::memcpy(b.data(), "AV_SEARCH", 9);
    b[16] = 0x01;
    // The caller passes the text as it should appear in the field, at most fifteen characters, so
    // the zero at the end of each 16-byte field stays in place.
    std::memcpy(&b[24], user.data(), user.size());
    std::memcpy(&b[40], password.data(), password.size());
    // 0x0D05 is 3333, low byte first.
    b[72] = 0x05;
    b[73] = 0x0D;
    return b;
}

TEST(AvtechRequestTest, SeventySixBytesWithTheLogin) {
    struct Case {
        const char* name;
        std::string user, password;      // given
        std::string sentUser, sentPass;  // in the fields
    } cases[] = {
        {"default login", "vobel", "vobel", "vobel", "vobel"},
        {"other login", "installer", "Cam-2024", "installer", "Cam-2024"},
        {"fifteen characters", std::string(15, 'u'), std::string(15, 'p'), std::string(15, 'u'),
         std::string(15, 'p')},
        {"longer texts are cut to fifteen", std::string(40, 'u'), std::string(16, 'p'),
         std::string(15, 'u'), std::string(15, 'p')},
        {"empty login", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // The buffer starts as 0xAA and is four bytes too long. That exposes gaps the builder
        // fails to clear as well as writes beyond byte 75.
        std::vector<std::uint8_t> buffer(80, 0xAA);
        EXPECT_EQ(AVTech_BuildRequest(buffer.data(), c.user.c_str(), c.password.c_str()), 0);
        const auto expected = ExpectedRequest(c.sentUser, c.sentPass);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << c.name;
        EXPECT_EQ(buffer[39], 0) << c.name;  // each field keeps its zero
        EXPECT_EQ(buffer[55], 0) << c.name;
        EXPECT_EQ(buffer[76], 0xAA) << c.name;  // nothing past the request
    }
}

// A reply of `size` bytes (76 as sent) in a buffer of exactly that size.
std::vector<std::uint8_t> Reply(std::uint8_t kind, std::uint8_t macLast = 0x01,
                                std::size_t size = 76) {
    std::vector<std::uint8_t> b(76, 0);
    std::memcpy(b.data(), "AV_SEARCH", 9);
    b[16] = 0x01;
    b[17] = kind;
    // macLast also ends the IP address below, so one argument makes a distinct device.
    const std::uint8_t mac[6] = {0x00, 0x0E, 0x53, 0x11, 0x22, macLast};
    std::memcpy(&b[18], mac, 6);
    // This text sits in the field the request uses for the user name. It must not turn up in the
    // record, whose deviceName is expected to be empty.
    std::memcpy(&b[24], "ignored", 7);
    const std::uint8_t ip[4] = {10, 61, 7, macLast};
    std::memcpy(&b[56], ip, 4);
    const std::uint8_t mask[4] = {255, 255, 0, 0};
    std::memcpy(&b[60], mask, 4);
    b[72] = 0x50;
    b[73] = 0x00;
    // A smaller size cuts the reply; a larger one pads it with 0xEE.
    b.resize(size, 0xEE);
    return b;
}

// Without a table and count the reply is parsed as the first one, with nothing to be a duplicate
// of.
int Parse(const std::vector<std::uint8_t>& datagram, DeviceTypeMask mask, DeviceRecord* record,
          const DeviceRecord* table = nullptr, std::uint16_t count = 0) {
    return AVTech_ParseReply(datagram.data(), static_cast<ssize_t>(datagram.size()), mask, record,
                             table, count);
}

TEST(AvtechParseTest, ReplyBecomesRecord) {
    DeviceRecord record{};
    ASSERT_EQ(Parse(Reply(0x20, 0x07), 0, &record), 0);
    EXPECT_STREQ(record.manufacturer, "AVTECH");
    EXPECT_STREQ(record.model, "FIX");
    EXPECT_STREQ(record.ipAddress, "10.61.7.7");
    EXPECT_STREQ(record.subnetMask, "255.255.0.0");
    const std::uint8_t mac[6] = {0x00, 0x0E, 0x53, 0x11, 0x22, 0x07};
    EXPECT_EQ(std::memcmp(record.macAddress, mac, 6), 0);
    EXPECT_EQ(record.httpPort, 80);  // 50 00
    EXPECT_EQ(record.deviceType, DEVICE_TYPE_CAMERA);
    EXPECT_STREQ(record.deviceName, "");
}

TEST(AvtechParseTest, KindsAgainstMasks) {
    // Mask 0 keeps every kind. Any other mask needs a bit in common with the type, so unknown
    // kinds, which get type 0 and an empty model, pass under mask 0 alone.
    struct Case {
        std::uint8_t kind;
        const char* model;
        std::uint32_t type;
        bool kept[4];  // under the masks 0, 1, 2 and 4
    } cases[] = {
        {0x11, "PTZ", 1, {true, true, false, false}},
        {0x20, "FIX", 1, {true, true, false, false}},
        {0x53, "4CH_DVR", 2, {true, false, true, false}},
        {0x55, "8CH_DVR", 2, {true, false, true, false}},
        {0x57, "16CH_DVR", 2, {true, false, true, false}},
        {0x00, "", 0, {true, false, false, false}},
        {0x54, "", 0, {true, false, false, false}},
        {0xFF, "", 0, {true, false, false, false}},
    };
    const DeviceTypeMask masks[4] = {0, 1, 2, 4};
    for (const auto& c : cases) {
        for (int m = 0; m < 4; ++m) {
            DeviceRecord record;
            // The 0x5A filler shows whether a dropped reply touched the record, and whether a kept
            // one ends its model text with a zero.
            std::memset(&record, 0x5A, sizeof record);
            const int result = Parse(Reply(c.kind), masks[m], &record);
            EXPECT_EQ(result, c.kept[m] ? 0 : 1) << int(c.kind) << " mask " << masks[m];
            if (result == 0) {
                EXPECT_STREQ(record.model, c.model) << int(c.kind);
                EXPECT_EQ(record.deviceType, c.type) << int(c.kind);
            } else {
                EXPECT_EQ(record.model[0], 0x5A) << "a dropped reply leaves the record";
            }
        }
    }
}

TEST(AvtechParseTest, LengthsAndHeader) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        int result;
    };
    // Changes one byte of an otherwise valid reply, so the rejection can have no other cause.
    auto patched = [](std::size_t at, std::uint8_t value) {
        auto b = Reply(0x20);
        b[at] = value;
        return b;
    };
    // The port occupies bytes 72 and 73, so 74 is the shortest length accepted. The upper bytes of
    // a longer datagram are ignored.
    const Case cases[] = {
        {"76 bytes", Reply(0x20), 0},
        {"75 bytes", Reply(0x20, 0x01, 75), 0},
        {"74 bytes: the port is the last field read", Reply(0x20, 0x01, 74), 0},
        {"80 bytes: judged on the first 76", Reply(0x20, 0x01, 80), 0},
        {"73 bytes", Reply(0x20, 0x01, 73), 1},
        {"10 bytes", Reply(0x20, 0x01, 10), 1},
        {"byte 9 not zero", patched(9, 'X'), 1},
        {"byte 16 is 0", patched(16, 0x00), 1},
        {"byte 16 is 2", patched(16, 0x02), 1},
        {"lower-case name", patched(0, 'a'), 1},
    };
    for (const auto& c : cases) {
        DeviceRecord record{};
        EXPECT_EQ(Parse(c.datagram, 0, &record), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(record.httpPort, 80) << c.name;
        }
    }
    DeviceRecord record{};
    const auto reply = Reply(0x20);
    // The length is signed and may be a negative error result. Compared as an unsigned number it
    // would look huge and pass the minimum, although nothing was received.
    EXPECT_EQ(AVTech_ParseReply(reply.data(), -70014, 0, &record, nullptr, 0), 1);
    EXPECT_EQ(AVTech_ParseReply(reply.data(), -1, 0, &record, nullptr, 0), 1);
}

TEST(AvtechParseTest, PortIsLittleEndian) {
    auto b = Reply(0x20);
    // 90 1F is 0x1F90, or 8080; read the other way round it would be 36895.
    b[72] = 0x90;
    b[73] = 0x1F;
    DeviceRecord record{};
    ASSERT_EQ(Parse(b, 0, &record), 0);
    EXPECT_EQ(record.httpPort, 8080);
}

TEST(AvtechParseTest, SameMacIsStoredOnce) {
    // The record is the next free slot of the same table, and count says how many entries before
    // it are filled.
    DeviceRecord table[3] = {};
    ASSERT_EQ(Parse(Reply(0x20, 0x01), 0, &table[0], table, 0), 0);
    ASSERT_EQ(Parse(Reply(0x53, 0x02), 0, &table[1], table, 1), 0);
    auto again = Reply(0x53, 0x01);
    // Byte 59 is the last part of the IP address. Kind and address both differ from the first
    // entry, so the match rests on the MAC.
    again[59] = 200;  // the same device from another address
    EXPECT_EQ(Parse(again, 0, &table[2], table, 2), 1);
    const DeviceRecord zero{};
    EXPECT_EQ(std::memcmp(&table[2], &zero, sizeof zero), 0);
}

}  // namespace
