// GUID text form, BSTR layout and the narrow/wide conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"

TEST(Guid, ParsesAndFormatsUpperCase) {
    const auto g = com::ParseGuid("{6f1c2a10-3b4d-4e5f-8a9b-0c1d2e3f4a5b}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x6F1C2A10u);
    EXPECT_EQ(g->Data2, 0x3B4Du);
    EXPECT_EQ(g->Data3, 0x4E5Fu);
    // The last two groups of the text fill Data4 in reading order, from 8A at index 0 to 5B at
    // index 7.
    EXPECT_EQ(g->Data4[0], 0x8A);
    EXPECT_EQ(g->Data4[7], 0x5B);
    EXPECT_EQ(com::GuidToString(*g), "{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5B}");
    EXPECT_EQ(com::GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    // constexpr forces this parse to happen at compile time, and the result must match the
    // library's own constant.
    constexpr GUID c = com::Guid("{00020400-0000-0000-C000-000000000046}");
    EXPECT_TRUE(c == IID_IDispatch);
    EXPECT_FALSE(c == IID_IUnknown);
}

// Apart from the empty text, each entry breaks one rule: no braces, a digit too few, a digit too
// many, '+' for a dash, a non-hex digit, and a dash moved by one place while the length stays
// right.
TEST(Guid, RejectsMalformedText) {
    for (const char* bad :
         {"", "6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5B", "{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5}",
          "{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5BB}", "{6F1C2A10+3B4D-4E5F-8A9B-0C1D2E3F4A5B}",
          "{6F1C2A1G-3B4D-4E5F-8A9B-0C1D2E3F4A5B}", "{6F1C2A10-3B4D-4E5F-8A9B0-C1D2E3F4A5B}"}) {
        EXPECT_FALSE(com::ParseGuid(bad)) << bad;
    }
}

TEST(Bstr, LengthPrefixAndTerminator) {
    const char16_t text[] = u"ab\0cd";
    BSTR s = SysAllocStringLen(text, 5);  // embedded NUL kept
    ASSERT_NE(s, nullptr);
    std::uint32_t prefix;
    // The prefix lies in the 4 bytes before the pointer and counts bytes: 5 units of 2 bytes give
    // 10, terminator excluded.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(s[3], u'c');
    SysFreeString(s);

    BSTR z = SysAllocString(u"xyz");
    EXPECT_EQ(SysStringLen(z), 3u);
    SysFreeString(z);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // With an explicit length, a null source still allocates a string of that length, unlike
    // SysAllocString above.
    BSTR blank = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(SysStringLen(blank), 2u);
    EXPECT_EQ(blank[0], 0);
    SysFreeString(blank);
}

TEST(TextConversion, NarrowToWideTable) {
    // Valid UTF-8 is decoded; bytes that do not form it are taken as Latin-1, one unit per byte.
    // The last row splits its literals because \xFF would otherwise swallow the following b as a
    // hex digit.
    struct Case {
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"192.168.1.10", u"192.168.1.10"},
        {"h\xC3\xA9llo", u"h\u00E9llo"},          // UTF-8
        {"\xE2\x82\xAC", u"\u20AC"},              // three bytes
        {"\xF0\x9F\x98\x80", u"\U0001F600"},      // four bytes: surrogate pair
        {"caf\xE9", u"caf\u00E9"},                // lone Latin-1 byte
        {"\xC3", u"\u00C3"},                      // truncated sequence
        {"\xC0\xAF", u"\u00C0\u00AF"},            // overlong form is not UTF-8
        {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},  // encoded surrogate is not UTF-8
        {"a\xFF"
         "b",
         u"a\u00FF"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(com::AnsiToWide(c.narrow), c.wide) << c.narrow;
}

TEST(TextConversion, WideToNarrowAndBack) {
    EXPECT_EQ(com::WideToAnsi(u"h\u00E9llo \u20AC \U0001F600"),
              "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80");
    // A lone surrogate has no UTF-8 form and becomes U+FFFD, which is EF BF BD.
    EXPECT_EQ(com::WideToAnsi(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // A Latin-1 device text survives the trip as its UTF-8 form.
    BSTR b = com::AnsiToNewBstr("Cam\xE9ra");
    // Six bytes give six units; the way back yields seven bytes, since U+00E9 takes two in UTF-8.
    EXPECT_EQ(SysStringLen(b), 6u);
    EXPECT_EQ(com::BstrToAnsi(b), "Cam\xC3\xA9ra");
    SysFreeString(b);
    EXPECT_EQ(com::BstrToAnsi(nullptr), "");
}
