// Simulated Axis cameras as multicast DNS responders (RFC 6762 / RFC 6763 service discovery).
//
// Listens on 5353 in the group 224.0.0.251. A query (QR bit clear) whose questions ask for PTR
// (12) or ANY (255) of "_axis-video._tcp.local" (letter case ignored) is counted and answered
// once per device of the table:
//   PTR  _axis-video._tcp.local -> INSTANCE._axis-video._tcp.local   (shared: no cache-flush)
//   TXT  INSTANCE...: "txtvers=1", extra strings, "macaddress=<12 hex digits>"
//   SRV  INSTANCE...: priority 0, weight 0, the device's HTTP port, target HOST.local
//   A    HOST.local: the device's address
// INSTANCE is "<model> - <MAC digits>", HOST is "axis-<mac digits in lower case>". A query
// from port 5353 is answered by multicast to 224.0.0.251:5353 with id 0 and no question; one
// from another port (a legacy unicast query) to its sender, with its id and question echoed.
//
// Options:
//   silent            count and report queries, send nothing
//   section=answer    SRV, TXT and the address records as answers (avahi's layout); default:
//                     additional records
//   enumerate         also answer with the service enumeration PTR
//                     (_services._dns-sd._udp.local -> _axis-video._tcp.local), as mdnsd does
//   compress          names compressed by pointers to earlier names
//   noflush           no cache-flush bit on the unique records
//   txt-extra=N       N more TXT strings ("key<i>=value<i>") before the MAC string
//   mac-lower         the MAC digits in lower case
//   linklocal         a 169.254 A record before the device's address
//   repeat-a          the A record twice
//   aaaa              an AAAA record (fe80::) for the host
//   ptr-only-repeat   a query within a second of an answer gets the PTR alone (mdnsd does so)
//   instance=TEXT     the instance text of the first device (others: TEXT-2, TEXT-3, ...)
//   malformed=KINDS   before the good answers, one malformed response per kind (each a camera
//                     10.99.99.99, MAC 02-00-00-00-00-99, were it read loosely); KINDS is a
//                     comma-separated list of self-pointer, pointer-loop, truncated, bad-class,
//                     short-a, short-srv, long-ptr, counts, label-past-end
//
// Report lines: "query mdns N FROM" for the N-th Axis query (FROM is "a.b.c.d:port"), then
// "answer mdns N" (or "answer mdns N ptr-only") once the answers of that query are sent.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/devicesim/protocol.h"

namespace {

constexpr std::uint16_t kPort = 5353;
constexpr std::uint32_t kGroup = 0xE00000FB;  // 224.0.0.251
constexpr std::uint16_t kPtr = 12, kTxt = 16, kSrv = 33, kA = 1, kAaaa = 28, kAny = 255;
constexpr std::uint16_t kIn = 1, kFlushBit = 0x8000;
constexpr char kService[] = "_axis-video._tcp.local";
constexpr char kEnumeration[] = "_services._dns-sd._udp.local";

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A DNS message written front to back; names optionally compressed against earlier ones.
class Writer {
  public:
    explicit Writer(bool compress) : compress_(compress) {}

    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v >> 8));
        U8(static_cast<std::uint8_t>(v));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v >> 16));
        U16(static_cast<std::uint16_t>(v));
    }
    void Put(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    void Header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an,
                std::uint16_t ns, std::uint16_t ar) {
        U16(id), U16(flags), U16(qd), U16(an), U16(ns), U16(ar);
    }
    // Labels of a dotted name; with compression a known suffix becomes a pointer.
    void Name(const std::string& dotted) {
        std::string rest = dotted;
        while (!rest.empty()) {
            const std::string key = Lower(rest);
            auto known = offsets_.find(key);
            if (compress_ && known != offsets_.end()) {
                U16(static_cast<std::uint16_t>(0xC000 | known->second));
                return;
            }
            if (bytes_.size() < 0x3FFF) offsets_.emplace(key, bytes_.size());
            const std::size_t dot = rest.find('.');
            const std::string label = rest.substr(0, dot);
            U8(static_cast<std::uint8_t>(label.size()));
            Put(label);
            rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
        }
        U8(0);
    }
    // A record; `rdata` writes the data, whose length is filled in afterwards.
    template <typename F>
    void Record(const std::string& owner, std::uint16_t type, std::uint16_t dnsClass,
                std::uint32_t ttl, F rdata) {
        Name(owner);
        U16(type), U16(dnsClass), U32(ttl);
        const std::size_t lengthAt = bytes_.size();
        U16(0);
        rdata();
        const std::size_t length = bytes_.size() - lengthAt - 2;
        bytes_[lengthAt] = static_cast<std::uint8_t>(length >> 8);
        bytes_[lengthAt + 1] = static_cast<std::uint8_t>(length);
    }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

  private:
    bool compress_;
    std::vector<std::uint8_t> bytes_;
    std::map<std::string, std::size_t> offsets_;
};

