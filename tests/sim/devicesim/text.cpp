// Text helpers, options and the protocol registry of the device simulator.
#include <charconv>
#include <cstdio>

#include "tests/sim/devicesim/framework.h"

namespace devicesim {

namespace {

// The map is a function-local static, built on the first call, so a static Registrar in another
// source file can register before main whatever order the files are initialised in. A map at
// namespace scope might not be constructed yet at that point.
std::map<std::string, ProtocolFactory>& MutableRegistry() {
    static std::map<std::string, ProtocolFactory> registry;
    return registry;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal number in [0, max] filling all of text.
std::optional<unsigned long> ParseDecimal(std::string_view text, unsigned long max) {
    // Ten characters are plenty for the limits used here, 255 and 65535. Leading zeros count
    // towards the length.
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text rejects trailing characters such as "80x". A sign
    // fails too, because from_chars takes none for an unsigned type.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::string Device::MacText() const {
    // 17 characters of text plus the terminating null.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

std::string IpText(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
           std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

std::optional<std::uint32_t> ParseIp(std::string_view text) {
    std::uint32_t ip = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all the remaining text, so "1.2.3.4.5" hands "4.5" to
        // ParseDecimal, which refuses it.
        std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto value = ParseDecimal(text.substr(0, dot), 255);
        if (!value) return std::nullopt;
        ip = (ip << 8) | static_cast<std::uint32_t>(*value);
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return ip;
}

std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        int hi = HexValue(text[3 * i]), lo = HexValue(text[3 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The i < 5 test keeps the index inside the 17 characters, as no separator follows the
        // last pair. Each separator is checked by itself, so a mix of '-' and ':' passes.
        if (i < 5 && text[3 * i + 2] != '-' && text[3 * i + 2] != ':') return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return mac;
}

std::string HexText(Bytes data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Holds the first digit of a pair until its second arrives; -1 means none is waiting.
    // Whitespace may even split a pair: "0 a" gives the byte 0x0a.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        int v = HexValue(c);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A digit still waiting means an odd count. Empty text passes and gives an empty vector.
    if (high >= 0) return std::nullopt;
    return out;
}

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto ip = ParseIp(text.substr(0, colon));
    auto port = ParseDecimal(text.substr(colon + 1), 65535);
    if (!ip || !port) return std::nullopt;
    return Endpoint{*ip, static_cast<std::uint16_t>(*port)};
}

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        if (!part.empty()) parts.emplace_back(part);
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
        // forever.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return parts;
}

void SendMalformed(Host& host, std::uint16_t localPort, const Endpoint& to,
                   const std::function<std::vector<std::uint8_t>(const std::string&, int)>& make) {
    int n = 0;
    for (const auto& kind : SplitList(host.Options().Get("malformed"))) {
        // The number advances only after a datagram is sent on: if the second of three kinds is
        // unknown, the third still gets n = 2.
        const std::vector<std::uint8_t> datagram = make(kind, n + 1);
        if (datagram.empty()) continue;
        host.SendTo(localPort, to, datagram);
        ++n;
    }
}

std::string OptionSet::Get(std::string_view key, std::string_view fallback) const {
    auto it = values_.find(key);
    // A key given without a value yields the empty string, not the fallback.
    return it == values_.end() ? std::string(fallback) : it->second;
}

long long OptionSet::GetInt(std::string_view key, long long fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    const std::string& s = it->second;
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // An empty value, trailing text such as "12ms" and a number too large for long long all give
    // the fallback; negative numbers are accepted.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fallback;
    return value;
}

std::vector<Device> MakeDeviceTable(const Device& base, std::size_t count) {
    std::uint64_t mac = 0;
    for (std::uint8_t b : base.mac) mac = (mac << 8) | b;
    std::vector<Device> table;
    table.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        Device d = base;
        // The carry runs through all six bytes, so a MAC ending in 4d-ff is followed by one ending
        // in 4e-00. The mask wraps the highest MAC round to zero.
        std::uint64_t m = (mac + k) & 0xffffffffffffull;
        for (int b = 5; b >= 0; --b, m >>= 8) d.mac[static_cast<std::size_t>(b)] = m & 0xff;
        d.ip = base.ip + static_cast<std::uint32_t>(k);
        table.push_back(std::move(d));
    }
    return table;
}

Registrar::Registrar(std::string name, ProtocolFactory factory) {
    // Registering a name again replaces the earlier factory.
    MutableRegistry()[std::move(name)] = std::move(factory);
}

const std::map<std::string, ProtocolFactory>& Registry() {
    return MutableRegistry();
}

}  // namespace devicesim
