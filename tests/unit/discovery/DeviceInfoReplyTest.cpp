/*
 * Checks the text handling between a device's description URL and the finished DeviceRecord:
 * splitting the URL, writing the GET request, accepting the reply and mapping the XML. Each stage
 * runs alone on strings in memory, with no socket or engine, so the tests are independent of each
 * other. Most walk a local table and attach the input to each check, so that a failure shows which
 * row broke. The mapping tests build their XML with Description and pass it through Map, which
 * starts from a zeroed record; an empty or zero field therefore means that nothing was found for
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "discovery/Search/DeviceInfoReply.h"

namespace {

TEST(DeviceUrlTest, Forms) {
    // Exactly 127 characters, the longest path accepted. The row that appends one more character
    // expects a refusal, not a shortened path.
    const std::string path127 = "/" + std::string(126, 'p');
    struct Case {
        std::string url;
        int result;
        const char* host;
        std::uint16_t port;
        std::string path;
    };
    // Refused rows expect an empty host, port 0 and an empty path, so the parser must reset its
    // outputs on failure. Of the large ports, 4294967376 is 2^32 + 80 and would pass as port 80 if
    // it were cut to 16 bits. In the row with a doubled scheme, the text after the first one reads
    // as host "http" with no digits behind its colon.
    const Case cases[] = {
        {" http://10.0.0.5:49152/desc.xml", 0, "10.0.0.5", 49152, "/desc.xml"},
        {"http://camera.local:80/d", 0, "camera.local", 80, "/d"},
        {"http://10.0.0.5:8080", 0, "10.0.0.5", 8080, "/"},
        {"http://h:65535/x", 0, "h", 65535, "/x"},
        {"http://123456789012345:1/x", 0, "123456789012345", 1, "/x"},
        {"http://h:1" + path127, 0, "h", 1, path127},
        // the path ends at a blank or a control byte
        {"http://h:80/a b", 0, "h", 80, "/a"},
        {"http://h:80/a\x01" "b", 0, "h", 80, "/a"},
        {"http://h:80/a\tb", 0, "h", 80, "/a"},
        // the first "http://" counts
        {"http://a:81/x http://b:82/y", 0, "a", 81, "/x"},
        {"x http://http://h:1/p", -1, "", 0, ""},
        // no port, port 0, ports beyond 16 bits (never their low bits), signs
        {"http://10.0.0.5/desc.xml", -1, "", 0, ""},
        {"http://10.0.0.5:/desc.xml", -1, "", 0, ""},
        {"http://10.0.0.5:0/desc.xml", -1, "", 0, ""},
        {"http://10.0.0.5:65536/desc.xml", -1, "", 0, ""},
        {"http://10.0.0.5:4294967376/desc.xml", -1, "", 0, ""},
        {"http://10.0.0.5:-80/desc.xml", -1, "", 0, ""},
        {"http://10.0.0.5:+80/desc.xml", -1, "", 0, ""},
        // limits: host over 15, path over 127, empty host
        {"http://1234567890123456:1/x", -1, "", 0, ""},
        {"http://h:1" + path127 + "q", -1, "", 0, ""},
        {"http://:80/x", -1, "", 0, ""},
        // no scheme
        {"HTTP://h:80/x", -1, "", 0, ""},
        {"/desc.xml", -1, "", 0, ""},
        {"", -1, "", 0, ""},
    };
    for (const Case& c : cases) {
        char host[kDeviceHostSize];
        char path[kDevicePathSize];
        // Starts at a value that no row expects, so a parse that leaves the port unwritten shows
        // up.
        std::uint16_t port = 7;
        EXPECT_EQ(Device_ParseHttpUrl(c.url.c_str(), host, &port, path), c.result) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(std::string(path), c.path) << c.url;
    }
}

TEST(DeviceRequestTest, GetWithHostAndClose) {
    char buffer[kDeviceRequestSize];
    const std::size_t length =
        Device_FormatRequest(buffer, sizeof buffer, "/desc.xml", "10.61.1.7", 49152);
    // The string is built from the returned length, so the check also proves that the length
    // covers the whole request and no terminator.
    EXPECT_EQ(std::string(buffer, length),
              "GET /desc.xml HTTP/1.1\r\nHost: 10.61.1.7:49152\r\nConnection: close\r\n\r\n");
    // The longest path and address fit the request buffer.
    const std::string path = "/" + std::string(126, 'p');
    // This request comes to 192 characters: 127 of path, 15 of address, 5 of port and 45 of fixed
    // text. Anyone who adds a header line must see that kDeviceRequestSize still holds it.
    EXPECT_GT(Device_FormatRequest(buffer, sizeof buffer, path.c_str(), "255.255.255.255", 65535),
              0u);
    // A buffer that is too small gives 0 and not a truncated length, so a caller can tell that
    // there is nothing to send.
    EXPECT_EQ(Device_FormatRequest(buffer, 20, "/desc.xml", "10.61.1.7", 80), 0u);
}

TEST(DeviceReplyTest, Acceptance) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";
    // Fills a valid reply up to an exact total size, header included. The total must not be less
    // than ok.size(), or the subtraction wraps around.
    auto padded = [&](std::size_t total) { return ok + std::string(total - ok.size(), 'b'); };
    struct Case {
        std::string reply;
        DeviceReplyCheck check;
        std::size_t body;
    };
    // body is the offset just behind the first blank line: "HTTP/1.0 200 OK" has 15 characters and
    // the four line-end bytes make 19, while later blank lines belong to the body. The limit of
    // 1600 counts header and body together. A missing header end is reported as such even for
    // empty input, and bare line feeds do not count as one.
    const Case cases[] = {
        {ok + "<root/>", DEVICE_REPLY_OK, ok.size()},
        {ok, DEVICE_REPLY_OK, ok.size()},
        {"HTTP/1.0 200 OK\r\n\r\n\r\n\r\nx", DEVICE_REPLY_OK, 19},
        {padded(1600), DEVICE_REPLY_OK, ok.size()},
        {padded(1601), DEVICE_REPLY_TOO_LONG, 0},
        {"HTTP/1.1 404 Not Found\r\n\r\n", DEVICE_REPLY_NOT_OK, 0},
        {"HTTP/1.1 2000\r\n\r\n", DEVICE_REPLY_OK, 17},
        {"HTTP/1.1 200 OK\r\n\r", DEVICE_REPLY_NO_HEADER_END, 0},
        {"HTTP/1.1 200 OK\n\n<root/>", DEVICE_REPLY_NO_HEADER_END, 0},
        {"\r\n\r\n", DEVICE_REPLY_NOT_OK, 0},
        {"", DEVICE_REPLY_NO_HEADER_END, 0},
    };
    for (const Case& c : cases) {
        std::size_t body = 0;
        EXPECT_EQ(Device_CheckReply(c.reply.data(), c.reply.size(), &body), c.check) << c.reply;
        EXPECT_EQ(body, c.body) << c.reply;
    }
}

// There is no result code here: the address and the port are judged separately. A host that is not
// a dotted IPv4 address leaves the address empty but keeps its port, as nvr.local:81 shows, and a
// missing or unusable port becomes 80. Unlike Device_ParseHttpUrl, this parser does not skip a
// leading blank.
TEST(DevicePresentationUrlTest, Forms) {
    struct Case {
        const char* url;
        const char* ip;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"http://10.0.0.5:8080/", "10.0.0.5", 8080},
        {"http://10.0.0.5:81", "10.0.0.5", 81},
        {"http://10.0.0.5/", "10.0.0.5", 80},
        {"http://10.0.0.5/index.html", "10.0.0.5", 80},
        {"http://10.0.0.5", "10.0.0.5", 80},
        {"http://10.0.0.5:0/", "10.0.0.5", 80},
        {"http://10.0.0.5:70000/", "10.0.0.5", 80},
        {"http://10.0.0.5:x/", "10.0.0.5", 80},
        {"http://nvr.local:81/", "", 81},
        {"http://255.255.255.2555/", "", 80},
        {"http://1.2.3/", "", 80},
        {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:82/", "", 82},
        {"/index.html", "", 80},
        {" http://10.0.0.5/", "", 80},
        {"", "", 80},
    };
    for (const Case& c : cases) {
        char ip[16];
        // Filled with a character that no expected address contains, so an empty result must
        // really have been written. The port starts at 0 for the same reason, since the default is
        // 80.
        std::memset(ip, 'x', sizeof ip);
        std::uint16_t port = 0;
        Device_ParsePresentationUrl(c.url, ip, &port);
        EXPECT_STREQ(ip, c.ip) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

// first is the index of the first digit. From there six pairs are read three characters apart, and
// the character between them may be anything: colon, hyphen and dot all pass. "0:1a:..." fails
// because its first pair would be "0:".
TEST(DeviceMacTest, TwelveHexDigitsOrNothing) {
    struct Case {
        const char* text;
        std::size_t first;
        bool read;
        std::uint8_t mac[6];
    };
    // The last row starts at index 4 of a three-character text, beyond its terminator, so the
    // length has to be checked before any digit is read.
    const Case cases[] = {
        {"00:1a:2B:3c:4D:5e", 0, true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"00-1A-2B-3C-4D-5E-trailing", 0, true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"MAC 01.02.03.04.05.06", 4, true, {1, 2, 3, 4, 5, 6}},
        {"00:1a:2b:3c:4d:5", 0, false, {}},
        {"00:1a:2b:3c:4d:5g", 0, false, {}},
        {"0:1a:2b:3c:4d:5e", 0, false, {}},
        {"", 0, false, {}},
        {"MAC", 4, false, {}},
    };
    for (const Case& c : cases) {
        std::uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(Device_ReadMacDigits(c.text, c.first, mac), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(std::memcmp(mac, c.mac, 6), 0) << c.text;
        } else {
            // A refusal must leave no partial result: in the row ending in 5g, five good pairs
            // come before the bad one and still none may be stored. MacRules relies on this when a
            // bad text has to keep an earlier MAC.
            const std::uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
            EXPECT_EQ(std::memcmp(mac, untouched, 6), 0) << c.text;
        }
    }
}

// A device description with the given device elements (name, value pairs) and extra text.
std::string Description(std::initializer_list<std::pair<const char*, std::string>> elements,
                        const std::string& extra = "") {
    std::string text = "<?xml version=\"1.0\"?>\r\n<root>\r\n<device>\r\n";
    // Values go in without escaping, so they must not contain markup characters. The extra text
    // follows the elements but stays inside the device element.
    for (const auto& [name, value] : elements) {
        text += std::string("<") + name + ">" + value + "</" + name + ">\r\n";
    }
    return text + extra + "</device>\r\n</root>\r\n";
}

// The marker of a recorder is a serviceId of exactly two blanks followed by a carriage return and
// a line feed. Classification shows that one blank, a lone line feed or another case of the name
// does not count.
const std::string kNvrService =
    "<serviceList><service><serviceId>  </serviceId>\r\n</service></serviceList>\r\n";

struct Mapped {
    int result;
    DeviceRecord record;
};

// Runs the mapper on a cleared record. The mask restricts the accepted types and 0 accepts all of
// them. The standard output is captured around the call, and each capture must be closed before
// the next one starts.
Mapped Map(const std::string& text, DeviceTypeMask mask) {
    Mapped m{};
    std::memset(&m.record, 0, sizeof m.record);
    testing::internal::CaptureStdout();  // "X Not Found" for every missing element
    m.result = Device_MapDescription(text.data(), text.size(), &m.record, mask);
    testing::internal::GetCapturedStdout();
    return m;
}

// modelName wins over modelNumber because it carries the expected prefix, which is cut off up to
// and including the underscore. Address and port come from the presentation URL, and the serial
// number gives the MAC because the service marker makes this an NVR.
TEST(DeviceMapTest, NvrWithEveryField) {
    const std::string text = Description({{"manufacturer", "Orvane"},
                                          {"friendlyName", "Yard NVR"},
                                          {"modelName", "Orvane_N16-4K"},
                                          {"modelNumber", "ignored"},
                                          {"serialNumber", "00:1a:2b:3c:4d:5e"},
                                          {"presentationURL", "http://10.61.1.9:81/"}},
                                         kNvrService);
    const Mapped m = Map(text, DEVICE_TYPE_NVR);
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.record.deviceType, DEVICE_TYPE_NVR);
    EXPECT_STREQ(m.record.manufacturer, "Orvane");
    EXPECT_STREQ(m.record.model, "N16-4K");
    EXPECT_STREQ(m.record.deviceName, "Yard NVR");
    EXPECT_STREQ(m.record.ipAddress, "10.61.1.9");
    EXPECT_STREQ(m.record.subnetMask, "");
    EXPECT_EQ(m.record.httpPort, 81);
    const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    EXPECT_EQ(std::memcmp(m.record.macAddress, mac, 6), 0);
}

TEST(DeviceMapTest, Classification) {
    struct Case {
        std::string text;
        std::uint32_t type;
    };
    // The camera words are found inside longer words, as XCAM-2 shows, but only in certain
    // spellings: camcorder and cAmera stay unclassified. The manufacturer is not searched at all.
    const Case cases[] = {
        {Description({{"friendlyName", "IP Camera"}}), DEVICE_TYPE_CAMERA},
        {Description({{"modelName", "XCAM-2"}}), DEVICE_TYPE_CAMERA},
        {Description({{"modelDescription", "a camera"}}), DEVICE_TYPE_CAMERA},
        {Description({{"friendlyName", "Video server"}}), DEVICE_TYPE_CAMERA},
        {Description({{"modelDescription", "H.264 Encoder"}}), DEVICE_TYPE_CAMERA},
        // the encoder words count only in friendlyName and modelDescription; case is exact
        {Description({{"modelName", "Video"}}), 0},
        {Description({{"friendlyName", "camcorder"}, {"modelName", "cAmera"}}), 0},
        {Description({{"manufacturer", "CAMERA maker"}}), 0},
        {Description({{"friendlyName", "Media server"}}), 0},
        // the NVR marker decides over the camera words; it must be exact
        {Description({{"friendlyName", "Camera"}}, kNvrService), DEVICE_TYPE_NVR},
        {Description({}, "<serviceId>  </serviceId>\n"), 0},
        {Description({}, "<serviceId> </serviceId>\r\n"), 0},
        {Description({}, "<serviceid>  </serviceid>\r\n"), 0},
        // the marker is looked for in the raw text, also when it does not parse
        {"<root><device>" + kNvrService, DEVICE_TYPE_NVR},
    };
    for (const Case& c : cases) {
        // Mask 0 lets unclassified devices through as well, so the result is 0 even in the rows
        // that expect type 0.
        const Mapped m = Map(c.text, 0);
        EXPECT_EQ(m.result, 0) << c.text;
        EXPECT_EQ(m.record.deviceType, c.type) << c.text;
    }
}

TEST(DeviceMapTest, MaskRejectsWithoutTouchingTheRecord) {
    const std::string camera = Description({{"friendlyName", "Camera"}, {"manufacturer", "m"}});
    DeviceRecord record;
    // A pattern in each byte, padding included, lets the loop below find any write. The mapper
    // therefore has to settle the type before it stores the first field.
    std::memset(&record, 0xAB, sizeof record);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Device_MapDescription(camera.data(), camera.size(), &record, DEVICE_TYPE_NVR), 1);
    const std::string other = Description({{"friendlyName", "Media server"}});
    // With a mask set, a device of unknown type is refused just like one of the wrong type.
    EXPECT_EQ(Device_MapDescription(other.data(), other.size(), &record, DEVICE_TYPE_CAMERA), 1);
    testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < sizeof record; ++i) {
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&record)[i], 0xAB) << i;
    }
    // One common bit between mask and type is enough to be accepted.
    EXPECT_EQ(Map(camera, DEVICE_TYPE_CAMERA | DEVICE_TYPE_NVR).result, 0);
    EXPECT_EQ(Map(other, 0).result, 0);
}

TEST(DeviceMapTest, ModelRules) {
    struct Case {
        std::string text;
        const char* model;
    };
    // The number stands before the name here and after it in NvrWithEveryField, so the name wins
    // in either order. The prefix must match in case, otherwise the number is kept; a name that is
    // nothing but the prefix gives an empty model. The null model marks the row whose 100
    // characters are cut to 63.
    const Case cases[] = {
        {Description({{"modelNumber", "M-100"}, {"modelName", "Orvane_N8"}}), "N8"},
        {Description({{"modelNumber", "M-100"}, {"modelName", "orvane_N8"}}), "M-100"},
        {Description({{"modelName", "Orvane_"}}), ""},
        {Description({{"modelNumber", std::string(100, 'm')}}), nullptr},
    };
    for (const Case& c : cases) {
        const Mapped m = Map(c.text, 0);
        if (c.model != nullptr) {
            EXPECT_STREQ(m.record.model, c.model) << c.text;
        } else {
            EXPECT_EQ(std::string(m.record.model), std::string(63, 'm'));
        }
    }
}

TEST(DeviceMapTest, MacRules) {
    // The table keeps pointers to these arrays, so they have to be declared before it and live as
    // long.
    const std::uint8_t zero[6] = {};
    const std::uint8_t serialMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::uint8_t voemMac[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    struct Case {
        std::string text;
        const std::uint8_t* mac;
    };
    // The manufacturer VOEM is a second source and beats the serial number when both are readable.
    // Its digits start four characters after the start of "MAC", so a colon or a blank may follow
    // that word. Both words are matched in capitals only, and text behind VOEM, as in "VOEM Ltd",
    // does no harm.
    const Case cases[] = {
        // the serial number gives the MAC of NVRs only
        {Description({{"serialNumber", "00:11:22:33:44:55"}}, kNvrService), serialMac},
        {Description({{"serialNumber", "00:11:22:33:44:55"}, {"friendlyName", "Camera"}}), zero},
        // a serial that is short or not hex leaves the MAC zero (never bytes made from -1)
        {Description({{"serialNumber", "0011"}}, kNvrService), zero},
        {Description({{"serialNumber", "00:11:22:33:44:5Z"}}, kNvrService), zero},
        {Description({{"serialNumber", "SN-20240101-0001"}}, kNvrService), zero},
        // VOEM: the MAC from the model description, for any type
        {Description({{"manufacturer", "VOEM Ltd"}, {"modelDescription", "MAC:aa:bb:cc:dd:ee:ff"}}),
         voemMac},
        {Description({{"manufacturer", "VOEM"},
                      {"modelDescription", "MAC aa-bb-cc-dd-ee-ff"},
                      {"serialNumber", "00:11:22:33:44:55"}},
                     kNvrService),
         voemMac},
        // a VOEM text that is not hex keeps what the serial gave
        {Description({{"manufacturer", "VOEM"},
                      {"modelDescription", "MAC unknown"},
                      {"serialNumber", "00:11:22:33:44:55"}},
                     kNvrService),
         serialMac},
        {Description({{"manufacturer", "voem"}, {"modelDescription", "MAC aa:bb:cc:dd:ee:ff"}}),
         zero},
        {Description({{"manufacturer", "VOEM"}, {"modelDescription", "mac aa:bb:cc:dd:ee:ff"}}),
         zero},
    };
    for (const Case& c : cases) {
        const Mapped m = Map(c.text, 0);
        EXPECT_EQ(std::memcmp(m.record.macAddress, c.mac, 6), 0) << c.text;
    }
}

TEST(DeviceMapTest, FieldLimitsAndOtherCases) {
    // Element names match in any case, unlike the camera words. Overlong values are cut, not
    // refused: 80 characters become 63 and 200 become 127, which leaves room for the terminator.
    const std::string text = Description({{"MANUFACTURER", std::string(80, 'a')},
                                          {"FriendlyName", std::string(200, 'n')},
                                          {"PRESENTATIONURL", "http://10.0.0.77:8000/x"}},
                                         kNvrService);
    const Mapped m = Map(text, 0);
    EXPECT_EQ(std::string(m.record.manufacturer), std::string(63, 'a'));
    EXPECT_EQ(std::string(m.record.deviceName), std::string(127, 'n'));
    EXPECT_STREQ(m.record.ipAddress, "10.0.0.77");
    EXPECT_EQ(m.record.httpPort, 8000);

    // Not XML: every value stays empty, the port is 80.
    const Mapped bad = Map("garbage", 0);
    EXPECT_EQ(bad.result, 0);
    EXPECT_EQ(bad.record.deviceType, 0u);
    EXPECT_STREQ(bad.record.ipAddress, "");
    EXPECT_EQ(bad.record.httpPort, 80);
}

}  // namespace