// The first question's name and type of a query, read from the wire (pointers followed a few
// levels deep); nothing when the bytes do not hold one.
struct Question {
    std::string name;
    std::uint16_t type = 0;
    std::size_t end = 0;  // offset after the question
};

bool ReadName(devicesim::Bytes m, std::size_t pos, int depth, std::string* out,
              std::size_t* after) {
    bool jumped = false;
    for (int guard = 0; guard < 128; ++guard) {
        if (pos >= m.size()) return false;
        const std::uint8_t len = m[pos];
        if (len == 0) {
            if (!jumped) *after = pos + 1;
            return true;
        }
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= m.size() || depth > 8) return false;
            if (!jumped) *after = pos + 2;
            jumped = true;
            pos = static_cast<std::size_t>((len & 0x3F) << 8 | m[pos + 1]);
            ++depth;
            continue;
        }
        if (len > 63 || pos + 1 + len > m.size()) return false;
        if (!out->empty()) out->push_back('.');
        out->append(reinterpret_cast<const char*>(m.data() + pos + 1), len);
        pos += 1 + len;
    }
    return false;
}

std::vector<Question> ReadQuestions(devicesim::Bytes m) {
    std::vector<Question> questions;
    if (m.size() < 12) return questions;
    const unsigned qd = static_cast<unsigned>(m[4] << 8 | m[5]);
    std::size_t pos = 12;
    for (unsigned i = 0; i < qd; ++i) {
        Question q;
        std::size_t after = 0;
        if (!ReadName(m, pos, 0, &q.name, &after) || after + 4 > m.size()) break;
        q.type = static_cast<std::uint16_t>(m[after] << 8 | m[after + 1]);
        q.end = after + 4;
        pos = q.end;
        questions.push_back(q);
    }
    return questions;
}

std::string MacDigits(const devicesim::Device& d, bool lower) {
    char text[13];
    for (int i = 0; i < 6; ++i) {
        std::snprintf(text + 2 * i, 3, lower ? "%02x" : "%02X", d.mac[static_cast<std::size_t>(i)]);
    }
    return text;
}

class MdnsCamera : public devicesim::Protocol {
  public:
    explicit MdnsCamera(devicesim::Host& host) : host_(host) {}

    devicesim::Binding Bind() override {
        return {.udpPorts = {kPort}, .multicastGroups = {kGroup}};
    }

    void OnDatagram(std::uint16_t, const devicesim::Endpoint& from,
                    devicesim::Bytes data) override {
        if (data.size() < 12 || (data[2] & 0x80) != 0) return;  // responses are not queries
        const std::vector<Question> questions = ReadQuestions(data);
        const auto asks = std::find_if(questions.begin(), questions.end(), [](const Question& q) {
            return Lower(q.name) == kService && (q.type == kPtr || q.type == kAny);
        });
        if (asks == questions.end()) return;
        ++queries_;
        host_.Report("query mdns " + std::to_string(queries_) + " " + devicesim::IpText(from.ip) +
                     ":" + std::to_string(from.port));
        const auto& opt = host_.Options();
        if (opt.Has("silent")) return;

        const bool legacy = from.port != kPort;
        const devicesim::Endpoint to = legacy ? from : devicesim::Endpoint{kGroup, kPort};
        if (opt.Has("malformed")) {
            std::string kinds = opt.Get("malformed");
            for (std::size_t start = 0; start <= kinds.size();) {
                const std::size_t comma = std::min(kinds.find(',', start), kinds.size());
                SendMalformed(kinds.substr(start, comma - start), to);
                start = comma + 1;
            }
        }

        const auto now = std::chrono::steady_clock::now();
        const bool ptrOnly = opt.Has("ptr-only-repeat") && answeredOnce_ &&
                             now - lastAnswer_ < std::chrono::seconds(1);
        int index = 0;
        for (const devicesim::Device& d : host_.Devices()) {
            Writer w(opt.Has("compress"));
            Answer(w, d, index++, ptrOnly, legacy ? &data : nullptr, *asks);
            host_.SendTo(kPort, to, w.Bytes());
        }
        if (!ptrOnly) {
            answeredOnce_ = true;
            lastAnswer_ = now;
        }
        host_.Report("answer mdns " + std::to_string(queries_) + (ptrOnly ? " ptr-only" : ""));
    }

