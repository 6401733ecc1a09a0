// GUID: parse and format in the braced registry form, and the well-known interface ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Holds the first three groups of the text form as numbers and the remaining eight bytes in the
// order they are written.
struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    // Compares member by member, which also works in constant expressions.
    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) return false;
        }
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace com {

namespace detail {
// Returns -1 for a character that is not a hex digit, which ParseGuid treats as malformed; 'b' and
// 'B' both give 11.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex digits of either case).
constexpr std::optional<GUID> ParseGuid(std::string_view s) {
    // 38 is 32 digits, four hyphens and two braces. Checking the length first keeps every later
    // index within the text.
    if (s.size() != 38 || s[0] != '{' || s[37] != '}') return std::nullopt;
    std::uint8_t bytes[16] = {};
    int n = 0;
    for (std::size_t i = 1; i < 37;) {
        // The hyphens that separate the groups of 8, 4, 4, 4 and 12 digits. Each group has an even
        // length, so a pair of digits never straddles a hyphen.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (s[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = detail::HexValue(s[i]);
        const int lo = detail::HexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The 32 digits fill exactly the 16 bytes.
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID g;
    // The text has the most significant byte first, so the numbers are built by shifting and do
    // not depend on the machine's byte order: "00020400" gives 0x00020400.
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
              (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

// A GUID from a literal, checked at compile time: constexpr GUID x = com::Guid("{...}");
consteval GUID Guid(const char* s) {
    std::string_view v(s);
    auto g = ParseGuid(v);
    // Evaluation happens only at compile time, so reaching the throw stops the build instead of
    // raising an exception at run time.
    if (!g) throw "malformed GUID literal";
    return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits.
std::string GuidToString(const GUID& g);

}  // namespace com

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

// Each id is an inline variable, one object for the whole program, so its address can be kept in
// tables and is the same in every source file.
inline constexpr IID IID_IUnknown = com::Guid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = com::Guid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = com::Guid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_ITypeInfo = com::Guid("{00020401-0000-0000-C000-000000000046}");
inline constexpr IID IID_IViewObject = com::Guid("{0000010D-0000-0000-C000-000000000046}");
inline constexpr IID IID_IConnectionPointContainer =
    com::Guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
// The connection point and class info ids that begin with B196B28 differ only in the last digit of
// Data1, so a mistyped digit can silently name another interface.
inline constexpr IID IID_IConnectionPoint = com::Guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo = com::Guid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo2 = com::Guid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
inline constexpr IID IID_ISupportErrorInfo = com::Guid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
inline constexpr IID IID_IObjectSafety = com::Guid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
inline constexpr IID IID_IPropertyNotifySink = com::Guid("{9BFBBC02-EFF1-101A-84ED-00AA00404C73}");
