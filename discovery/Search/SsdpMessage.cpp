/*
 * Builds the two SSDP discovery requests and reads what comes back: the description URL, the end
 * of a header block, and whether a record is already in a table. The functions keep no state and
 * work only on the caller's buffers. The results differ in kind: the formatters return a length or
 * 0, the parsers use -1 for failure.
 */
#include "discovery/Search/SsdpMessage.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

constexpr char kFirstRequest[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "Host:239.255.255.250:1900\r\n"
    "ST:upnp:rootdevice\r\n"
    "Man:\"ssdp:discover\"\r\n"
    "MX:3\r\n"
    "\r\n";
constexpr char kSecondRequestFormat[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "Host:239.255.255.250:1900\r\n"
    "ST:upnp:rootdevice\r\n"
    "Man:\"ssdp:discover\"\r\n"
    "MX:3\r\n"
    "Port: %d\r\n"
    "\r\n";
static_assert(sizeof kFirstRequest - 1 == kSsdpFirstRequestLength);

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Offset of the first header line of `text` that begins with `name`, or npos.
std::size_t FindHeader(std::string_view text, std::string_view name) {
    for (std::size_t at = text.find(name); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
        // In "CONTENT-LOCATION:" the match follows a "-" and is passed over. A match at offset 0
        // does not count either, since no line end precedes it.
        if (at > 0 && IsLineEnd(text[at - 1])) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t SSDP_FormatFirstRequest(char* out, std::size_t size) {
    if (size < kSsdpFirstRequestLength) return 0;
    std::memcpy(out, kFirstRequest, kSsdpFirstRequestLength);
    if (size > kSsdpFirstRequestLength) out[kSsdpFirstRequestLength] = '\0';
    return kSsdpFirstRequestLength;
}

std::size_t SSDP_FormatSecondRequest(char* out, std::size_t size, std::uint16_t pushPort) {
    char text[160];
    const int length = std::snprintf(text, sizeof text, kSecondRequestFormat, pushPort);
    // The longest port, 65535, makes 110 bytes, so the text fits its 160. An output of exactly
    // that length is accepted but gets no NUL; callers have to use the returned length.
    if (length <= 0 || static_cast<std::size_t>(length) > size) return 0;
    std::memcpy(out, text, static_cast<std::size_t>(length));
    if (size > static_cast<std::size_t>(length)) out[length] = '\0';
    return static_cast<std::size_t>(length);
}

int SSDP_ParseLocation(const char* datagram, std::size_t length, char (&url)[kSsdpUrlSize]) {
    std::memset(url, 0, sizeof url);
    // A NUL ends the text, as it ends the datagram's text for every other reader.
    const std::string_view text(datagram, strnlen(datagram, length));
    for (const std::string_view name : {std::string_view("LOCATION:"), std::string_view("Location:")}) {
        const std::size_t at = FindHeader(text, name);
        if (at == std::string_view::npos) continue;
        // The value begins right after the colon, so a blank there becomes part of the URL.
        const std::size_t start = at + name.size();
        std::size_t end = start;
        while (end < text.size() && !IsLineEnd(text[end])) ++end;
        if (end - start > sizeof url - 1) return -1;  // a cut URL would name another resource
        std::memcpy(url, text.data() + start, end - start);
        return 0;
    }
    return -1;
}

long SSDP_FindHeaderEnd(const char* datagram, std::size_t length) {
    const std::string_view text(datagram, length);
    const std::size_t at = text.find("\r\n\r\n");
    // The 4 skips the blank line itself: for "A\r\n\r\nB" the match is at 1 and the result is 5,
    // the offset of "B".
    return at == std::string_view::npos ? -1 : static_cast<long>(at + 4);
}

int SSDP_FindPushed(const DeviceRecord* table, std::uint16_t count, const DeviceRecord* record) {
    for (std::uint16_t i = 0; i < count; ++i) {
        // A match returns 0, as in memcmp. Whole records are compared, including bytes behind each
        // text's NUL, so both have to be zeroed before they are filled.
        if (std::memcmp(&table[i], record, sizeof *record) == 0) return 0;
    }
    return 1;
}