  private:
    std::string Instance(const devicesim::Device& d, int index) const {
        const auto& opt = host_.Options();
        if (opt.Has("instance")) {
            return index == 0 ? opt.Get("instance")
                              : opt.Get("instance") + "-" + std::to_string(index + 1);
        }
        return d.model + " - " + MacDigits(d, false);
    }

    void Answer(Writer& w, const devicesim::Device& d, int index, bool ptrOnly,
                const devicesim::Bytes* legacyQuery, const Question& question) {
        const auto& opt = host_.Options();
        const std::string instance = Instance(d, index) + "." + kService;
        const std::string hostName = "axis-" + MacDigits(d, true) + ".local";
        const std::uint16_t unique = static_cast<std::uint16_t>(
            kIn | (opt.Has("noflush") || legacyQuery != nullptr ? 0 : kFlushBit));
        const std::uint32_t ttl = legacyQuery != nullptr ? 10 : 120;
        const bool inAnswers = opt.Get("section") == "answer";
        const bool enumerate = opt.Has("enumerate");

        struct Pending {
            std::string owner;
            std::uint16_t type;
            std::uint16_t dnsClass;
            std::function<void()> rdata;
        };
        std::vector<Pending> answers, additional;
        if (enumerate) {
            answers.push_back({kEnumeration, kPtr, kIn, [&w] { w.Name(kService); }});
        }
        answers.push_back({kService, kPtr, kIn, [&w, instance] { w.Name(instance); }});
        if (!ptrOnly) {
            std::vector<Pending>& rest = inAnswers ? answers : additional;
            const bool lower = opt.Has("mac-lower");
            const long long extra = opt.GetInt("txt-extra", 0);
            rest.push_back({instance, kTxt, unique, [&w, &d, lower, extra] {
                                std::vector<std::string> strings = {"txtvers=1"};
                                for (long long i = 1; i <= extra; ++i) {
                                    strings.push_back("key" + std::to_string(i) + "=value" +
                                                      std::to_string(i));
                                }
                                strings.push_back("macaddress=" + MacDigits(d, lower));
                                for (const std::string& s : strings) {
                                    w.U8(static_cast<std::uint8_t>(s.size()));
                                    w.Put(s);
                                }
                            }});
            rest.push_back({instance, kSrv, unique, [&w, &d, hostName] {
                                w.U16(0), w.U16(0), w.U16(d.httpPort);
                                w.Name(hostName);
                            }});
            if (opt.Has("aaaa")) {
                rest.push_back({hostName, kAaaa, unique, [&w, &d] {
                                    w.U16(0xfe80), w.U16(0), w.U32(0), w.U32(d.ip), w.U32(d.ip);
                                }});
            }
            auto address = [&w](std::uint32_t ip) { return [&w, ip] { w.U32(ip); }; };
            if (opt.Has("linklocal")) {
                rest.push_back({hostName, kA, unique, address(0xA9FE0000u | (d.ip & 0xFFFF))});
            }
            rest.push_back({hostName, kA, unique, address(d.ip)});
            if (opt.Has("repeat-a")) rest.push_back({hostName, kA, unique, address(d.ip)});
        }

        if (legacyQuery != nullptr) {
            const devicesim::Bytes& q = *legacyQuery;
            w.Header(static_cast<std::uint16_t>(q[0] << 8 | q[1]), 0x8400, 1,
                     static_cast<std::uint16_t>(answers.size()), 0,
                     static_cast<std::uint16_t>(additional.size()));
            w.Bytes().insert(w.Bytes().end(), q.begin() + 12,
                             q.begin() + static_cast<std::ptrdiff_t>(question.end));
        } else {
            w.Header(0, 0x8400, 0, static_cast<std::uint16_t>(answers.size()), 0,
                     static_cast<std::uint16_t>(additional.size()));
        }
        for (const Pending& p : answers) w.Record(p.owner, p.type, p.dnsClass, ttl, p.rdata);
        for (const Pending& p : additional) w.Record(p.owner, p.type, p.dnsClass, ttl, p.rdata);
    }

