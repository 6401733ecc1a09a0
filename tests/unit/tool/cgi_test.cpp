#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/internet_transfer.h"
#include "tests/sim/nvr_server.h"
#include "tests/unit/tool/cgi_nvr.h"
#include "tool/ModuleCGI.h"

namespace {

const char* const kUser = "admin";
const char* const kPassword = "S3cret-pw";

// The options are applied after the defaults, so a test names just the settings it wants to
// differ. An option that the server configuration rejects is reported as a non-fatal failure with
// its reason, and the remaining options are still applied.
nvrsim::NvrConfig Config(const std::vector<std::pair<std::string, std::string>>& options = {}) {
    nvrsim::NvrConfig config;
    config.ip = "192.168.0.200";
    config.mask = "255.255.255.0";
    config.gateway = "192.168.0.1";
    config.dns1 = "192.168.0.254";
    config.dns2 = "";
    // This is a setting that the NVR reports and lets a client change, not the port to connect to.
    // The tests connect to port() of the running server.
    config.httpPort = 80;
    config.user = kUser;
    config.password = kPassword;
    for (const auto& [k, v] : options) {
        std::string why;
        EXPECT_TRUE(config.ApplyOption(k, v, &why)) << k << "=" << v << ": " << why;
    }
    return config;
}

std::unique_ptr<nvrsim::NvrServer> Nvr(const nvrsim::NvrConfig& config) {
    return tooltest::LowPortNvr(config);
}

class NvrClient {
  public:
    // Ten seconds is far above the 300 ms delay of the slow servers below, so a delayed reply
    // still counts as a success.
    NvrClient() { inet.SetRequestTimeout(std::chrono::seconds(10)); }
    NvrNetInfo Get(int port, const std::string& user = kUser,
                   const std::string& password = kPassword) {
        return GetNvrNetwork(inet, "127.0.0.1", port, user, password);
    }
    // The user is fixed to kUser here; a wrong login for a write is made through the last
    // argument.
    std::int32_t Set(int port, const std::string& ip, std::int32_t httpPort,
                     const std::string& mask, const std::string& gateway, const std::string& dns1,
                     const std::string& dns2, const std::string& password = kPassword) {
        return SetNvrNetwork(inet, "127.0.0.1", port, kUser, password, ip, httpPort, mask, gateway,
                             dns1, dns2);
    }
    // Public because the busy tests start other requests on this same object and read its port,
    // login and document while it is working.
    http::InternetTransfer inet;
};

// Requests that passed the login, as "request TARGET".
std::vector<std::string> Requests(const nvrsim::NvrServer& nvr) {
    std::vector<std::string> out;
    for (const std::string& r : nvr.reports()) {
        // rfind with start position 0 can match at the very beginning only, which makes it a
        // prefix test. The prefix has 8 characters, so "request /param.cgi?action=get" is kept as
        // "/param.cgi?action=get" and other reports are dropped.
        if (r.rfind("request ", 0) == 0) out.push_back(r.substr(8));
    }
    return out;
}

TEST(CgiReadTest, FillsTheRecordByPosition) {
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        // The second address, second DNS 2 and HTTP port differ from their defaults, so a value
        // stored in the wrong field shows up. The upnp and ddns values are the two ends of the
        // signed 16-bit range and must both be accepted. No option sets the value expected in
        // line12, which comes from the server's own defaults.
        auto nvr = Nvr(Config({{"auth", auth},
                               {"svr.network.ipaddr", "10.0.0.5"},
                               {"svr.network.dnsserver2", "8.8.4.4"},
                               {"svr.network.httpport", "8080"},
                               {"svr.network.rtspport", "-554"},
                               {"svr.network.upnp", "-32768"},
                               {"svr.network.ddns", "32767"},
                               {"svr.network.staticip", "0"}}));
        NvrClient client;
        NvrNetInfo info = client.Get(nvr->port());
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.firstIp, "192.168.0.200");
        EXPECT_EQ(info.firstMask, "255.255.255.0");
        EXPECT_EQ(info.firstGateway, "192.168.0.1");
        EXPECT_EQ(info.firstDns1, "192.168.0.254");
        EXPECT_EQ(info.firstDns2, "");
        EXPECT_EQ(info.secondIp, "10.0.0.5");
        EXPECT_EQ(info.secondMask, "255.255.255.0");
        EXPECT_EQ(info.secondGateway, "192.168.0.1");
        EXPECT_EQ(info.secondDns1, "192.168.0.254");
        EXPECT_EQ(info.secondDns2, "8.8.4.4");
        EXPECT_EQ(info.httpPort, 8080);
        EXPECT_EQ(info.line11, -554);
        EXPECT_EQ(info.line12, 9000);
        EXPECT_EQ(info.line13, -32768);
        EXPECT_EQ(info.line14, 32767);
        EXPECT_EQ(info.useFirstSet, 0);
        // One entry is expected for both login schemes, so a digest challenge round does not count
        // as a request here.
        EXPECT_EQ(Requests(*nvr),
                  std::vector<std::string>{"/param.cgi?action=get&group=svr.network"});
    }
}

