/*
 * Checks the two SSDP search requests, the reading of the location header from an answer, and two
 * helpers for pushed data: one finds where the HTTP header ends, the other looks a record up in a
 * table. The request builders return the byte count, or 0 when the buffer is too small. The text
 * parsers take an explicit length and return -1 when they find nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "discovery/Search/SsdpMessage.h"

namespace {

TEST(SsdpRequestTest, FirstRequestBytes) {
    char buffer[200];
    std::memset(buffer, 'x', sizeof buffer);
    // The 97 bytes include the empty line that ends the request but no terminating NUL.
    ASSERT_EQ(SSDP_FormatFirstRequest(buffer, sizeof buffer), 97u);
    EXPECT_EQ(std::string(buffer, 97),
              "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:upnp:rootdevice\r\n"
              "Man:\"ssdp:discover\"\r\nMX:3\r\n\r\n");
    EXPECT_EQ(SSDP_FormatFirstRequest(buffer, 96), 0u);
}

TEST(SsdpRequestTest, SecondRequestNamesThePushedPort) {
    // The length stays 109 because these ports all have four digits: 97 + 12 for the Port line
    // with its CR LF.
    for (std::uint16_t port : {4096, 6000, 8191}) {
        char buffer[200];
        ASSERT_EQ(SSDP_FormatSecondRequest(buffer, sizeof buffer, port), 109u) << port;
        EXPECT_EQ(std::string(buffer, 109),
                  "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:upnp:rootdevice\r\n"
                  "Man:\"ssdp:discover\"\r\nMX:3\r\nPort: " +
                      std::to_string(port) + "\r\n\r\n");
    }
    char small[108];
    EXPECT_EQ(SSDP_FormatSecondRequest(small, sizeof small, 4096), 0u);
}

// The header name counts at the start of a line after the first one, spelled LOCATION or Location.
// Blanks after the colon are kept, so a URL can begin with a space. A failure empties url, but an
// empty url can also come with 0, when the header has no value.
TEST(SsdpLocationTest, HeaderLinesAndSpellings) {
    const std::string head = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n";
    // The address part has 19 characters, so 108 more make 127; the q added in a case below makes
    // 128.
    const std::string long127 = "http://10.0.0.5:80/" + std::string(127 - 19, 'p');
    struct Case {
        std::string datagram;
        int result;
        std::string url;
    };
    const Case cases[] = {
        {head + "LOCATION: http://10.0.0.5:80/d.xml\r\nST: upnp:rootdevice\r\n\r\n", 0,
         " http://10.0.0.5:80/d.xml"},
        {head + "Location:http://10.0.0.5/d.xml\r\n\r\n", 0, "http://10.0.0.5/d.xml"},
        // the upper-case spelling wins wherever it stands
        {head + "Location: http://b/\r\nLOCATION: http://a/\r\n\r\n", 0, " http://a/"},
        // other spellings and names that only contain the header name
        {head + "location: http://a/\r\n\r\n", -1, ""},
        {head + "LOCATION : http://a/\r\n\r\n", -1, ""},
        {head + "X-LOCATION: http://evil/\r\nLocation: http://good/\r\n\r\n", 0, " http://good/"},
        {head + "SERVER: os LOCATION: http://evil/\r\n\r\n", -1, ""},
        {head + "X-Location: http://evil/\r\n\r\n", -1, ""},
        {"LOCATION: http://start-line/\r\n\r\n", -1, ""},
        // values: blanks kept, CR-only and LF-only line ends, empty, at the end of the datagram
        {head + "LOCATION:   http://a/ b  \r\n", 0, "   http://a/ b  "},
        {"HTTP/1.1 200 OK\rLOCATION: http://cr/\rST: x\r\r", 0, " http://cr/"},
        {"HTTP/1.1 200 OK\nLOCATION: http://lf/\nST: x\n\n", 0, " http://lf/"},
        {head + "LOCATION:\r\n\r\n", 0, ""},
        {head + "LOCATION: http://end/", 0, " http://end/"},
        // 127 characters fit; a longer value is dropped, not cut
        {head + "LOCATION:" + long127 + "\r\n", 0, long127},
        {head + "LOCATION:" + long127 + "q\r\n", -1, ""},
        {head + "\r\n", -1, ""},
    };
    for (const Case& c : cases) {
        char url[kSsdpUrlSize];
        std::memset(url, 'x', sizeof url);
        EXPECT_EQ(SSDP_ParseLocation(c.datagram.data(), c.datagram.size(), url), c.result)
            << c.datagram;
        EXPECT_EQ(std::string(url), c.url) << c.datagram;
    }
}

TEST(SsdpLocationTest, ReadsOnlyTheGivenLengthAndStopsAtNul) {
    const std::string datagram = "HTTP/1.1 200 OK\r\nLOCATION: http://a/\r\n";
    char url[kSsdpUrlSize];
    // The length ends the text inside the header name.
    EXPECT_EQ(SSDP_ParseLocation(datagram.data(), 22, url), -1);
    // Dropping 4 bytes takes away a/ and the CR LF, so the value ends where the length does.
    EXPECT_EQ(SSDP_ParseLocation(datagram.data(), datagram.size() - 4, url), 0);
    EXPECT_STREQ(url, " http://");
    // The count of 18 keeps the NUL in the string, after the 17 bytes of the first line; without
    // it the text would end there.
    const std::string withNul = std::string("HTTP/1.1 200 OK\r\n\0", 18) + "LOCATION: http://a/\r\n";
    EXPECT_EQ(SSDP_ParseLocation(withNul.data(), withNul.size(), url), -1);
}

TEST(SsdpPushedTest, HeaderEndAndIdenticalRecords) {
    const std::string pushed = "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n<root/>";
    // The result is the offset of the first body byte, here 25.
    EXPECT_EQ(SSDP_FindHeaderEnd(pushed.data(), pushed.size()), static_cast<long>(pushed.find('<')));
    EXPECT_EQ(SSDP_FindHeaderEnd(pushed.data(), 20), -1);
    // Bare line feeds do not end the header here, although SSDP_ParseLocation accepts them as line
    // ends.
    EXPECT_EQ(SSDP_FindHeaderEnd("HTTP/1.1 200 OK\n\n<root/>", 24), -1);

    DeviceRecord table[2];
    std::memset(table, 0, sizeof table);
    std::strcpy(table[0].ipAddress, "10.0.0.1");
    std::strcpy(table[1].ipAddress, "10.0.0.2");
    DeviceRecord record = table[1];
    // 0 means found. With a count of 1 the equal second entry is no longer looked at.
    EXPECT_EQ(SSDP_FindPushed(table, 2, &record), 0);
    EXPECT_EQ(SSDP_FindPushed(table, 1, &record), 1);
    // The address still matches, so the result of 1 shows that the port is compared too.
    record.httpPort = 81;
    EXPECT_EQ(SSDP_FindPushed(table, 2, &record), 1);
}

}  // namespace
