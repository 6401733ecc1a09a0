/*
 * Checks the simulated recorder, nvrsim::NvrServer, by talking to it through the real transfer
 * client. Config builds a known starting state and applies options to it, and Get makes one
 * complete request with a new client. The tests compare the replies with kInitialLines, and look
 * at NetworkLines and reports to see what the simulator stored and logged, whatever its reply
 * claimed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/internet_transfer.h"
#include "tests/sim/nvr_server.h"

namespace {

const char* const kGet = "param.cgi?action=get&group=svr.network";

// The base values must agree with kInitialLines, which spells out the same addresses and port.
// Options are applied afterwards, in the order given, so they override the base. A refused option
// is recorded as a failure with its reason, but the configuration is still returned.
nvrsim::NvrConfig Config(std::vector<std::pair<std::string, std::string>> options = {}) {
    nvrsim::NvrConfig config;
    config.ip = "192.168.0.200";
    config.mask = "255.255.255.0";
    config.gateway = "192.168.0.1";
    config.dns1 = "192.168.0.254";
    config.dns2 = "";
    config.httpPort = 80;
    config.user = "admin";
    config.password = "S3cret-pw";
    for (const auto& [k, v] : options) {
        std::string why;
        EXPECT_TRUE(config.ApplyOption(k, v, &why)) << k << "=" << v << ": " << why;
    }
    return config;
}

std::string Get(const nvrsim::NvrServer& nvr, const std::string& document,
                const std::string& user = "admin", const std::string& password = "S3cret-pw") {
    http::InternetTransfer inet;
    inet.SetRequestTimeout(std::chrono::seconds(10));
    inet.SetRemoteHost("127.0.0.1");
    // The socket's port comes from the server and has nothing to do with config.httpPort, which is
    // only a value in the listing. That is why requests still get through after a test has set
    // svr.network.httpport to 8080.
    inet.SetRemotePort(nvr.port());
    inet.SetUserName(user);
    inet.SetPassword(password);
    inet.SetDocument(document);
    return inet.OpenURL();
}

// The ending follows the last line as well, so a full listing ends in an end of line and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& lines, const std::string& eol) {
    std::string out;
    for (const std::string& l : lines) out += l + eol;
    return out;
}

// The order matters: tests patch copies by index, such as 0 for staticipaddr, 10 for httpport and
// 15 for staticip. Inserting a line means adjusting those indexes.
const std::vector<std::string> kInitialLines = {
    "svr.network.staticipaddr=192.168.0.200",
    "svr.network.staticsubnetmask=255.255.255.0",
    "svr.network.defaultrouter=192.168.0.1",
    "svr.network.staticdnsserver1=192.168.0.254",
    "svr.network.staticdnsserver2=",
    "svr.network.ipaddr=192.168.0.200",
    "svr.network.subnetmask=255.255.255.0",
    "svr.network.gateway=192.168.0.1",
    "svr.network.dnsserver1=192.168.0.254",
    "svr.network.dnsserver2=",
    "svr.network.httpport=80",
    "svr.network.rtspport=554",
    "svr.network.dataport=9000",
    "svr.network.upnp=1",
    "svr.network.ddns=0",
    "svr.network.staticip=1",
};

TEST(NvrSimTest, GetListsTheSixteenLinesInOrder) {
    for (const char* auth : {"basic", "digest"}) {
        for (const char* crlf : {"0", "1"}) {
            SCOPED_TRACE(std::string(auth) + " crlf=" + crlf);
            nvrsim::NvrServer nvr(Config({{"auth", auth}, {"crlf", crlf}}));
            EXPECT_EQ(Get(nvr, kGet), Join(kInitialLines, crlf[0] == '1' ? "\r\n" : "\n"));
            auto reports = nvr.reports();
            ASSERT_FALSE(reports.empty());
            // Only the last report is compared, because a refused attempt during the login
            // exchange may be logged before the granted one.
            EXPECT_EQ(reports.back(), "request /param.cgi?action=get&group=svr.network");
        }
    }
}

TEST(NvrSimTest, LineValuesCanBeSetByOption) {
    nvrsim::NvrServer nvr(
        Config({{"svr.network.staticipaddr", "10.0.0.9"}, {"svr.network.staticip", "0"}}));
    std::vector<std::string> expected = kInitialLines;
    // Only the line named by the option changes. svr.network.ipaddr at index 5 keeps the address
    // from Config although staticipaddr now differs.
    expected[0] = "svr.network.staticipaddr=10.0.0.9";
    expected[15] = "svr.network.staticip=0";
    EXPECT_EQ(Get(nvr, kGet), Join(expected, "\n"));
}

TEST(NvrSimTest, SetAppliesTheValuesAndAnswersOk) {
    nvrsim::NvrServer nvr(Config({{"auth", "digest"}}));
    // Five pairs are sent but four lines change: dhcp is accepted without having a line in the
    // listing. The ipaddr and subnetmask lines at indexes 5 and 6 also stay as they were.
    const std::string set =
        "param.cgi?action=set&svr.network.dhcp=0&svr.network.staticipaddr=10.1.2.3&"
        "svr.network.staticsubnetmask=255.0.0.0&svr.network.staticdnsserver2=8.8.4.4&"
        "svr.network.httpport=8080";
    EXPECT_EQ(Get(nvr, set), "OK");
    std::vector<std::string> expected = kInitialLines;
    expected[0] = "svr.network.staticipaddr=10.1.2.3";
    expected[1] = "svr.network.staticsubnetmask=255.0.0.0";
    expected[4] = "svr.network.staticdnsserver2=8.8.4.4";
    expected[10] = "svr.network.httpport=8080";
    EXPECT_EQ(nvr.NetworkLines(), expected);
    EXPECT_EQ(nvr.reports().back(), "request /" + set);

    // Percent-encoded bytes are decoded after the split: an encoded "&" stays in its value.
    EXPECT_EQ(Get(nvr,
                  "param.cgi?action=set&svr.network.dhcp=0&svr.network.staticdnsserver1="
                  "a%26svr.network.httpport%3D1%20b&svr.network.httpport=8080"),
              "OK");
    // Decoding before the split would have cut this value at the "&" and produced a separate
    // httpport pair. Instead the whole text lands in the DNS line, and index 10 keeps 8080 from
    // the real last pair.
    expected[3] = "svr.network.staticdnsserver1=a&svr.network.httpport=1 b";
    EXPECT_EQ(nvr.NetworkLines(), expected);

    // Empty values are stored as given; a bad pair refuses the whole request.
    EXPECT_EQ(Get(nvr,
                  "param.cgi?action=set&svr.network.dhcp=0&svr.network.staticipaddr="
                  "&svr.network.httpport=81"),
              "OK");
    expected[0] = "svr.network.staticipaddr=";
    expected[10] = "svr.network.httpport=81";
    EXPECT_EQ(nvr.NetworkLines(), expected);
    for (const char* bad :
         {"param.cgi?action=set&svr.network.dhcp=0&svr.network.bogus=1",
          "param.cgi?action=set&svr.network.staticipaddr=1.1.1.1&svr.network.httpport=x",
          "param.cgi?action=set&svr.network.staticipaddr=1.1.1.1&svr.network.httpport=0",
          "param.cgi?action=set&svr.network.staticipaddr=1.1.1.1&junk",
          "param.cgi?action=set&svr.network.staticipaddr=1.1.1.%2",
          "param.cgi?action=get&group=svr.other"}) {
        EXPECT_EQ(Get(nvr, bad), "error") << bad;
    }
    EXPECT_EQ(nvr.NetworkLines(), expected);
}

TEST(NvrSimTest, WrongOrMissingLoginIsAnsweredWith401) {
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        nvrsim::NvrServer nvr(Config({{"auth", auth}}));
        EXPECT_THROW(Get(nvr, kGet, "admin", "wrong"), http::Error);
        // The user name is compared with regard to case, so "Admin" is not "admin".
        EXPECT_THROW(Get(nvr, kGet, "Admin", "S3cret-pw"), http::Error);
        EXPECT_THROW(Get(nvr, kGet, "", ""), http::Error);
        EXPECT_EQ(Get(nvr, kGet), Join(kInitialLines, "\n"));
        // The three refused logins and any challenge round must be logged as "unauthorized". Only
        // the final Get may add a "request" line, hence exactly one.
        int granted = 0;
        for (const std::string& line : nvr.reports()) {
            EXPECT_EQ(line.find("S3cret-pw"), std::string::npos) << line;
            EXPECT_TRUE(line == "unauthorized /param.cgi?action=get&group=svr.network" ||
                        line == "request /param.cgi?action=get&group=svr.network")
                << line;
            granted += line.rfind("request ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(granted, 1);
    }
}

TEST(NvrSimTest, MisbehavingReplies) {
    // The fields are the simulator's options, the expected replies to a get and to a set, and
    // whether the set must have changed the stored values. The last is separate because a reply
    // need not be a plain "OK" for the values to be stored: "OKAY" goes with a change, while " OK"
    // with its leading space does not.
    struct Case {
        std::vector<std::pair<std::string, std::string>> options;
        std::string get;
        std::string set;
        bool applied;
    };
    // The first fifteen of the sixteen lines, so only svr.network.staticip is missing; this is
    // what "short" gives when no "lines" option is set.
    std::vector<std::string> fifteen(kInitialLines.begin(), kInitialLines.begin() + 15);
    std::vector<std::string> badPort = kInitialLines;
    badPort[10] = "svr.network.httpport=http";
    const Case cases[] = {
        {{{"reply", "error"}}, "error", "error", false},
        {{{"reply", "empty"}}, "", "", false},
        {{{"reply", "single"}}, kInitialLines[0], "OK", true},
        {{{"reply", "short"}}, Join(fifteen, "\n"), "OK", true},
        {{{"reply", "short"}, {"lines", "3"}, {"crlf", "1"}},
         Join({kInitialLines[0], kInitialLines[1], kInitialLines[2]}, "\r\n"),
         "OK",
         true},
        {{{"reply", "badport"}}, Join(badPort, "\n"), "OK", true},
        {{{"set-reply", "OKAY"}}, Join(kInitialLines, "\n"), "OKAY", true},
        {{{"set-reply", "Error"}}, Join(kInitialLines, "\n"), "Error", false},
        {{{"set-reply", " OK"}}, Join(kInitialLines, "\n"), " OK", false},
    };
    const std::string set =
        "param.cgi?action=set&svr.network.dhcp=0&svr.network.staticipaddr=1.1.1.1&"
        "svr.network.staticsubnetmask=&svr.network.httpport=80";
    for (const Case& c : cases) {
        // The trace reads the first option, so a case must have at least one.
        SCOPED_TRACE(c.options[0].first + "=" + c.options[0].second);
        nvrsim::NvrServer nvr(Config(c.options));
        // The get has to come before the set, since the expected listings are built from the
        // initial values.
        EXPECT_EQ(Get(nvr, kGet), c.get);
        EXPECT_EQ(Get(nvr, set), c.set);
        // Read straight from the simulator, because under these options a listing fetched by get
        // may be cut short or replaced.
        EXPECT_EQ(nvr.NetworkLines()[0] == "svr.network.staticipaddr=1.1.1.1", c.applied);
    }
}

TEST(NvrSimTest, SlowAnswerRunsIntoTheClientTimeOut) {
    nvrsim::NvrServer nvr(Config({{"delay-ms", "30000"}}));
    http::InternetTransfer inet;
    // The client gives up after 200 ms, far ahead of the 30-second delay. Get is not used here
    // because it fixes the timeout at ten seconds.
    inet.SetRequestTimeout(std::chrono::milliseconds(200));
    inet.SetRemoteHost("127.0.0.1");
    inet.SetRemotePort(nvr.port());
    inet.SetUserName("admin");
    inet.SetPassword("S3cret-pw");
    inet.SetDocument(kGet);
    EXPECT_THROW(inet.OpenURL(), http::Error);
}

// Covers unknown names as well as known names with unusable values. For "lines", 17 is one more
// than the listing has.
TEST(NvrSimTest, RejectsUnknownOptions) {
    nvrsim::NvrConfig config;
    std::string why;
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{{"auth", "ntlm"},
                                                                        {"reply", "garbage"},
                                                                        {"delay-ms", "-5"},
                                                                        {"lines", "17"},
                                                                        {"svr.network.bogus", "1"},
                                                                        {"colour", "red"}}) {
        EXPECT_FALSE(config.ApplyOption(k, v, &why)) << k;
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