// A failed read is not all or nothing: the fields of the lines before the failing one keep their
// values, and the later ones stay empty or 0. The columns therefore sample the record at its
// start, middle and end to show how far the parser came.
TEST(CgiReadTest, RepliesAndTheirStatus) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> options;
        int status;
        const char* firstIp;     // expected text of line 0
        const char* secondDns2;  // expected text of line 9
        int httpPort;
        int line14;
        int useFirstSet;
    };
    const Case cases[] = {
        {"single line, no LF", {{"reply", "single"}}, -20, "", "", 0, 0, 0},
        {"error, no LF", {{"reply", "error"}}, -20, "", "", 0, 0, 0},
        {"empty", {{"reply", "empty"}}, -1, "", "", 0, 0, 0},
        {"15 lines keep lines 0-14",
         {{"reply", "short"}, {"svr.network.dnsserver2", "d2"}, {"svr.network.ddns", "7"}},
         -1,
         "192.168.0.200",
         "d2",
         80,
         7,
         0},
        {"two lines", {{"reply", "short"}, {"lines", "2"}}, -1, "192.168.0.200", "", 0, 0, 0},
        {"port line not a number", {{"reply", "badport"}}, -1, "192.168.0.200", "", 0, 0, 0},
        {"value a=b gives a", {{"svr.network.staticipaddr", "a=b"}}, 1, "a", "", 80, 0, 1},
        {"empty text value", {{"svr.network.staticipaddr", ""}}, 1, "", "", 80, 0, 1},
        {"empty number value", {{"svr.network.ddns", ""}}, -1, "192.168.0.200", "", 80, 0, 0},
        {"16-bit line overflows",
         {{"svr.network.ddns", "32768"}},
         -1,
         "192.168.0.200",
         "",
         80,
         0,
         0},
        {"32-bit line overflows",
         {{"svr.network.httpport", "2147483648"}},
         -1,
         "192.168.0.200",
         "",
         0,
         0,
         0},
        {"CR LF keeps the CR",
         {{"crlf", "1"}, {"svr.network.ddns", "5"}},
         1,
         "192.168.0.200\r",
         "\r",
         80,
         5,
         1},
    };
    // Each case gets its own server and client, so no setting or login state carries over to the
    // next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto nvr = Nvr(Config(c.options));
        NvrClient client;
        NvrNetInfo info = client.Get(nvr->port());
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.firstIp, c.firstIp);
        EXPECT_EQ(info.secondDns2, c.secondDns2);
        EXPECT_EQ(info.httpPort, c.httpPort);
        EXPECT_EQ(info.line14, c.line14);
        EXPECT_EQ(info.useFirstSet, c.useFirstSet);
    }
}

