// Simulated NVR: the HTTP face of its parameter script "/param.cgi" for the group
// svr.network, behind a Basic or Digest (MD5, qop=auth) login.
//
// NvrDevice is the transport-free core: feed it a complete request head, send what it returns.
// It is header-only so that a device simulator protocol can use it by including this file.
// NvrServer (nvr_server.cpp) runs one NvrDevice on a TCP port of 127.0.0.1 on its own thread,
// for unit tests.
//
// Options (ApplyOption, as from `--opt key=value`):
//   user=U pass=P          login (default admin / admin)
//   auth=basic|digest      scheme asked for in the 401 challenge (default basic)
//   crlf=1                 CR LF line ends in the get reply (default LF)
//   delay-ms=N             answer each request N ms late (done by the transport)
//   reply=normal|error|empty|single|short|badport
//                          get reply: 16 lines; "error"; nothing; one line without a line end;
//                          the first `lines` lines (default 15); line 10 not a number.
//                          error and empty also answer a set that way, without applying it.
//   lines=N                line count for reply=short
//   set-reply=TEXT         answer TEXT to every set (applied only when TEXT begins with "OK")
//   svr.network.KEY=VALUE  initial value of one of the 16 lines
//
// Set queries are split at "&" and "=" and then percent-decoded, so an encoded "&" stays inside
// its value.
//
// Report lines: "request TARGET" for each request that passed the login, "unauthorized TARGET"
// for each answered with 401. The password is never reported.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace simnet {
class LoopbackServer;
}

