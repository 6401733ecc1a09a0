/*
 * Checks the request bytes and the reply parser of the PCC discovery protocol on buffers in
 * memory. The request tests compare built bytes at fixed offsets. The parser tests describe a
 * reply as Items, ReplyBytes turns them into a datagram with header, signature, payload length and
 * end marker, and Parse hands that to PCC_ParseReply, which returns 0 for a filled record and 1
 * for a refusal. A device table is passed in where duplicates or leftovers from an earlier reply
 * matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "discovery/Search/PCCReply.h"

namespace {

// The 70 bytes are 24 of header, the 9-byte signature, 15 zeros up to offset 48, then 22 bytes of
// items, end marker and checksum. Bytes 2 and 3 hold 0x0012 = 18, the item bytes alone: FF FF
// starts at 48 + 18 = 66 and the checksum at 68.
TEST(PanasonicRequestTest, SeventyBytesAsListed) {
    // Filled with 0xAA so that bytes the builder leaves alone differ from bytes it clears. A
    // caller's buffer needs at least 1500 bytes, because that many are cleared whatever length is
    // reported.
    std::vector<std::uint8_t> buffer(1600, 0xAA);
    std::uint32_t length = 0;
    EXPECT_EQ(PCC_BuildRequest(buffer.data(), &length), 0);
    ASSERT_EQ(length, 70u);
    std::vector<std::uint8_t> expected = {0x00, 0x01, 0x00, 0x12, 0x00, 0x0D};
    expected.resize(6 + 18, 0x00);
    for (std::uint8_t b : {0x20, 0x11, 0x1E, 0x11, 0x23, 0x1F, 0x1E, 0x19, 0x13})
        expected.push_back(b);
    expected.resize(expected.size() + 15, 0x00);
    // FFF0 opens the list with length 0x000E = 14: seven two-byte types that have no length or
    // value of their own.
    for (std::uint8_t b : {0xFF, 0xF0, 0x00, 0x0E, 0x00, 0x20, 0x00, 0x21, 0x00, 0x25, 0x00,
                           0xB8, 0x00, 0xB3, 0x00, 0xB7, 0x00, 0xA8, 0xFF, 0xFF, 0x08, 0x38})
        expected.push_back(b);
    ASSERT_EQ(expected.size(), 70u);
    for (std::size_t i = 0; i < 70; ++i) EXPECT_EQ(buffer[i], expected[i]) << "byte " << i;
    for (std::size_t i = 70; i < 1500; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    EXPECT_EQ(buffer[1500], 0xAA);  // the clearing stops at 1500
    // The sum runs over the 68 bytes before the checksum field, end marker included.
    EXPECT_EQ(PCC_Checksum(buffer.data(), 68), 0x0838);
}

TEST(PanasonicRequestTest, PutTlvWritesTypeAloneOrTypeLengthValue) {
    std::uint8_t out[16] = {};
    // The result is the offset after the written bytes, so calls can be chained. Length 0 writes
    // the type alone, 2 + 2 = 4, and needs no value pointer.
    EXPECT_EQ(PCC_PutTlv(0x00A8, 0, out, 2, nullptr), 4u);
    const std::uint8_t value[3] = {'a', 'b', 'c'};
    // Starts at the 4 returned above: 4 + 2 type bytes + 2 length bytes + 3 value bytes = 11.
    EXPECT_EQ(PCC_PutTlv(0x0020, 3, out, 4, value), 11u);
    const std::uint8_t expected[16] = {0, 0, 0x00, 0xA8, 0x00, 0x20, 0x00, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

// An offset where a header field begins gives a pointer; others give null, such as 1 inside the
// first field or 48 where the items start. The checksum moves with the payload length, so it is
// asked for by a constant.
TEST(PanasonicRequestTest, HeaderFieldPlaces) {
    std::uint8_t packet[100] = {};
    packet[3] = 18;  // payload length
    for (int offset : {0, 2, 4, 6, 12, 18, 22, 24})
        EXPECT_EQ(PCC_HeaderField(offset, packet, sizeof packet), packet + offset) << offset;
    for (int offset : {1, 8, 26, 48, 253, 255, -1})
        EXPECT_EQ(PCC_HeaderField(offset, packet, sizeof packet), nullptr) << offset;
    // 48 header bytes + 18 of payload + 2 for the end marker = 68.
    EXPECT_EQ(PCC_HeaderField(kPccChecksumField, packet, sizeof packet), packet + 68);
    // The length becomes 0xFF12 = 65298, far beyond the 100 bytes given.
    packet[2] = 0xFF;  // a payload length that puts the checksum outside the packet
    EXPECT_EQ(PCC_HeaderField(kPccChecksumField, packet, sizeof packet), nullptr);
}

// One reply item: type, length and value as sent.
struct Item {
    std::uint16_t type;
    std::vector<std::uint8_t> value;
    // When unset, ReplyBytes writes the real size of the value; when set, it writes this number
    // but still sends just the bytes in value.
    std::optional<std::uint16_t> length = std::nullopt;  // a length that lies about the value
};

// The text goes out without a terminating NUL, so the parser has to end it by the item length.
Item Text(std::uint16_t type, const std::string& text) {
    return {type, std::vector<std::uint8_t>(text.begin(), text.end())};
}
// The second byte of the 16 is the model code that the lookup uses.
Item Block(std::uint16_t type, std::uint8_t code) {
    std::vector<std::uint8_t> block(16, 0);
    block[1] = code;
    return {type, block};
}

// A reply datagram in a buffer of exactly its own size.
std::vector<std::uint8_t> ReplyBytes(const std::vector<Item>& items, std::uint8_t macLast = 0x01,
                                     bool endMarker = true) {
    std::vector<std::uint8_t> b(48, 0);
    b[1] = 1;
    b[5] = 13;
    const std::uint8_t mac[6] = {0x00, 0x80, 0x45, 0x10, 0x20, macLast};
    std::memcpy(&b[6], mac, 6);
    const std::uint8_t signature[9] = {0x20, 0x11, 0x1E, 0x11, 0x23, 0x1F, 0x1E, 0x19, 0x13};
    std::memcpy(&b[24], signature, 9);
    for (const Item& item : items) {
        const std::uint16_t length =
            item.length.value_or(static_cast<std::uint16_t>(item.value.size()));
        b.insert(b.end(), {std::uint8_t(item.type >> 8), std::uint8_t(item.type),
                           std::uint8_t(length >> 8), std::uint8_t(length)});
        b.insert(b.end(), item.value.begin(), item.value.end());
    }
    // Counted before the end marker is added, so the field covers the items alone, as in the
    // request.
    const std::size_t payload = b.size() - 48;
    b[2] = static_cast<std::uint8_t>(payload >> 8);
    b[3] = static_cast<std::uint8_t>(payload);
    if (endMarker) {
        b.insert(b.end(), {0xFF, 0xFF});
        // Taken once FF FF is in place, so that the sum covers it too.
        const std::uint16_t sum = PCC_Checksum(b.data(), b.size());
        b.insert(b.end(), {std::uint8_t(sum >> 8), std::uint8_t(sum)});
    }
    return b;
}

// The port in 0x25 is sent high byte first: 0x00, 0x50 is 80.
const std::vector<Item> kAddressItems = {
    {0x20, {192, 168, 0, 253}}, {0x21, {255, 255, 255, 0}}, {0x25, {0x00, 0x50}}};

// The given items keep their order behind the address items, which matters when one type appears
// twice.
std::vector<Item> With(std::vector<Item> items) {
    items.insert(items.begin(), kAddressItems.begin(), kAddressItems.end());
    return items;
}

// Without a table there is nothing to compare with, so no reply is refused as a duplicate.
int Parse(const std::vector<std::uint8_t>& datagram, DeviceRecord* record,
          const DeviceRecord* table = nullptr, std::uint16_t count = 0) {
    return PCC_ParseReply(datagram.data(), static_cast<ssize_t>(datagram.size()), record, table,
                          count);
}

// Code 0x91 in 0xB8 gives the model although 0xB3 holds a code too, and the unknown type 0x99 is
// stepped over by its length. No item carries the manufacturer or the device type: the parser sets
// them itself.
TEST(PanasonicParseTest, ReplyBecomesRecord) {
    DeviceRecord record{};
    ASSERT_EQ(
        Parse(ReplyBytes(With({Block(0xB8, 0x91), Block(0xB3, 0x00), {0x99, {1, 2, 3}}})), &record),
        0);
    EXPECT_STREQ(record.ipAddress, "192.168.0.253");
    EXPECT_STREQ(record.subnetMask, "255.255.255.0");
    EXPECT_EQ(record.httpPort, 80);
    const std::uint8_t mac[6] = {0x00, 0x80, 0x45, 0x10, 0x20, 0x01};
    EXPECT_EQ(std::memcmp(record.macAddress, mac, 6), 0);
    EXPECT_STREQ(record.model, "KX-HCM280A");
    EXPECT_STREQ(record.manufacturer, "Panasonic");
    EXPECT_EQ(record.deviceType, DEVICE_TYPE_CAMERA);
    EXPECT_STREQ(record.deviceName, "");
}

// A 0xA8 text starting with N, GX or W is used as it is, except that NP240 at its start gives
// NP244. Flag 2 in 0xB7 selects the text whatever it is, and an absent text then gives an empty
// model. Otherwise a code decides: the one in 0xB8, or the one in 0xB3 if 0xB8 is missing or holds
// 0xFF.
TEST(PanasonicParseTest, ModelRules) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        const char* model;
    } cases[] = {
        {"NP240", {Text(0xA8, "NP240"), Block(0xB8, 0x00)}, "NP244"},
        {"NP240 with more", {Text(0xA8, "NP2400-X"), Block(0xB8, 0x00)}, "NP244"},
        {"other N text", {Text(0xA8, "NS950"), Block(0xB8, 0x00)}, "NS950"},
        {"GX text", {Text(0xA8, "GXE500"), Block(0xB8, 0x00)}, "GXE500"},
        {"W text", {Text(0xA8, "WV-NS202"), Block(0xB8, 0x00)}, "WV-NS202"},
        {"BB text goes to the table", {Text(0xA8, "BB-HCM580"), Block(0xB8, 0x10)}, "BL-C30"},
        {"flag 2 keeps the text",
         {Text(0xA8, "BB-HCM580"), {0xB7, {2}}, Block(0xB8, 0x10)},
         "BB-HCM580"},
        {"flag 2 without a text", {{0xB7, {2}}, Block(0xB8, 0x10)}, ""},
        {"flag 1", {Text(0xA8, "BB-HCM580"), {0xB7, {1}}, Block(0xB8, 0x10)}, "BL-C30"},
        {"lower-case gx", {Text(0xA8, "gx1"), Block(0xB8, 0x00)}, "BL-C10"},
        {"code 0x91", {Block(0xB8, 0x91)}, "KX-HCM280A"},
        {"FF in B, A 0x00", {Block(0xB8, 0xFF), Block(0xB3, 0x00)}, "BL-C10"},
        {"code 0x20", {Block(0xB8, 0x20)}, "BB-HCM311"},
        {"code 0xD3", {Block(0xB8, 0xD3)}, "BB-HCM311"},
        {"code 0xD2", {Block(0xB8, 0xD2)}, "KX-CM70CE"},
        {"code 0x03", {Block(0xB8, 0x03)}, "BB-HCM311"},
        {"B before A wins", {Block(0xB3, 0x12), Block(0xB8, 0x01)}, "BL-C10A"},
        {"no B: A", {Block(0xB3, 0x4A)}, "BB-HCM403CE"},
        {"FF in B, no A", {Block(0xB8, 0xFF)}, ""},
        {"no block", {}, ""},
        {"block too short for its code", {{0xB8, {0x00}}}, ""},
        {"later block replaces", {Block(0xB8, 0x00), Block(0xB8, 0x22)}, "BB-HCM311CE"},
    };
    for (const auto& c : cases) {
        DeviceRecord record{};
        // Missing or unusable model data leaves the model empty but does not refuse the reply.
        ASSERT_EQ(Parse(ReplyBytes(With(c.items)), &record), 0) << c.name;
        EXPECT_STREQ(record.model, c.model) << c.name;
    }
}

// All 256 codes are tried, so codes absent from the table are checked as well: they give
// BB-HCM311, even 0xFF.
TEST(PanasonicParseTest, EveryTableCode) {
    const std::pair<std::uint8_t, const char*> table[] = {
        {0x00, "BL-C10"},      {0x01, "BL-C10A"},     {0x02, "BL-C10CE"},    {0x10, "BL-C30"},
        {0x11, "BL-C30A"},     {0x12, "BL-C30CE"},    {0x18, "BB-HCS301"},   {0x19, "BB-HCS301A"},
        {0x1A, "BB-HCS301CE"}, {0x21, "BB-HCM311A"},  {0x22, "BB-HCM311CE"}, {0x28, "BL-C20"},
        {0x29, "BL-C20A"},     {0x2A, "BL-C20CE"},    {0x30, "BB-HCM331"},   {0x31, "BB-HCM331A"},
        {0x32, "BB-HCM331CE"}, {0x38, "BB-HCE481"},   {0x39, "BB-HCE481A"},  {0x3A, "BB-HCE481CE"},
        {0x40, "BB-HCM351"},   {0x41, "BB-HCM351A"},  {0x48, "BB-HCM403"},   {0x49, "BB-HCM403A"},
        {0x4A, "BB-HCM403CE"}, {0x50, "BB-HCM371"},   {0x51, "BB-HCM371A"},  {0x60, "BB-HCM381"},
        {0x61, "BB-HCM381A"},  {0x62, "BB-HCM381CE"}, {0x70, "BB-HCM110"},   {0x71, "KX-HCM110A"},
        {0x72, "KX-HCM110CE"}, {0x80, "BL-C1"},       {0x81, "BL-C1A"},      {0x82, "BL-C1CE"},
        {0x91, "KX-HCM280A"},  {0xA0, "BL-C15"},      {0xA1, "BL-C15A"},     {0xA2, "BL-C15CE"},
        {0xB0, "BL-C11"},      {0xB1, "BL-C11A"},     {0xB2, "BL-C11CE"},    {0xC0, "BL-C31"},
        {0xC1, "BL-C31A"},     {0xC2, "BL-C31CE"},    {0xD0, "KX-CM70"},     {0xD1, "KX-CM70A"},
        {0xD2, "KX-CM70CE"},
    };
    int listed = 0;
    for (int code = 0; code < 256; ++code) {
        const char* expected = "BB-HCM311";
        for (auto [c, model] : table) {
            if (c == code) expected = model;
        }
        listed += std::strcmp(expected, "BB-HCM311") != 0;
        EXPECT_STREQ(PCC_ModelOfCode(static_cast<std::uint8_t>(code)), expected) << code;
    }
    // Guards the table above: a row that is dropped, or that repeats another row's code, brings
    // the count below 49.
    EXPECT_EQ(listed, 49);
}

// Of 41 characters 31 are kept. The first reply sets text, flag and 0xB8 code; if one of them
// outlived the call, the second reply could show the W text or KX-HCM280A instead of BL-C10.
TEST(PanasonicParseTest, ModelTextIsCutAndNothingLeaksIntoTheNextReply) {
    DeviceRecord table[2] = {};
    ASSERT_EQ(
        Parse(ReplyBytes(
                  With({Text(0xA8, "W" + std::string(40, 'x')), {0xB7, {2}}, Block(0xB8, 0x91)}),
                  0x01),
              &table[0], table, 0),
        0);
    EXPECT_EQ(std::string(table[0].model), "W" + std::string(30, 'x'));
    // The second camera sends no text, no flag and only block A.
    ASSERT_EQ(Parse(ReplyBytes(With({Block(0xB3, 0x00)}), 0x02), &table[1], table, 1), 0);
    EXPECT_STREQ(table[1].model, "BL-C10");
}

// The MAC alone identifies a device. A known MAC with a new address is refused and its slot stays
// zero, while known addresses under another MAC are stored.
TEST(PanasonicParseTest, SameMacIsStoredOnceWhateverItsAddress) {
    DeviceRecord table[2] = {};
    ASSERT_EQ(Parse(ReplyBytes(With({})), &table[0], table, 0), 0);
    auto moved = ReplyBytes({{0x20, {192, 168, 0, 99}}});
    EXPECT_EQ(Parse(moved, &table[1], table, 1), 1);
    const DeviceRecord zero{};
    EXPECT_EQ(std::memcmp(&table[1], &zero, sizeof zero), 0);
    EXPECT_EQ(Parse(ReplyBytes(With({}), 0x02), &table[1], table, 1), 0);
}

// The walk succeeds when it meets FF FF in the place of an item type; running out of bytes first
// gives 1. The checksum is not needed for success, as the reply cut right after the marker shows.
TEST(PanasonicParseTest, ItemWalkStaysInsideTheDatagram) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        int result;
    };
    // On a reply with an end marker, dropping 2 removes the checksum and dropping 3 also splits
    // the marker.
    auto cut = [](std::vector<std::uint8_t> b, std::size_t drop) {
        b.resize(b.size() - drop);
        return b;
    };
    std::vector<std::uint8_t> wrongSignature = ReplyBytes(With({}));
    // Offset 32 is the last of the nine signature bytes, so a compare that stops early would
    // accept this reply.
    wrongSignature[32] ^= 1;
    const Case cases[] = {
        {"no end marker", ReplyBytes(With({}), 0x01, false), 1},
        {"end marker cut in half", cut(ReplyBytes(With({})), 3), 1},
        {"end marker without checksum", cut(ReplyBytes(With({})), 2), 0},
        {"length past the end", ReplyBytes({{0x20, {1, 2, 3, 4}, 0x0400}}, 0x01, false), 1},
        {"length past the end, FFFF inside the value",
         ReplyBytes({{0x99, {0xFF, 0xFF, 0, 0}, 0x0100}}, 0x01, false), 1},
        {"type without its length", cut(ReplyBytes({{0x20, {}}}, 0x01, false), 2), 1},
        {"address item too short", ReplyBytes({{0x20, {10, 0}}, {0x25, {0x50}}}), 0},
        {"header only", cut(ReplyBytes({}, 0x01, false), 0), 1},
        {"wrong signature", wrongSignature, 1},
        {"48 bytes then FFFF", ReplyBytes({}), 0},
    };
    for (const auto& c : cases) {
        DeviceRecord record{};
        EXPECT_EQ(Parse(c.datagram, &record), c.result) << c.name;
    }
    // Values shorter than their type needs are stepped over: nothing is read beyond them.
    DeviceRecord record{};
    ASSERT_EQ(Parse(ReplyBytes({{0x20, {10, 0}}, {0x21, {}}, {0x25, {0x50}}}), &record), 0);
    EXPECT_STREQ(record.ipAddress, "");
    EXPECT_STREQ(record.subnetMask, "");
    EXPECT_EQ(record.httpPort, 0);
    // A negative length must be refused while it is still signed: as an unsigned size it would
    // look huge.
    EXPECT_EQ(PCC_ParseReply(ReplyBytes(With({})).data(), -70014, &record, nullptr, 0), 1);
}

}  // namespace