TEST(CgiReadTest, ParseOfLinesWithoutEqualsAndExtraLines) {
    std::string lines;
    for (int k = 0; k < 16; ++k) lines += "k" + std::to_string(k) + "=" + std::to_string(k) + "\n";
    NvrNetInfo info;
    ParseNvrNetworkReply(lines + "junk without equals\nmore\n", info);
    EXPECT_EQ(info.status, 1);  // lines after 15 are ignored
    EXPECT_EQ(info.firstIp, "0");
    EXPECT_EQ(info.httpPort, 10);
    EXPECT_EQ(info.useFirstSet, 15);

    NvrNetInfo broken;
    std::string noEquals = lines;
    noEquals.replace(noEquals.find("k3=3"), 4, "k3:3");
    ParseNvrNetworkReply(noEquals, broken);
    EXPECT_EQ(broken.status, -1);
    EXPECT_EQ(broken.firstGateway, "2");  // stored before the failure
    EXPECT_EQ(broken.firstDns1, "");

    // Spaces around the number, a plus sign, a trailing CR and a negative zero are all accepted in
    // a number line.
    for (const char* number : {" 12 ", "+12", "12\r", "-0"}) {
        std::string text = lines;
        text.replace(text.find("k10=10"), 6, std::string("k10=") + number);
        NvrNetInfo n;
        ParseNvrNetworkReply(text, n);
        EXPECT_EQ(n.status, 1) << number;
    }
    // The whole value must be one decimal integer: an inner space, a hex prefix, a trailing
    // letter, a lone sign or a fraction fails the read.
    for (const char* number : {"1 2", "0x10", "12a", "-", "1.5"}) {
        std::string text = lines;
        text.replace(text.find("k10=10"), 6, std::string("k10=") + number);
        NvrNetInfo n;
        ParseNvrNetworkReply(text, n);
        EXPECT_EQ(n.status, -1) << number;
    }
}

TEST(CgiReadTest, WrongLoginAndNoConnectionFail) {
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        auto nvr = Nvr(Config({{"auth", auth}}));
        NvrClient client;
        EXPECT_EQ(client.Get(nvr->port(), kUser, "wrong").status, -1);
        // The leading space makes this a different user, so the login fails; the name must reach
        // the server untrimmed.
        EXPECT_EQ(client.Get(nvr->port(), " admin", kPassword).status, -1);
        EXPECT_EQ(client.Set(nvr->port(), "1.2.3.4", 80, "255.0.0.0", "", "", "", "wrong"), -1);
        EXPECT_TRUE(Requests(*nvr).empty());
        EXPECT_EQ(nvr->NetworkLines()[0], "svr.network.staticipaddr=192.168.0.200");
    }
    // The server in the block below is a temporary that is destroyed at the end of its statement.
    // Its port number remains, with no server of this test behind it.
    int closedPort = 0;
    { closedPort = Nvr(Config())->port(); }
    NvrClient client;
    EXPECT_EQ(client.Get(closedPort).status, -1);
    EXPECT_EQ(client.Set(closedPort, "1.2.3.4", 80, "255.0.0.0", "", "", ""), -1);
}

// A server on a port above 32767, or nothing when none of a few such ports is free.
std::unique_ptr<nvrsim::NvrServer> ServerAbove32767() {
    // 32768 is the first port that does not fit a signed 16-bit number. A port that cannot be used
    // makes the constructor throw std::runtime_error, and the loop moves on to the next one; any
    // other exception ends the test.
    for (int port = 32768; port < 32868; ++port) {
        try {
            return std::make_unique<nvrsim::NvrServer>(Config(), port);
        } catch (const std::runtime_error&) {
        }
    }
    return nullptr;
}