namespace nvrsim {

inline std::string Md5Hex(std::string_view data) {
    static const std::uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::string msg(data);
    std::uint64_t bits = static_cast<std::uint64_t>(msg.size()) * 8;
    msg += static_cast<char>(0x80);
    while (msg.size() % 64 != 56) msg += '\0';
    for (int i = 0; i < 8; ++i) msg += static_cast<char>((bits >> (8 * i)) & 0xff);
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t off = 0; off < msg.size(); off += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + off + 4 * i);
            w[i] = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                   (static_cast<std::uint32_t>(p[2]) << 16) |
                   (static_cast<std::uint32_t>(p[3]) << 24);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            std::uint32_t t = d;
            d = c;
            c = b;
            std::uint32_t x = a + f + k[i] + w[g];
            b = b + ((x << r[i]) | (x >> (32 - r[i])));
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::uint32_t v : h) {
        for (int i = 0; i < 4; ++i) {
            unsigned byte = (v >> (8 * i)) & 0xff;
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

inline std::string Base64Encode(std::string_view data) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    if (i < data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += i + 1 < data.size() ? tbl[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace detail {

inline std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

inline std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// key="value" / key=value pairs of a Digest Authorization header.
inline std::map<std::string, std::string> AuthParams(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
        std::size_t eq = text.find('=', i);
        if (eq == std::string::npos) break;
        std::string key = Lower(Trim(text.substr(i, eq - i)));
        std::size_t v = eq + 1;
        std::string value;
        if (v < text.size() && text[v] == '"') {
            std::size_t close = text.find('"', v + 1);
            if (close == std::string::npos) close = text.size();
            value = text.substr(v + 1, close - v - 1);
            i = close + 1;
        } else {
            std::size_t comma = text.find(',', v);
            if (comma == std::string::npos) comma = text.size();
            value = Trim(text.substr(v, comma - v));
            i = comma;
        }
        out[key] = value;
    }
    return out;
}

inline bool ParseInt(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty() || text.size() > 12) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// %XX sequences of a query key or value decoded, as a CGI does; false for a broken one.
inline bool PercentDecode(const std::string& text, std::string& out) {
    out.clear();
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return false;
        out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        i += 2;
    }
    return true;
}

}  // namespace detail

// The 16 lines of svr.network in the order the tool reads them: the first (static) address
// set, the second (current) set, the HTTP port, four further values, and the static flag that
// selects the first set.
inline const std::array<const char*, 16>& NetworkKeys() {
    static const std::array<const char*, 16> keys = {"svr.network.staticipaddr",
                                                     "svr.network.staticsubnetmask",
                                                     "svr.network.defaultrouter",
                                                     "svr.network.staticdnsserver1",
                                                     "svr.network.staticdnsserver2",
                                                     "svr.network.ipaddr",
                                                     "svr.network.subnetmask",
                                                     "svr.network.gateway",
                                                     "svr.network.dnsserver1",
                                                     "svr.network.dnsserver2",
                                                     "svr.network.httpport",
                                                     "svr.network.rtspport",
                                                     "svr.network.dataport",
                                                     "svr.network.upnp",
                                                     "svr.network.ddns",
                                                     "svr.network.staticip"};
    return keys;
}

struct NvrConfig {
    enum class Auth { Basic, Digest };
    enum class Reply { Normal, Error, Empty, Single, Short, BadPort };

    // The device's own values, the initial content of both address sets.
    std::string ip = "10.61.1.1";
    std::string mask = "255.255.0.0";
    std::string gateway = "10.61.0.254";
    std::string dns1 = "10.61.0.254";
    std::string dns2 = "";
    int httpPort = 80;

    std::string user = "admin";
    std::string password = "admin";
    Auth auth = Auth::Basic;
    bool crlf = false;
    int delayMs = 0;
    Reply reply = Reply::Normal;
    int shortLines = 15;
    std::optional<std::string> setReply;
    std::map<std::string, std::string> lineValues;  // svr.network.KEY overrides

    // True for the option keys ApplyOption takes.
    static bool Knows(const std::string& key) {
        static const char* const keys[] = {"user",     "pass",  "auth",  "crlf",
                                           "delay-ms", "reply", "lines", "set-reply"};
        for (const char* k : keys) {
            if (key == k) return true;
        }
        return key.rfind("svr.network.", 0) == 0;
    }

    // Applies one option; false (with a reason) for an unknown key or a bad value.
    bool ApplyOption(const std::string& key, const std::string& value, std::string* why) {
        long long n = 0;
        auto fail = [&](const std::string& text) {
            if (why != nullptr) *why = text;
            return false;
        };
        if (key == "user") {
            user = value;
        } else if (key == "pass") {
            password = value;
        } else if (key == "auth") {
            if (value == "basic") {
                auth = Auth::Basic;
            } else if (value == "digest") {
                auth = Auth::Digest;
            } else {
                return fail("auth must be basic or digest");
            }
        } else if (key == "crlf") {
            crlf = value != "0" && value != "false";
        } else if (key == "delay-ms") {
            if (!detail::ParseInt(value, 0, 600000, n)) return fail("delay-ms: bad number");
            delayMs = static_cast<int>(n);
        } else if (key == "reply") {
            static const std::map<std::string, Reply> modes = {
                {"normal", Reply::Normal}, {"error", Reply::Error}, {"empty", Reply::Empty},
                {"single", Reply::Single}, {"short", Reply::Short}, {"badport", Reply::BadPort}};
            auto it = modes.find(value);
            if (it == modes.end()) return fail("reply: unknown mode");
            reply = it->second;
        } else if (key == "lines") {
            if (!detail::ParseInt(value, 0, 16, n)) return fail("lines: 0 to 16");
            shortLines = static_cast<int>(n);
        } else if (key == "set-reply") {
            setReply = value;
        } else if (key.rfind("svr.network.", 0) == 0) {
            bool known = false;
            for (const char* k : NetworkKeys()) known = known || key == k;
            if (!known) return fail("unknown line " + key);
            lineValues[key] = value;
        } else {
            return fail("unknown option " + key);
        }
        return true;
    }
};

// One HTTP request head: the method, the target and the Authorization header's value.
struct RequestHead {
    std::string method;
    std::string target;
    std::string authorization;
};

// Reads the request line and the Authorization header; false for a malformed request line.
inline bool ParseRequestHead(const std::string& head, RequestHead& out) {
    std::size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    std::size_t s1 = line.find(' ');
    std::size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string::npos) return false;
    out.method = line.substr(0, s1);
    out.target = line.substr(s1 + 1, s2 - s1 - 1);
    out.authorization.clear();
    while (eol != std::string::npos && eol + 2 < head.size()) {
        std::size_t next = head.find("\r\n", eol + 2);
        std::string h = head.substr(eol + 2, next == std::string::npos ? next : next - eol - 2);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos && detail::Lower(h.substr(0, colon)) == "authorization") {
            out.authorization = detail::Trim(h.substr(colon + 1));
        }
        eol = next;
    }
    return true;
}

