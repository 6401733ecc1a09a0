/*
 * Reads numbers and addresses out of text and writes addresses and URL text, keeping no state
 * between calls. The two integer readers differ in strictness: one takes the number a text starts
 * with and caps it, the other refuses a text with anything else in it and reports a value outside
 * the range.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace vantrel {

namespace {
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

// The cap is applied after each digit, so limit * 10 + 9 must fit in a long long. With limit 100,
// "-250x" goes 2, 25, 250 held at 100, and gives -100.
LeadingDecimal ReadLeadingDecimal(std::string_view text, long long limit) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    // Either sign is stepped over; a sign without a digit after it gives not found.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return {false, 0};
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) value = limit;
    }
    return {true, negative ? -value : value};
}

// The result is a view of the caller's characters and must not outlive them.
std::string_view Trim(std::string_view text, std::string_view blanks) {
    const std::size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    const std::size_t e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

WholeInteger ParseWholeInteger(std::string_view text, long long lo, long long hi,
                               std::string_view blanks) {
    text = Trim(text, blanks);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return {IntegerParse::NotANumber, 0};
    // The larger magnitude of the two ends bounds the digits: for -5 to 300 it is 300. lo must not
    // be the lowest long long, whose negation overflows.
    const long long bound = std::max(hi < 0 ? -hi : hi, lo < 0 ? -lo : lo);
    long long value = 0;
    bool beyond = false;
    for (char c : text) {
        // The scan goes on after the bound is passed, so with a bound of 300 "9999x" is
        // NotANumber, not OutOfRange.
        if (c < '0' || c > '9') return {IntegerParse::NotANumber, 0};
        if (!beyond) value = value * 10 + (c - '0');
        if (value > bound) beyond = true;
    }
    if (beyond) return {IntegerParse::OutOfRange, 0};
    if (negative) value = -value;
    if (value < lo || value > hi) return {IntegerParse::OutOfRange, 0};
    return {IntegerParse::Ok, value};
}

void FormatDotted(const std::uint8_t bytes[4], char (&out)[16]) {
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::optional<std::uint32_t> ParseDotted(std::string_view text) {
    std::uint32_t result = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // A fourth digit is read so that the check below can refuse it; value stays at 9999 at
        // most.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        result = (result << 8) | value;
    }
    if (pos != text.size()) return std::nullopt;
    return result;
}

std::string FormatMacText(const std::uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace vantrel

namespace vantrel {

std::string PercentEncode(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so that a byte above 127 cannot give a negative index into kHex; the byte 0xE9
        // becomes "%E9".
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                                (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

}  // namespace vantrel
