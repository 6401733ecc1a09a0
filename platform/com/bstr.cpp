/*
 * Allocates counted wide strings and converts them to and from UTF-8. A string is one malloc block
 * made of a 32-bit byte length, the text and a terminator, and callers hold a pointer to the text,
 * so freeing and measuring step back to the length first. The conversions replace malformed input
 * instead of failing.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Valid only for a pointer that came from SysAllocStringLen; for other memory the bytes before the
// text are not a length.
std::uint32_t* Header(BSTR s) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefix);
}

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0 when invalid.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t len;
    char32_t v;
    // The smallest code point that needs this many bytes; it rejects overlong forms such as C0 80,
    // which would decode to 0.
    char32_t min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        v = (v << 6) | (b(k) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// Does not check for surrogates, so the caller must have replaced them.
void AppendUtf8(std::string& out, char32_t v) {
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
    const std::size_t bytes = std::size_t{len} * sizeof(OLECHAR);
    // Keeps the byte count within the 32-bit length field, and the block size with its prefix and
    // terminator within range.
    if (bytes > 0xFFFFFFF0u) return nullptr;
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
    *Header(text) = static_cast<std::uint32_t>(bytes);
    if (s != nullptr) {
        // Copies by count, so zeros inside the text are kept; s must have len readable units.
        std::memcpy(text, s, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    text[len] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* s) {
    if (s == nullptr) return nullptr;
    UINT n = 0;
    while (s[n] != 0) ++n;
    return SysAllocStringLen(s, n);
}

void SysFreeString(BSTR s) {
    if (s != nullptr) std::free(Header(s));
}

UINT SysStringByteLen(BSTR s) {
    return s == nullptr ? 0 : *Header(s);
}

UINT SysStringLen(BSTR s) {
    return SysStringByteLen(s) / sizeof(OLECHAR);
}

namespace com {

std::u16string AnsiToWide(std::string_view s) {
    std::u16string out;
    // Enough for any input, because each byte yields at most one unit: a four-byte sequence gives
    // two.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = DecodeUtf8(s, i, &cp);
        if (n == 0) {
            // A lone E9 becomes U+00E9, which WideToAnsi later writes as C3 A9, so malformed input
            // does not come back byte for byte.
            cp = static_cast<unsigned char>(s[i]);  // Latin-1
            n = 1;
        }
        if (cp >= 0x10000) {
            // Splits the 20 remaining bits into two halves: U+1F600 leaves 0xF600 and gives D83D
            // DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string WideToAnsi(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t v = s[i];
        if (v >= 0xD800 && v <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // The reverse of the split in AnsiToWide; the extra increment skips the second half of
            // the pair.
            v = 0x10000 + ((v - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (v >= 0xD800 && v <= 0xDFFF) {
            v = 0xFFFD;
        }
        AppendUtf8(out, v);
    }
    return out;
}

BSTR AnsiToNewBstr(std::string_view s) {
    const std::u16string w = AnsiToWide(s);
    // An empty text still gives an allocated string of length 0, so null here means that the
    // allocation failed.
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// The view borrows the string's memory and must not outlive it.
std::u16string_view BstrView(BSTR s) {
    return s == nullptr ? std::u16string_view() : std::u16string_view(s, SysStringLen(s));
}

std::string BstrToAnsi(BSTR s) {
    return WideToAnsi(BstrView(s));
}

}  // namespace com