TEST(CgiPortTest, PortAbove32767FailsBeforeAnyRequest) {
    std::unique_ptr<nvrsim::NvrServer> nvr = ServerAbove32767();
    // Having no free port says nothing about the code under test, so the test is skipped instead
    // of failed.
    if (!nvr) GTEST_SKIP() << "no free port from 32768 to 32867 on 127.0.0.1";
    NvrClient client;
    EXPECT_EQ(client.Get(nvr->port()).status, -1);
    EXPECT_EQ(client.Set(nvr->port(), "1.2.3.4", 80, "255.0.0.0", "", "", ""), -1);
    // Checks the raw reports instead of Requests(), which would hide an attempt that had not
    // passed the login.
    EXPECT_TRUE(nvr->reports().empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(CgiWriteTest, ReplyClassification) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> options;
        int result;
    };
    // The match is a case-sensitive prefix test without trimming: "OK" at the start gives 1 and
    // "error" at the start gives 0. So "OKAY" is 1 and "errors" is 0, but " OK", "Error" and the
    // too short "err" give -20. An empty reply has its own code, -10.
    const Case cases[] = {
        {{{"set-reply", "OK"}}, 1},      {{{"set-reply", "OKAY"}}, 1},
        {{{"set-reply", "ok"}}, -20},    {{{"set-reply", " OK"}}, -20},
        {{{"set-reply", "error"}}, 0},   {{{"set-reply", "errors"}}, 0},
        {{{"set-reply", "Error"}}, -20}, {{{"set-reply", "err"}}, -20},
        {{{"reply", "empty"}}, -10},     {{{"reply", "error"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0].second);
        auto nvr = Nvr(Config(c.options));
        NvrClient client;
        EXPECT_EQ(client.Set(nvr->port(), "10.1.1.1", 80, "255.0.0.0", "", "", ""), c.result);
        // Whatever the reply says, the write is sent once and not repeated.
        EXPECT_EQ(Requests(*nvr).size(), 1u);
    }
    // A reply shorter than either prefix must be classified without reading past its end.
    EXPECT_EQ(ClassifyNvrSetReply("O"), -20);
    EXPECT_EQ(ClassifyNvrSetReply(""), -10);
}

TEST(CgiWriteTest, QueryCarriesTheOptionalPairsInOrder) {
    struct Case {
        const char* ip;
        int port;
        const char* mask;
        const char* gateway;
        const char* dns1;
        const char* dns2;
        const char* query;
    };
    // The gateway and the two DNS pairs are left out when their text is empty, while the address
    // and mask pairs are sent even when empty, as the second case shows. The port pair comes last
    // in each query.
    const Case cases[] = {
        {"192.168.0.200", 80, "255.255.255.0", "", "192.168.0.254", "",
         "svr.network.dhcp=0&svr.network.staticipaddr=192.168.0.200&"
         "svr.network.staticsubnetmask=255.255.255.0&svr.network.staticdnsserver1=192.168.0.254&"
         "svr.network.httpport=80"},
        {"", 81, "", "", "", "8.8.4.4",
         "svr.network.dhcp=0&svr.network.staticipaddr=&svr.network.staticsubnetmask=&"
         "svr.network.staticdnsserver2=8.8.4.4&svr.network.httpport=81"},
        {"10.0.0.2", 8080, "255.0.0.0", "10.0.0.1", "10.0.0.3", "10.0.0.4",
         "svr.network.dhcp=0&svr.network.staticipaddr=10.0.0.2&"
         "svr.network.staticsubnetmask=255.0.0.0&svr.network.defaultrouter=10.0.0.1&"
         "svr.network.staticdnsserver1=10.0.0.3&svr.network.staticdnsserver2=10.0.0.4&"
         "svr.network.httpport=8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto nvr = Nvr(Config());
        NvrClient client;
        EXPECT_EQ(client.Set(nvr->port(), c.ip, c.port, c.mask, c.gateway, c.dns1, c.dns2), 1);
        EXPECT_EQ(Requests(*nvr),
                  std::vector<std::string>{"/param.cgi?action=set&" + std::string(c.query)});
    }
    // The query builder does no range check; a port of -1 is written as it stands.
    EXPECT_EQ(NvrSetQuery("1.2.3.4", -1, "255.0.0.0", "", "", ""),
              "svr.network.dhcp=0&svr.network.staticipaddr=1.2.3.4&"
              "svr.network.staticsubnetmask=255.0.0.0&svr.network.httpport=-1");
}

TEST(CgiWriteTest, TypedSpecialCharactersStayInsideTheirValue) {
    auto nvr = Nvr(Config());
    NvrClient client;
    // Sent unescaped, the "&" in the DNS 1 text would end that value and start a second port pair
    // with the value 1. The "%20" typed in the DNS 2 text must also come back as those three
    // characters and not as a space, so "%" itself has to be escaped.
    EXPECT_EQ(client.Set(nvr->port(), "10.0.0.2", 8080, "255.0.0.0", "gw#1",
                         "1.1.1.1&svr.network.httpport=1", "a b%20=c"),
              1);
    std::vector<std::string> lines = nvr->NetworkLines();
    EXPECT_EQ(lines[2], "svr.network.defaultrouter=gw#1");
    EXPECT_EQ(lines[3], "svr.network.staticdnsserver1=1.1.1.1&svr.network.httpport=1");
    EXPECT_EQ(lines[4], "svr.network.staticdnsserver2=a b%20=c");
    EXPECT_EQ(lines[10], "svr.network.httpport=8080");

    struct Case {
        const char* in;
        const char* out;
    };
    // Letters, digits and "-._~" pass unchanged; the other bytes here become "%" and two
    // upper-case hex digits. A space becomes "%20" and not "+". The encoder works on bytes, so a
    // two-byte UTF-8 character gives two escapes.
    const Case cases[] = {{"aZ09-._~", "aZ09-._~"}, {"&=#%", "%26%3D%23%25"},
                          {" +/?", "%20%2B%2F%3F"}, {"\r\n", "%0D%0A"},
                          {"\xc3\xa9", "%C3%A9"},   {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in), c.out) << c.in;
}

// Starts `other` from inside the event loop that `inet` runs while its request waits for the
// (slow) NVR.
template <class F>
void WhileBusy(NvrClient& client, const nvrsim::NvrServer& slow, F other) {
    bool ran = false;
    // The zero timer cannot fire until Get below enters its event loop, so the lambda runs in the
    // middle of that request. A failing ASSERT_TRUE leaves just the lambda; `ran` then stays false
    // and the last check fails too.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(client.inet.StillExecuting());
        other();
        ran = true;
    });
    // The outer request must still succeed, which shows that the calls made during it did not
    // disturb it.
    EXPECT_EQ(client.Get(slow.port()).status, 1);
    EXPECT_TRUE(ran);
}

