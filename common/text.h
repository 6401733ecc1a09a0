#pragma once

// Text helpers shared by the controls, the engine and the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct LeadingDecimal {
    bool found;       // a digit followed the white space and sign
    long long value;  // 0 when not found
};

// The decimal number at the start of `text`, as "%d" reads it: leading white space, an
// optional sign, then digits up to the first other character. The magnitude is held at `limit`
// once it passes it, so no text overflows.
LeadingDecimal ReadLeadingDecimal(std::string_view text, long long limit);
inline LeadingDecimal ReadLeadingDecimal(const std::uint8_t* bytes, std::size_t size,
                                         long long limit) {
    return ReadLeadingDecimal(std::string_view(reinterpret_cast<const char*>(bytes), size), limit);
}

// `text` without the characters of `blanks` at either end.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t\r\n");

// A whole text as an integer: `blanks` around it, an optional sign, then only digits.
enum class IntegerParse { Ok, NotANumber, OutOfRange };
struct WholeInteger {
    IntegerParse result;
    long long value;  // 0 unless Ok
};
WholeInteger ParseWholeInteger(std::string_view text, long long lo, long long hi,
                               std::string_view blanks = " \t\r\n\v\f");

// "a.b.c.d" of four bytes in network order, into a 16-byte field.
void FormatDotted(const std::uint8_t bytes[4], char (&out)[16]);
// Four bytes of a dotted IPv4 text: exactly four decimal parts 0-255 separated by "." and
// nothing else; nothing for any other text.
std::optional<std::uint32_t> ParseDotted(std::string_view text);

// "xx-xx-xx-xx-xx-xx" in lower-case hex.
std::string FormatMacText(const std::uint8_t mac[6]);
// Value of one hex digit, -1 for any other character.
int HexDigit(char c);

}  // namespace vantrel

namespace vantrel {

// `text` with every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" written as %XX.
std::string PercentEncode(std::string_view text);

}  // namespace vantrel
