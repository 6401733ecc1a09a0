#include "tests/unit/http/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace httptest {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

void WriteAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

}  // namespace

Server::Server(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
}

Server::~Server() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<Request> Server::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void Server::Release() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
    }
    cv_.notify_all();
}

void Server::Run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        ::close(fd);
    }
}

void Server::Serve(int fd) {
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd pfd[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(pfd, 2, 10000) <= 0 || pfd[1].revents != 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    req.raw = head.substr(0, head.find("\r\n\r\n"));
    std::size_t eol = req.raw.find("\r\n");
    std::string line = req.raw.substr(0, eol);
    std::size_t s1 = line.find(' ');
    std::size_t s2 = line.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return;
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    while (eol != std::string::npos) {
        std::size_t next = req.raw.find("\r\n", eol + 2);
        std::string h = req.raw.substr(eol + 2, next == std::string::npos ? next : next - eol - 2);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            req.headers[Lower(h.substr(0, colon))] = Trim(h.substr(colon + 1));
        }
        eol = next;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
    }
    Response resp = handler_(req);
    if (resp.hold) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return released_ || stopping_; });
        if (stopping_) return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += resp.body;
    WriteAll(fd, out);
}

bool HasBasicLogin(const Request& req, const std::string& user, const std::string& password) {
    auto it = req.headers.find("authorization");
    return it != req.headers.end() && it->second == "Basic " + Base64Encode(user + ":" + password);
}

bool HasDigestLogin(const Request& req, const std::string& user, const std::string& password,
                    const std::string& realm, const std::string& nonce) {
    auto it = req.headers.find("authorization");
    if (it == req.headers.end() || Lower(it->second.substr(0, 7)) != "digest ") return false;
    auto p = nvrsim::detail::AuthParams(it->second.substr(7));
    if (p["username"] != user || p["realm"] != realm || p["nonce"] != nonce ||
        p["uri"] != req.target || p["qop"] != "auth") {
        return false;
    }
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