TEST(CgiBusyTest, BusyTransferObjectGivesMinus10AndIsLeftAlone) {
    auto slow = Nvr(Config({{"delay-ms", "300"}}));
    auto other = Nvr(Config());
    NvrClient client;
    // The busy check has to come before the transfer object is touched. If the nested calls set
    // their port or login first, the checks of inet below would see the other server's port or "u"
    // and "p" instead of the values of the running request.
    WhileBusy(client, *slow, [&] {
        NvrNetInfo info = GetNvrNetwork(client.inet, "127.0.0.1", other->port(), "u", "p");
        EXPECT_EQ(info.status, -10);
        EXPECT_EQ(info.firstIp, "");
        EXPECT_EQ(SetNvrNetwork(client.inet, "127.0.0.1", other->port(), "u", "p", "1.1.1.1", 80,
                                "255.0.0.0", "", "", ""),
                  -10);
        EXPECT_EQ(client.inet.RemotePort(), slow->port());
        EXPECT_EQ(client.inet.UserName(), kUser);
        EXPECT_EQ(client.inet.Password(), kPassword);
        EXPECT_EQ(client.inet.Document(), std::string(kNvrGetDocument));
    });
    EXPECT_TRUE(other->reports().empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(CgiBusyTest, WriteShowsTheHourglassUntilItReturns) {
    auto slow = Nvr(Config({{"delay-ms", "300"}}));
    NvrClient client;
    // Stays empty if no override cursor is set when the timer fires, so a missing cursor also
    // fails the comparison below.
    std::optional<Qt::CursorShape> during;
    // Queued before Set and run by the event loop inside it; the server's delay keeps the request
    // open long enough for that.
    QTimer::singleShot(0, [&] {
        if (const QCursor* c = QGuiApplication::overrideCursor()) during = c->shape();
    });
    EXPECT_EQ(client.Set(slow->port(), "10.0.0.9", 80, "255.0.0.0", "", "", ""), 1);
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(slow->NetworkLines()[0], "svr.network.staticipaddr=10.0.0.9");
}

}  // namespace
