/*
 * Checks host, port and path texts character by character before an address is built from them.
 */
#include "platform/video/stream_address.h"

#include "common/text.h"

namespace video {

bool ValidHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    bool numeric = true;
    for (char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.') return false;
        if (!digit && c != '.') numeric = false;
    }
    // A text of digits and dots, such as "1234", is settled by ParseDotted and not tried as a host
    // name.
    if (numeric) return vantrel::ParseDotted(host).has_value();
    return host.front() != '-' && host.front() != '.';
}

std::optional<int> ParsePort(std::string_view text) {
    const std::string_view t = vantrel::Trim(text);
    // Five digits at most keep the sum below 100000; "00554" still gives 554.
    if (t.empty() || t.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

bool ValidPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    for (char c : path) {
        // Unsigned, so that bytes from 0x80 up pass and do not compare as below 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '#') return false;
    }
    return true;
}

}  // namespace video
