/*
 * Runs tables of accepted and rejected texts through the host, port and path checks, and compares
 * percent encoding with fixed results. The tests share no state, and a failed table row prints its
 * own text.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/video/stream_address.h"

namespace {

TEST(StreamAddress, Host) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.0.200", true}, {"cam-1.example", true}, {"CAM7", true},
        {"192.168.0.256", false}, {"1.2.3", false},       {"", false},
        {"a b", false},           {"a/b", false},         {"user@host", false},
        {"host:80", false},       {"-host", false},       {".host", false},
        {"[::1]", false},         {"h\r\nx", false},      {"%2f", false},
    };
    for (const auto& [host, ok] : cases) EXPECT_EQ(video::ValidHost(host), ok) << host;
}

TEST(StreamAddress, Port) {
    const std::pair<const char*, int> cases[] = {
        {"554", 554}, {" 554 ", 554}, {"1", 1}, {"65535", 65535}, {"0", 0},   {"65536", 0},
        {"", 0},      {" ", 0},       {"80a", 0}, {"-80", 0},     {"8 0", 0}, {"000080", 0},
    };
    for (const auto& [text, port] : cases) {
        auto p = video::ParsePort(text);
        // An absent port counts as 0 here, so a 0 in the table marks text that gives no usable
        // port.
        EXPECT_EQ(p.value_or(0), port) << "'" << text << "'";
    }
}

TEST(StreamAddress, PathAndEncoding) {
    EXPECT_TRUE(video::ValidPath("/video.mjpg"));
    EXPECT_TRUE(video::ValidPath("/cgi-bin/mjpeg?resolution=1"));
    for (const char* bad : {"", "video", "/a b", "/a#b", "/a\r\n"})
        EXPECT_FALSE(video::ValidPath(bad)) << bad;
    EXPECT_EQ(vantrel::PercentEncode("mp2"), "mp2");
    // The slash turns into %2F while the dots stay, so the encoded text adds no path segment.
    EXPECT_EQ(vantrel::PercentEncode("a b/../c?d#e@f"), "a%20b%2F..%2Fc%3Fd%23e%40f");
}

}  // namespace