    // A response that is not a well-formed message, laid out so that a loose reading would
    // list the camera 10.99.99.99.
    void SendMalformed(const std::string& kind, const devicesim::Endpoint& to) {
        const std::string instance = std::string("FAKE-CAMERA.") + kService;
        const std::string host = "fake.local";
        Writer w(false);
        auto fake = [&](std::uint16_t aClass, std::uint16_t aLength, std::uint16_t an) {
            w.Header(0, 0x8400, 0, an, 0, 2);
            w.Record(kService, kPtr, kIn, 120, [&] { w.Name(instance); });
            w.Record(instance, kTxt, kIn, 120, [&] {
                w.U8(23);
                w.Put("macaddress=020000000099");
            });
            w.Name(host);
            w.U16(kA), w.U16(aClass), w.U32(120), w.U16(aLength);
            w.U32(0x0A636363);  // 10.99.99.99
        };
        if (kind == "self-pointer" || kind == "pointer-loop") {
            fake(kIn, 4, 1);
            // The A record's owner name becomes a pointer to itself (or to the one before).
            auto& b = w.Bytes();
            const std::size_t nameAt = b.size() - 4 - 10 - (host.size() + 2);
            const std::size_t target = kind == "self-pointer" ? nameAt : nameAt + 2;
            b[nameAt] = static_cast<std::uint8_t>(0xC0 | target >> 8);
            b[nameAt + 1] = static_cast<std::uint8_t>(target);
            if (kind == "pointer-loop") {
                b[nameAt + 2] = static_cast<std::uint8_t>(0xC0 | nameAt >> 8);
                b[nameAt + 3] = static_cast<std::uint8_t>(nameAt);
            }
        } else if (kind == "truncated") {
            fake(kIn, 4, 1);
            w.Bytes().resize(w.Bytes().size() - 3);
        } else if (kind == "bad-class") {
            fake(3, 4, 1);
        } else if (kind == "short-a") {
            // rdlength 3: the address spills into the next record's place.
            fake(kIn, 3, 1);
        } else if (kind == "counts") {
            fake(kIn, 4, 0xFFFF);
        } else if (kind == "short-srv" || kind == "long-ptr" || kind == "label-past-end") {
            // label-past-end: a third additional record whose name runs past the end.
            w.Header(0, 0x8400, 0, 1, 0, kind == "label-past-end" ? 3 : 2);
            if (kind == "long-ptr") {
                // rdlength 2 for a PTR name that runs on for many more bytes.
                w.Name(kService);
                w.U16(kPtr), w.U16(kIn), w.U32(120), w.U16(2);
                w.Name(instance);
            } else {
                w.Record(kService, kPtr, kIn, 120, [&] { w.Name(instance); });
            }
            if (kind == "short-srv") {
                w.Name(instance);
                w.U16(kSrv), w.U16(kIn), w.U32(120), w.U16(4);
                w.U16(0), w.U16(0);
            } else {
                w.Record(instance, kTxt, kIn, 120, [&] {
                    w.U8(23);
                    w.Put("macaddress=020000000099");
                });
            }
            w.Record(host, kA, kIn, 120, [&] { w.U32(0x0A636363); });
            if (kind == "label-past-end") {
                w.U8(0x3F);
                w.Put("abc");
            }
        } else {
            host_.Report("error unknown malformed kind " + kind);
            return;
        }
        host_.SendTo(kPort, to, w.Bytes());
    }

    devicesim::Host& host_;
    int queries_ = 0;
    bool answeredOnce_ = false;
    std::chrono::steady_clock::time_point lastAnswer_{};
};

devicesim::Registrar reg("mdns",
                         [](devicesim::Host& h) { return std::make_unique<MdnsCamera>(h); });

}  // namespace