// A Basic or Digest (MD5, qop=auth) login: the challenge to send with 401 and the check of an
// Authorization header.
class HttpLogin {
  public:
    HttpLogin(bool digest, std::string user, std::string password, std::string realm)
        : digest_(digest),
          user_(std::move(user)),
          password_(std::move(password)),
          realm_(std::move(realm)) {
        std::random_device rd;
        nonce_ = Md5Hex(std::to_string(rd()) + ":" + std::to_string(rd())).substr(0, 16);
    }

    std::string Challenge() const {
        return digest_ ? "Digest realm=\"" + realm_ + "\", qop=\"auth\", nonce=\"" + nonce_ +
                             "\", algorithm=MD5"
                       : "Basic realm=\"" + realm_ + "\"";
    }

    bool Authorized(const RequestHead& request) const {
        if (!digest_) {
            return request.authorization == "Basic " + Base64Encode(user_ + ":" + password_);
        }
        if (detail::Lower(request.authorization.substr(0, 7)) != "digest ") return false;
        auto p = detail::AuthParams(request.authorization.substr(7));
        if (p["username"] != user_ || p["realm"] != realm_ || p["nonce"] != nonce_ ||
            p["uri"] != request.target || p["qop"] != "auth") {
            return false;
        }
        std::string ha1 = Md5Hex(user_ + ":" + realm_ + ":" + password_);
        std::string ha2 = Md5Hex(request.method + ":" + request.target);
        return p["response"] ==
               Md5Hex(ha1 + ":" + nonce_ + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    }

  private:
    bool digest_;
    std::string user_;
    std::string password_;
    std::string realm_;
    std::string nonce_;
};

class NvrDevice {
  public:
    explicit NvrDevice(NvrConfig config)
        : config_(std::move(config)),
          login_(config_.auth == NvrConfig::Auth::Digest, config_.user, config_.password, kRealm) {
        const std::string port = std::to_string(config_.httpPort);
        values_ = {config_.ip, config_.mask, config_.gateway, config_.dns1, config_.dns2,
                   config_.ip, config_.mask, config_.gateway, config_.dns1, config_.dns2,
                   port,       "554",        "9000",          "1",          "0",
                   "1"};
        for (std::size_t i = 0; i < values_.size(); ++i) {
            auto it = config_.lineValues.find(NetworkKeys()[i]);
            if (it != config_.lineValues.end()) values_[i] = it->second;
        }
    }

    const NvrConfig& config() const { return config_; }

    // The 16 "key=value" lines as they stand now.
    std::vector<std::string> NetworkLines() const {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            lines.push_back(std::string(NetworkKeys()[i]) + "=" + values_[i]);
        }
        return lines;
    }

    // Length of the request head (through the blank line) at the start of `buffer`, or 0 while
    // it is incomplete.
    static std::size_t RequestHeadLength(const std::string& buffer) {
        std::size_t end = buffer.find("\r\n\r\n");
        return end == std::string::npos ? 0 : end + 4;
    }

