/*
 * Exercises the SONY discovery request, the splitting of items into key and value, and the reply
 * parser. A reply is 02, items each closed by FF, then 03; the Reply helper frames strings that
 * way and passes them to SONY_ParseReply. The parser returns 0 with a filled record, or 1 with a
 * SonyReject reason, and looks for duplicates in the table and count its caller passes. kFullItems
 * and ExpectFullRecord hold one device's items and the record they must give.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/Search/HexDigit.h"
#include "discovery/Search/SonyReply.h"

namespace {

// The request is framed like a reply: 02, the 11 characters of ENQ:network, FF and 03 make 14
// bytes.
TEST(SonyRequestTest, FourteenBytes) {
    std::uint8_t buffer[20];
    std::memset(buffer, 0xAA, sizeof buffer);
    std::uint32_t length = 0;
    EXPECT_EQ(SONY_BuildRequest(buffer, &length), 0);
    ASSERT_EQ(length, 14u);
    const std::uint8_t expected[14] = {0x02, 'E', 'N', 'Q', ':', 'n',  'e',
                                       't',  'w', 'o', 'r', 'k', 0xFF, 0x03};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    // The builder writes nothing past its 14 bytes, so the rest of the buffer keeps its old
    // content.
    EXPECT_EQ(buffer[14], 0xAA);
}

// Several refused characters sit right at the edges of the accepted ranges: / and : around the
// digits, g and G after the letters. A result of -1 cannot be mistaken for a digit, since those
// run from 0 to 15.
TEST(HexDigitValueTest, DigitsAndLettersOfEitherCase) {
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},   {'a', 10}, {'f', 15},
                                          {'A', 10}, {'F', 15},  {'g', -1}, {'G', -1},
                                          {':', -1}, {'\0', -1}, {' ', -1}, {'/', -1}};
    for (auto [c, value] : cases) EXPECT_EQ(HexDigitValue(c), value) << int(c);
}

// The result counts the parts found: 2 for key and value, 1 for a key alone, 0 for no key. The
// first colon splits, so A B:c:d has the value c:d, and a MAC written with colons survives as a
// value.
TEST(SonyItemTest, SplitsAsKeyColonValue) {
    struct Case {
        const char* item;
        int parts;
        const char* key;
        const char* value;
    } cases[] = {
        {"MAC:08-00-46-01-02-03", 2, "MAC", "08-00-46-01-02-03"},
        {"MODEL:  SNC-CS10 rev2", 2, "MODEL", "SNC-CS10"},  // white space skipped, then cut
        {"WEBPORT:", 1, "WEBPORT", ""},
        {"NOCOLON", 1, "NOCOLON", ""},
        {":value", 0, "", ""},
        {"", 0, "", ""},
        {"A B:c:d", 2, "A B", "c:d"},
    };
    for (const auto& c : cases) {
        // Not initialised, so the checks below need both buffers to be terminated even when a part
        // is missing.
        char key[kSonyKeySize];
        char value[kSonyValueSize];
        EXPECT_EQ(SONY_ParseItem(c.item, key, value), c.parts) << c.item;
        EXPECT_STREQ(key, c.key) << c.item;
        EXPECT_STREQ(value, c.value) << c.item;
    }
}

TEST(SonyItemTest, LongKeyAndValueStayInTheirBuffers) {
    char key[kSonyKeySize];
    char value[kSonyValueSize];
    // The 80 characters are cut to 49 plus the terminating NUL, and the result is still 2.
    const std::string longValue = "MODEL:" + std::string(80, 'x');
    EXPECT_EQ(SONY_ParseItem(longValue.c_str(), key, value), 2);
    EXPECT_EQ(std::strlen(value), 49u);
    // A key past 49 characters has no ":" where the key ends: no value.
    const std::string longKey = std::string(60, 'K') + ":v";
    EXPECT_EQ(SONY_ParseItem(longKey.c_str(), key, value), 1);
    EXPECT_EQ(std::strlen(key), 49u);
    EXPECT_STREQ(value, "");
}

// A received datagram: 02, each item followed by FF, then 03 (unless left out), in a cleared
// 1500-byte buffer.
struct Reply {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1500, 0);
    ssize_t length = 0;
    // Items and framing together have to fit in the 1500 bytes. An empty string adds a lone FF,
    // which is an empty item.
    explicit Reply(const std::vector<std::string>& items, bool endOfText = true) {
        buffer[length++] = 0x02;
        for (const auto& item : items) {
            std::memcpy(&buffer[length], item.data(), item.size());
            length += static_cast<ssize_t>(item.size());
            buffer[length++] = 0xFF;
        }
        if (endOfText) buffer[length++] = 0x03;
    }
    int Parse(DeviceRecord* record, const DeviceRecord* table = nullptr, std::uint16_t count = 0,
              SonyReject* reason = nullptr) const {
        return SONY_ParseReply(buffer.data(), length, record, table, count, reason);
    }
};

// The MAC mixes ab and CD, so both letter cases have to be read to reach 0xAB and 0xCD.
const std::vector<std::string> kFullItems = {"MAC:08-00-46-ab-CD-01", "MODEL:SNC-CS10",
                                             "IPADR:10.0.0.12", "MASK:255.255.255.0",
                                             "WEBPORT:8080"};

// Manufacturer and device type are set by the parser, as no item carries them.
void ExpectFullRecord(const DeviceRecord& r) {
    const std::uint8_t mac[6] = {0x08, 0x00, 0x46, 0xAB, 0xCD, 0x01};
    EXPECT_EQ(std::memcmp(r.macAddress, mac, 6), 0);
    EXPECT_STREQ(r.model, "SNC-CS10");
    EXPECT_STREQ(r.ipAddress, "10.0.0.12");
    EXPECT_STREQ(r.subnetMask, "255.255.255.0");
    EXPECT_EQ(r.httpPort, 8080);
    EXPECT_STREQ(r.manufacturer, "SONY");
    EXPECT_EQ(r.deviceType, DEVICE_TYPE_CAMERA);
    EXPECT_STREQ(r.deviceName, "");
}

TEST(SonyParseTest, ItemsInAnyOrderGiveTheFullRecord) {
    std::vector<std::string> items = kFullItems;
    // next_permutation stops after the highest order, so starting from the sorted one visits all
    // 5! = 120 orders.
    std::sort(items.begin(), items.end());
    do {
        DeviceRecord record{};
        // Starts as a reason that does not apply, so kNone afterwards proves that success writes
        // it too.
        SonyReject reason = SonyReject::kDuplicate;
        ASSERT_EQ(Reply(items).Parse(&record, nullptr, 0, &reason), 0);
        EXPECT_EQ(reason, SonyReject::kNone);
        ExpectFullRecord(record);
    } while (std::next_permutation(items.begin(), items.end()));
}

// A key matches when it begins with a known name: MACADDR counts as MAC and MASKBITS as MASK.
// SERIAL matches none and is passed over.
TEST(SonyParseTest, KeysAreTestedByTheirFirstCharacters) {
    DeviceRecord record{};
    ASSERT_EQ(Reply({"MACADDR:08:00:46:AB:cd:01", "MODELNAME:SNC-CS10", "IPADR:10.0.0.12",
                     "MASKBITS:255.255.255.0", "WEBPORT:8080", "SERIAL:1234"})
                  .Parse(&record),
              0);
    ExpectFullRecord(record);
}

// With a repeated key the last value stands, so OLD and port 1 are replaced. Neither the item
// without a key nor the empty one ends the walk or refuses the reply.
TEST(SonyParseTest, LaterItemReplacesEarlierAndOtherKeysAreIgnored) {
    DeviceRecord record{};
    ASSERT_EQ(Reply({"MODEL:OLD", "MAC:08-00-46-ab-cd-01", "FOO:bar", ":odd", "", "MODEL:SNC-CS10",
                     "IPADR:10.0.0.12", "MASK:255.255.255.0", "WEBPORT:1", "WEBPORT:8080"})
                  .Parse(&record),
              0);
    ExpectFullRecord(record);
}

// Six hex pairs are read with -, : or . between them. What follows the sixth pair, such as -ff or
// a blank, changes nothing.
TEST(SonyParseTest, MacFormsGiveTheSameBytes) {
    const std::uint8_t mac[6] = {0x08, 0x00, 0x46, 0xAB, 0xCD, 0x01};
    for (const char* text : {"08-00-46-ab-cd-01", "08:00:46:AB:CD:01", "08-00-46-AB-CD-01",
                             "08:00:46:ab:cd:01", "08.00.46.Ab.cD.01 ", "08-00-46-ab-cd-01-ff"}) {
        DeviceRecord record{};
        ASSERT_EQ(Reply({std::string("MAC:") + text, "IPADR:10.0.0.1"}).Parse(&record), 0) << text;
        EXPECT_EQ(std::memcmp(record.macAddress, mac, 6), 0) << text;
    }
}

// Too few pairs, a character that is not hex, or missing separators make the item count as absent,
// so the reply fails with kNoMac although its other items are good.
TEST(SonyParseTest, MacWithoutSixHexPairsIsNoMacItem) {
    for (const char* item :
         {"MAC:", "MAC", "MAC:08-00-46", "MAC:08-00-46-ab-cd-0", "MAC:08-00-46-ab-cd-0g",
          "MAC:x8-00-46-ab-cd-01", "MAC:080046abcd01"}) {
        DeviceRecord record;
        // The pattern makes the zero check below meaningful: a refusal has to clear the whole
        // record, not just leave it alone.
        std::memset(&record, 0x5A, sizeof record);
        SonyReject reason = SonyReject::kNone;
        EXPECT_EQ(
            Reply({item, "IPADR:10.0.0.1", "MODEL:SNC-CS10"}).Parse(&record, nullptr, 0, &reason),
            1)
            << item;
        EXPECT_EQ(reason, SonyReject::kNoMac) << item;
        const DeviceRecord zero{};
        EXPECT_EQ(std::memcmp(&record, &zero, sizeof zero), 0) << item;
    }
    // A broken MAC item next to a good one leaves the good one's bytes.
    DeviceRecord record{};
    ASSERT_EQ(Reply({"MAC:08-00-46-ab-cd-01", "MAC:zz", "IPADR:10.0.0.1"}).Parse(&record), 0);
    EXPECT_EQ(record.macAddress[5], 0x01);
}

// No port value refuses the reply. Numbers are reduced to 16 bits: 70000 - 65536 = 4464, 65536
// gives 0 and -1 gives 65535. Leading blanks and a plus sign are accepted, reading stops at the x
// of 80x, and text without a number gives 0.
TEST(SonyParseTest, WebPortValues) {
    const std::pair<const char*, std::uint16_t> cases[] = {{"WEBPORT:8080", 8080},
                                                           {"WEBPORT:", 0},
                                                           {"WEBPORT", 0},
                                                           {"WEBPORT:abc", 0},
                                                           {"WEBPORT:  81", 81},
                                                           {"WEBPORT:+82", 82},
                                                           {"WEBPORT:65536", 0},
                                                           {"WEBPORT:70000", 4464},
                                                           {"WEBPORT:-1", 65535},
                                                           {"WEBPORT:80x", 80},
                                                           {"WEBPORT:99999999999999999999", 65535}};
    for (auto [item, port] : cases) {
        DeviceRecord record{};
        ASSERT_EQ(Reply({"MAC:08-00-46-ab-cd-01", item}).Parse(&record), 0) << item;
        EXPECT_EQ(record.httpPort, port) << item;
    }
}

// The longest dotted IPv4 address has 15 characters, four groups of three digits and three dots. A
// longer text refuses the reply instead of being cut, since 192.168.100.1000 cut to 15 would read
// as the different address 192.168.100.100.
TEST(SonyParseTest, AddressesPastFifteenCharactersRejectTheReply) {
    struct Case {
        const char* item;
        int result;
    } cases[] = {
        {"IPADR:192.168.100.100", 0},
        {"IPADR:192.168.100.1000", 1},
        {"MASK:255.255.255.255", 0},
        {"MASK:255.255.255.2550", 1},
        {"IPADR:"
         "0123456789012345678901234567890123456789",
         1},
    };
    for (const auto& c : cases) {
        DeviceRecord record{};
        SonyReject reason = SonyReject::kNone;
        EXPECT_EQ(Reply({"MAC:08-00-46-ab-cd-01", c.item}).Parse(&record, nullptr, 0, &reason),
                  c.result)
            << c.item;
        if (c.result == 1) {
            EXPECT_EQ(reason, SonyReject::kLongAddress) << c.item;
        }
        // Checked after refusals as well: both texts must still end inside their fields.
        EXPECT_LT(strnlen(record.ipAddress, sizeof record.ipAddress), sizeof record.ipAddress);
        EXPECT_LT(strnlen(record.subnetMask, sizeof record.subnetMask), sizeof record.subnetMask);
    }
    // The last value counts: a long address followed by a good one is stored.
    DeviceRecord record{};
    // So the length may be judged only once all items are read, not when the long one is met.
    EXPECT_EQ(
        Reply({"MAC:08-00-46-ab-cd-01", "IPADR:192.168.100.1000", "IPADR:10.0.0.1"}).Parse(&record),
        0);
    EXPECT_STREQ(record.ipAddress, "10.0.0.1");
}

// Of the 200 characters 49 are kept, the limit of an item value. A long model is shortened, where
// a long address refuses the reply.
TEST(SonyParseTest, LongItemAndModelStayInTheirFields) {
    DeviceRecord record{};
    const std::string model = "MODEL:" + std::string(200, 'M');
    ASSERT_EQ(Reply({"MAC:08-00-46-ab-cd-01", model}).Parse(&record), 0);
    EXPECT_EQ(std::string(record.model), std::string(49, 'M'));
}

TEST(SonyParseTest, AddressPrefixIsAnotherDeviceAndTheSameAddressIsRejected) {
    DeviceRecord table[3] = {};
    ASSERT_EQ(Reply({"MAC:08-00-46-00-00-12", "IPADR:10.0.0.12"}).Parse(&table[0], table, 0), 0);
    ASSERT_EQ(Reply({"MAC:08-00-46-00-00-01", "IPADR:10.0.0.1"}).Parse(&table[1], table, 1), 0);
    EXPECT_STREQ(table[0].ipAddress, "10.0.0.12");
    EXPECT_STREQ(table[1].ipAddress, "10.0.0.1");
    SonyReject reason = SonyReject::kNone;
    // The record to fill is the slot behind the two counted ones, so it is not compared with
    // itself, and after the refusal it is zero and free for the next reply.
    EXPECT_EQ(
        Reply({"MAC:08-00-46-00-00-99", "IPADR:10.0.0.12"}).Parse(&table[2], table, 2, &reason), 1);
    EXPECT_EQ(reason, SonyReject::kDuplicate);
    const DeviceRecord zero{};
    EXPECT_EQ(std::memcmp(&table[2], &zero, sizeof zero), 0);
}

// The first matching check decides the reason: start byte, then the closing 03, then the MAC. So
// 02 alone reports kEndOfUnit rather than kNoMac, and a missing 03 refuses a reply whose MAC was
// complete.
TEST(SonyParseTest, BrokenFramesAreRejectedWithTheirReason) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        ssize_t length;
        SonyReject reason;
    };
    // Copies just the used length, without the zeros that fill the rest of the 1500-byte buffer.
    auto bytes = [](const Reply& r) {
        return std::vector<std::uint8_t>(r.buffer.begin(), r.buffer.begin() + r.length);
    };
    const Reply noEnd({"MAC:08-00-46-ab-cd-01", "IPADR:10.0.0.1"}, false);
    std::vector<std::uint8_t> cutInItem = bytes(Reply({"MAC:08-00-46-ab-cd-01"}, false));
    cutInItem.insert(cutInItem.end(), {'I', 'P', 'A'});
    std::vector<std::uint8_t> otherStart = bytes(Reply({"MAC:08-00-46-ab-cd-01"}));
    otherStart[0] = 0x01;
    // The request is framed correctly and so gets as far as the MAC check, which keeps an echo of
    // it from becoming a device. The empty case has 02 in its buffer but length 0, so the length
    // has to be tested before the first byte.
    const Case cases[] = {
        {"no 03 after the last item", bytes(noEnd), noEnd.length, SonyReject::kEndOfUnit},
        {"cut inside an item", cutInItem, static_cast<ssize_t>(cutInItem.size()),
         SonyReject::kEndOfUnit},
        {"02 alone", {0x02}, 1, SonyReject::kEndOfUnit},
        {"first byte 01", otherStart, static_cast<ssize_t>(otherStart.size()),
         SonyReject::kStartOfText},
        {"our own request",
         {0x02, 'E', 'N', 'Q', ':', 'n', 'e', 't', 'w', 'o', 'r', 'k', 0xFF, 0x03},
         14,
         SonyReject::kNoMac},
        {"02 03 only", {0x02, 0x03}, 2, SonyReject::kNoMac},
        {"empty", {0x02}, 0, SonyReject::kStartOfText},
        {"failed read", {0x02, 0x03}, -70014, SonyReject::kStartOfText},
    };
    for (const auto& c : cases) {
        // The datagram in a buffer of its own size, so that a read past it is caught.
        std::vector<std::uint8_t> datagram = c.datagram;
        DeviceRecord record{};
        SonyReject reason = SonyReject::kNone;
        EXPECT_EQ(SONY_ParseReply(datagram.data(), c.length, &record, nullptr, 0, &reason), 1)
            << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(SonyParseTest, FullDatagramEndingInEndOfItemStaysInsideIt) {
    // 1500 bytes: 02, items, and FF as the very last byte; the next item would start at 1500.
    std::vector<std::uint8_t> datagram(1500, 'A');
    datagram[0] = 0x02;
    // The item takes 4 + 17 = 21 characters at offsets 1 to 21, so its FF belongs at 22.
    std::memcpy(&datagram[1], "MAC:08-00-46-ab-cd-01", 21);
    datagram[22] = 0xFF;
    // Closes an item at 100, 200 and so on up to 1400, so the walk arrives at the last FF item by
    // item. The runs of A carry no known key.
    for (std::size_t i = 100; i < 1500; i += 100) datagram[i] = 0xFF;
    datagram[1499] = 0xFF;
    DeviceRecord record{};
    SonyReject reason = SonyReject::kNone;
    EXPECT_EQ(SONY_ParseReply(datagram.data(), 1500, &record, nullptr, 0, &reason), 1);
    EXPECT_EQ(reason, SonyReject::kEndOfUnit);
}

}  // namespace
