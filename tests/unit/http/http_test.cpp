/*
 * Drives http::InternetTransfer over loopback sockets and checks what it sends, what it returns
 * and how it fails. Tests that need a peer start an httptest::Server whose handler chooses the
 * reply, set the client's properties, call OpenURL, and compare the outcome with the requests the
 * server recorded. FailureText turns an expected http::Error into text, so a test can look in it
 * for the status or the cause. main creates the QCoreApplication before the tests run, because the
 * QTimer in the busy test needs one.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/http/internet_transfer.h"
#include "tests/unit/http/test_http_server.h"

using httptest::Request;
using httptest::Response;

namespace {

const std::string kUser = "admin";
const std::string kPassword = "Pw-7f3k!q";  // must never show up in any output
const std::string kRealm = "nvr";
// The challenge and HasDigestLogin are handed this same fixed value, so a handler needs no state
// to recognise the nonce it issued.
const std::string kNonce = "5f1c0a9e7b3d";

Response Text(std::string body, int status = 200) {
    Response r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Status";
    r.body = std::move(body);
    return r;
}

// Sets the accepted login together with the address, so a test that wants another login must call
// SetUserName and SetPassword afterwards. The document carries no leading slash: "param.cgi"
// reaches the server as "/param.cgi".
void Address(http::InternetTransfer& inet, const httptest::Server& server,
             const std::string& document) {
    inet.SetRemoteHost("127.0.0.1");
    inet.SetRemotePort(server.port());
    inet.SetUserName(kUser);
    inet.SetPassword(kPassword);
    inet.SetDocument(document);
}

// Only http::Error counts as the expected failure; another exception type leaves this function and
// fails the test in gtest. ADD_FAILURE is used because FAIL contains a bare return and cannot
// stand in a function that returns a string.
std::string FailureText(http::InternetTransfer& inet) {
    try {
        inet.OpenURL();
    } catch (const http::Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "OpenURL succeeded";
    return {};
}

TEST(InternetTransferTest, ReturnsBodyForTheDocumentAsGiven) {
    // The explicit length keeps the bytes after the embedded NUL, where a plain C string would
    // end. There are 26 written characters, with the NUL at index 21, and the 27th byte is the
    // literal's own terminator, so the body also ends in a NUL.
    const std::string body = std::string("svr.network.a=1\r\nb=2\n\0tail", 27);
    httptest::Server server([&](const Request&) { return Text(body); });
    http::InternetTransfer inet;
    EXPECT_EQ(inet.RequestTimeout(), std::chrono::seconds(60));
    EXPECT_FALSE(inet.StillExecuting());

    Address(inet, server, "param.cgi?action=get&group=svr.network");
    EXPECT_EQ(inet.OpenURL(), body);
    // The dot segment, "%20" and "%41" must arrive unchanged: a client that normalised the path or
    // decoded and re-encoded the query would alter the recorded target.
    Address(inet, server, "cgi/../p%20x.cgi?a=b&c=%41");
    EXPECT_EQ(inet.OpenURL(), body);
    EXPECT_FALSE(inet.StillExecuting());

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/param.cgi?action=get&group=svr.network");
    EXPECT_EQ(reqs[1].target, "/cgi/../p%20x.cgi?a=b&c=%41");
    // The properties stay as the last call set them.
    EXPECT_EQ(inet.RemoteHost(), "127.0.0.1");
    EXPECT_EQ(inet.Document(), "cgi/../p%20x.cgi?a=b&c=%41");
}

enum class Scheme { Basic, Digest };

struct LoginCase {
    Scheme scheme;
    std::string user;
    std::string password;
    bool accepted;
};

TEST(InternetTransferTest, AnswersBasicAndDigestChallenges) {
    const LoginCase cases[] = {
        {Scheme::Basic, kUser, kPassword, true}, {Scheme::Basic, kUser, "wrong", false},
        {Scheme::Basic, "", "", false},          {Scheme::Digest, kUser, kPassword, true},
        {Scheme::Digest, kUser, "wrong", false}, {Scheme::Digest, "root", kPassword, false},
        {Scheme::Digest, "", "", false},
    };
    // A new server and client for each case keep the recorded requests, and any login state in the
    // client, from carrying over to the next one.
    for (const LoginCase& c : cases) {
        SCOPED_TRACE((c.scheme == Scheme::Basic ? "basic " : "digest ") + c.user + "/" +
                     c.password);
        httptest::Server server([&](const Request& req) {
            if (c.scheme == Scheme::Basic) {
                return httptest::HasBasicLogin(req, kUser, kPassword)
                           ? Text("OK")
                           : httptest::BasicChallenge(kRealm);
            }
            return httptest::HasDigestLogin(req, kUser, kPassword, kRealm, kNonce)
                       ? Text("OK")
                       : httptest::DigestChallenge(kRealm, kNonce);
        });
        http::InternetTransfer inet;
        Address(inet, server, "param.cgi?action=get&group=svr.network");
        // These calls must follow Address, which has just stored the accepted login.
        inet.SetUserName(c.user);
        inet.SetPassword(c.password);
        if (c.accepted) {
            EXPECT_EQ(inet.OpenURL(), "OK");
        } else {
            std::string what = FailureText(inet);
            EXPECT_NE(what.find("401"), std::string::npos) << what;
        }
        for (const Request& req : server.requests()) {
            // Credentials travel in the Authorization header only; Digest never sends the
            // password in any form that contains it.
            EXPECT_EQ(req.target, "/param.cgi?action=get&group=svr.network");
            // Basic is left out here because its header is by definition the Base64 form of user
            // and password.
            if (c.scheme == Scheme::Digest) {
                EXPECT_EQ(req.raw.find(kPassword), std::string::npos);
                EXPECT_EQ(req.raw.find(httptest::Base64Encode(kUser + ":" + kPassword)),
                          std::string::npos);
            }
        }
    }
}

TEST(InternetTransferTest, FailsOnErrorStatusAndDoesNotFollowRedirects) {
    httptest::Server server([](const Request& req) {
        if (req.target == "/moved") {
            Response r = Text("moved", 302);
            // If the client followed this, the second recorded request would be "/target" and
            // OpenURL would return "FOLLOWED" instead of throwing.
            r.headers.push_back({"Location", "/target"});
            return r;
        }
        if (req.target == "/target") return Text("FOLLOWED");
        return Text("error", 500);
    });
    http::InternetTransfer inet;
    Address(inet, server, "moved");
    std::string what = FailureText(inet);
    EXPECT_NE(what.find("302"), std::string::npos) << what;
    Address(inet, server, "broken");
    what = FailureText(inet);
    EXPECT_NE(what.find("500"), std::string::npos) << what;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/moved");
    EXPECT_EQ(reqs[1].target, "/broken");
}

TEST(InternetTransferTest, ConnectionRefusedFails) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed port makes bind pick a free one, and getsockname then reads it back. The
    // descriptor stays open until the request has failed, so no other process can take the port
    // and start listening on it in between.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Bound but not listening: connections to it are refused.
    http::InternetTransfer inet;
    inet.SetRemoteHost("127.0.0.1");
    inet.SetRemotePort(ntohs(addr.sin_port));
    inet.SetDocument("param.cgi");
    std::string what = FailureText(inet);
    EXPECT_FALSE(inet.StillExecuting());
    ::close(fd);
    EXPECT_NE(what.find("127.0.0.1"), std::string::npos) << what;
}

TEST(InternetTransferTest, TimesOutWhenTheServerDoesNotAnswer) {
    httptest::Server server([](const Request&) {
        Response r = Text("late");
        r.hold = true;  // answered only when the server is torn down
        return r;
    });
    http::InternetTransfer inet;
    inet.SetRequestTimeout(std::chrono::milliseconds(300));
    Address(inet, server, "param.cgi");
    std::string what = FailureText(inet);
    EXPECT_NE(what.find("timed out"), std::string::npos) << what;
    // The server records a request before it holds the reply, so the count is 1 although nothing
    // was answered; a retry after the timeout would make it 2.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(inet.StillExecuting());
}

TEST(InternetTransferTest, RefusesBadAddressesBeforeSending) {
    httptest::Server server([](const Request&) { return Text("OK"); });
    struct Case {
        std::string host;
        int port;
        std::string document;
    };
    // Each row spoils one property and keeps the other two valid, so the exception can only come
    // from that property. The ports 0 and 65536 sit just outside the range 1 to 65535.
    const Case cases[] = {
        {"", server.port(), "x"},
        {"127.0.0.1:1", server.port(), "x"},
        {"admin:pw@127.0.0.1", server.port(), "x"},
        {"127.0.0.1/evil", server.port(), "x"},
        {"127.0.0.1", 0, "x"},
        {"127.0.0.1", 65536, "x"},
        {"127.0.0.1", -80, "x"},
        {"127.0.0.1", server.port(), "a b"},
        {"127.0.0.1", server.port(), "a#b"},
        {"127.0.0.1", server.port(), "a\r\nX-Injected: 1"},
    };
    http::InternetTransfer inet;
    for (const Case& c : cases) {
        inet.SetRemoteHost(c.host);
        inet.SetRemotePort(c.port);
        inet.SetDocument(c.document);
        EXPECT_THROW(inet.OpenURL(), http::Error) << c.host << " " << c.port << " " << c.document;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(InternetTransferTest, PasswordNeverPrinted) {
    httptest::Server server([](const Request& req) {
        if (req.target == "/ok") {
            return httptest::HasDigestLogin(req, kUser, kPassword, kRealm, kNonce)
                       ? Text("OK")
                       : httptest::DigestChallenge(kRealm, kNonce);
        }
        return httptest::BasicChallenge(kRealm);  // no login is ever good enough here
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string messages;
    {
        http::InternetTransfer inet;
        Address(inet, server, "ok");
        std::string body = inet.OpenURL();
        messages += body;
        Address(inet, server, "denied");
        messages += FailureText(inet);
        inet.SetRemotePort(1);  // refused
        messages += FailureText(inet);
    }
    std::string printed = testing::internal::GetCapturedStdout();
    printed += testing::internal::GetCapturedStderr();
    // The first body appended is the one from "/ok", so "OK" at index 0 shows that the Digest
    // login was really computed and accepted; without that the search for the password would prove
    // little.
    EXPECT_EQ(messages.find("OK"), 0u);
    EXPECT_NE(messages.find("401"), std::string::npos);
    for (const std::string& text : {printed, messages}) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
        EXPECT_EQ(text.find(httptest::Base64Encode(kUser + ":" + kPassword)), std::string::npos);
    }
}

// While a request runs the application's events are delivered; a handler reached then finds
// the control busy, and a second request on it is refused.
TEST(InternetTransferTest, BusyWhileEventLoopRunsDuringRequest) {
    httptest::Server server([](const Request&) {
        Response r = Text("done");
        r.hold = true;
        return r;
    });
    http::InternetTransfer inet;
    Address(inet, server, "param.cgi");
    int ticks = 0;
    bool busySeen = false;
    bool secondRefused = false;
    // The zero timer cannot fire here, only once OpenURL below runs the event loop. The handler
    // then sees the busy state, tries the nested call and releases the reply. Without Release the
    // outer call would wait until its timeout. Release may come before the request is held, since
    // the server remembers it.
    QTimer::singleShot(0, [&] {
        ++ticks;
        busySeen = inet.StillExecuting();
        try {
            inet.OpenURL();
        } catch (const http::Error&) {
            secondRefused = true;
        }
        server.Release();
    });
    EXPECT_EQ(inet.OpenURL(), "done");
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(busySeen);
    EXPECT_TRUE(secondRefused);
    EXPECT_FALSE(inet.StillExecuting());
    // One recorded request means that the refused second call never reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(InternetTransferTest, WorksOffTheApplicationThread) {
    httptest::Server server([](const Request&) { return Text("worker"); });
    std::string body;
    // The client is created, used and destroyed on the worker. The main thread sits in join
    // meanwhile and runs no event loop, so the request must complete without its help. join also
    // makes the write to body visible before it is read.
    std::thread t([&] {
        http::InternetTransfer inet;
        Address(inet, server, "x");
        body = inet.OpenURL();
    });
    t.join();
    EXPECT_EQ(body, "worker");
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the application object is built, since Qt reads the variable at start-up; a value
    // the caller has already chosen is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