    // The complete response to one request head; report lines are appended to `reports`.
    std::string Respond(const std::string& head, std::vector<std::string>& reports) {
        RequestHead request;
        if (!ParseRequestHead(head, request)) {
            reports.push_back("bad-request");
            return Http(400, "Bad Request", {}, "bad request");
        }
        const std::string& method = request.method;
        const std::string& target = request.target;
        if (!login_.Authorized(request)) {
            reports.push_back("unauthorized " + target);
            return Http(401, "Unauthorized", "WWW-Authenticate: " + login_.Challenge() + "\r\n",
                        "Unauthorized");
        }
        reports.push_back("request " + target);
        if (method != "GET") return Http(405, "Method Not Allowed", {}, "");

        static const std::string kGet = "/param.cgi?action=get&group=svr.network";
        static const std::string kSet = "/param.cgi?action=set&";
        if (target == kGet) return Http(200, "OK", {}, GetBody());
        if (target.rfind(kSet, 0) == 0) return Http(200, "OK", {}, Set(target.substr(kSet.size())));
        if (target.rfind("/param.cgi?", 0) == 0) return Http(200, "OK", {}, "error");
        return Http(404, "Not Found", {}, "not found");
    }

  private:
    static constexpr const char* kRealm = "NVR";

    std::string GetBody() const {
        const std::string eol = config_.crlf ? "\r\n" : "\n";
        std::vector<std::string> lines = NetworkLines();
        switch (config_.reply) {
            case NvrConfig::Reply::Error:
                return "error";
            case NvrConfig::Reply::Empty:
                return "";
            case NvrConfig::Reply::Single:
                return lines[0];
            case NvrConfig::Reply::Short:
                lines.resize(static_cast<std::size_t>(config_.shortLines));
                break;
            case NvrConfig::Reply::BadPort:
                lines[10] = std::string(NetworkKeys()[10]) + "=http";
                break;
            case NvrConfig::Reply::Normal:
                break;
        }
        std::string body;
        for (const std::string& l : lines) body += l + eol;
        return body;
    }

    std::string Set(const std::string& query) {
        if (config_.reply == NvrConfig::Reply::Error) return "error";
        if (config_.reply == NvrConfig::Reply::Empty) return "";
        std::vector<std::pair<std::size_t, std::string>> changes;
        std::size_t i = 0;
        while (i <= query.size()) {
            std::size_t amp = query.find('&', i);
            if (amp == std::string::npos) amp = query.size();
            std::string pair = query.substr(i, amp - i);
            std::size_t eq = pair.find('=');
            if (eq == std::string::npos) return "error";
            std::string key, value;
            if (!detail::PercentDecode(pair.substr(0, eq), key) ||
                !detail::PercentDecode(pair.substr(eq + 1), value)) {
                return "error";
            }
            if (key == "svr.network.dhcp") {
                if (value != "0" && value != "1") return "error";
                changes.push_back({15, value == "0" ? "1" : "0"});
            } else {
                std::size_t index = 0;
                static const std::size_t settable[] = {0, 1, 2, 3, 4, 10};
                bool found = false;
                for (std::size_t s : settable) {
                    if (key == NetworkKeys()[s]) {
                        index = s;
                        found = true;
                    }
                }
                long long port = 0;
                if (!found || (index == 10 && !detail::ParseInt(value, 1, 65535, port))) {
                    return "error";
                }
                changes.push_back({index, value});
            }
            i = amp + 1;
        }
        if (config_.setReply && config_.setReply->rfind("OK", 0) != 0) return *config_.setReply;
        for (const auto& [index, value] : changes) values_[index] = value;
        return config_.setReply ? *config_.setReply : "OK";
    }

    static std::string Http(int status, const std::string& reason, const std::string& headers,
                            const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Type: text/plain\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
               body;
    }

    NvrConfig config_;
    HttpLogin login_;
    std::array<std::string, 16> values_;
};

// One NvrDevice on 127.0.0.1 (a free port unless one is given), served on a thread, one
// connection at a time.
class NvrServer {
  public:
    explicit NvrServer(NvrConfig config, int port = 0);  // throws std::runtime_error
    ~NvrServer();
    NvrServer(const NvrServer&) = delete;
    NvrServer& operator=(const NvrServer&) = delete;

    int port() const { return port_; }
    std::vector<std::string> reports() const;
    std::vector<std::string> NetworkLines() const;

  private:
    void Serve(const simnet::LoopbackServer& server, int fd);

    NvrDevice device_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<std::string> reports_;
    std::unique_ptr<simnet::LoopbackServer> server_;
    int port_ = 0;
};

}  // namespace nvrsim
