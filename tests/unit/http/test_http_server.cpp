/*
 * Implements the scripted HTTP server and the login checks used by the transfer client's tests.
 * The loopback server hands each connection to Serve, which parses the head, records the request,
 * asks the handler for a reply and writes it, waiting first if the reply is held. The mutex guards
 * the recorded requests and the two flags that end a hold, since the test reads and sets them
 * while a connection is being served.
 */
#include "tests/unit/http/test_http_server.h"

#include "tests/sim/loopback_server.h"

namespace httptest {

using nvrsim::detail::Lower;
using nvrsim::detail::Trim;

Server::Server(Handler handler) : handler_(std::move(handler)) {
    server_ = std::make_unique<simnet::LoopbackServer>(
        0, [this](const simnet::LoopbackServer& server, int fd) { Serve(server, fd); },
        "test server");
    port_ = server_->port();
}

Server::~Server() {
    {
        // Serve may be waiting on a held reply. The flag has to be set and signalled before the
        // loopback server is torn down, so that the wait ends.
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_.reset();
}

std::vector<Request> Server::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void Server::Release() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The flag is never cleared, so one call lets the current hold and later ones through,
        // even if it comes before the wait starts.
        released_ = true;
    }
    cv_.notify_all();
}

void Server::Serve(const simnet::LoopbackServer& server, int fd) {
    std::string head;
    const std::size_t headLength = server.ReadHead(fd, head);
    if (headLength == 0) return;
    Request req;
    // Cutting the closing CRLF CRLF leaves the last header without a line end, which is why the
    // loop below takes npos to mean "up to the end".
    req.raw = head.substr(0, headLength - 4);
    std::size_t eol = req.raw.find("\r\n");
    std::string line = req.raw.substr(0, eol);
    std::size_t s1 = line.find(' ');
    // For "GET /x HTTP/1.1" s1 is 3 and s2 is 6, giving the target "/x". If no space is found, s1
    // + 1 wraps to 0 and this search fails too, so the connection ends without a record or reply.
    std::size_t s2 = line.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return;
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    while (eol != std::string::npos) {
        std::size_t next = req.raw.find("\r\n", eol + 2);
        std::string h = req.raw.substr(eol + 2, next == std::string::npos ? next : next - eol - 2);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            // Names are lowered so that lookups need one spelling; a repeated header keeps its
            // last value.
            req.headers[Lower(h.substr(0, colon))] = Trim(h.substr(colon + 1));
        }
        eol = next;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the handler runs and before any hold, so tests can count requests that
        // were never answered.
        requests_.push_back(req);
    }
    Response resp = handler_(req);
    if (resp.hold) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return released_ || stopping_; });
        // Stopping wins over a release: the connection ends without a reply.
        if (stopping_) return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += resp.body;
    simnet::LoopbackServer::WriteAll(fd, out);
}

bool HasBasicLogin(const Request& req, const std::string& user, const std::string& password) {
    auto it = req.headers.find("authorization");
    return it != req.headers.end() && it->second == "Basic " + Base64Encode(user + ":" + password);
}

bool HasDigestLogin(const Request& req, const std::string& user, const std::string& password,
                    const std::string& realm, const std::string& nonce) {
    auto it = req.headers.find("authorization");
    // The scheme name may be in any case. The substr(7) below is valid because a match here means
    // at least seven characters.
    if (it == req.headers.end() || Lower(it->second.substr(0, 7)) != "digest ") return false;
    auto p = nvrsim::detail::AuthParams(it->second.substr(7));
    if (p["username"] != user || p["realm"] != realm || p["nonce"] != nonce ||
        p["uri"] != req.target || p["qop"] != "auth") {
        return false;
    }
    // The RFC 7616 calculation with MD5 and qop=auth. nc and cnonce are taken from the header
    // because the client chooses them, while realm and nonce must equal the ones in the challenge.
    std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    std::string ha2 = Md5Hex(req.method + ":" + p["uri"]);
    std::string expect =
        Md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    return p["response"] == expect;
}

Response BasicChallenge(const std::string& realm) {
    Response r;
    r.status = 401;
    r.reason = "Unauthorized";
    r.headers.push_back({"WWW-Authenticate", "Basic realm=\"" + realm + "\""});
    r.body = "login";
    return r;
}

Response DigestChallenge(const std::string& realm, const std::string& nonce) {
    Response r;
    r.status = 401;
    r.reason = "Unauthorized";
    r.headers.push_back(
        {"WWW-Authenticate",
         "Digest realm=\"" + realm + "\", qop=\"auth\", nonce=\"" + nonce + "\", algorithm=MD5"});
    r.body = "login";
    return r;
}

}  // namespace httptest
