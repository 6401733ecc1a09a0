/*
 * Checks the text helpers that read and write numbers, dotted addresses, MAC texts and trimmed
 * strings. Most tests run a table of inputs through one helper and print the failing input.
 * Together they separate the lenient reader, which takes a number from the front of a text and
 * ignores what follows, from the strict parsers, which refuse a text with anything left over.
 */
#include <gtest/gtest.h>

#include "common/text.h"

namespace {

using vantrel::ReadLeadingDecimal;

TEST(LeadingDecimal, ReadsAsPercentDDoesWithALimit) {
    // A number past the limit is clamped, not refused: twenty nines with limit 1000 give 1000, and
    // the negative text gives -2147483648, the limit with its sign. When no digit is found, value
    // stays 0.
    struct Case {
        const char* text;
        long long limit;
        bool found;
        long long value;
    } cases[] = {
        {"8080", 99999, true, 8080},   {"  42x", 99999, true, 42}, {"-7", 99999, true, -7},
        {"+3", 99999, true, 3},        {"", 99999, false, 0},      {"x1", 99999, false, 0},
        {"- 1", 99999, false, 0},      {"\t\n9", 99999, true, 9},  {"99999999999999999999", 1000, true, 1000},
        {"-99999999999999999999", 2147483648LL, true, -2147483648LL},
    };
    for (const auto& c : cases) {
        const auto r = ReadLeadingDecimal(c.text, c.limit);
        EXPECT_EQ(r.found, c.found) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(LeadingDecimal, StopsAtTheGivenSize) {
    // With size 5 the sixth digit must stay unread. Reading it would make 123456, which the limit
    // turns into 99999, so an overrun shows either way.
    const std::uint8_t bytes[] = {'1', '2', '3', '4', '5', '6'};
    EXPECT_EQ(ReadLeadingDecimal(bytes, 5, 99999).value, 12345);
}

TEST(DottedText, ParsesOnlyPlainFourPartAddresses) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"192.168.7.51", true, 0xC0A80733}, {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF}, {"192.168.7.51;x", false, 0},
        {"192.168.7", false, 0},           {"192.168.7.256", false, 0},
        {" 1.2.3.4", false, 0},            {"1.2.3.4 ", false, 0},
        {"1..2.3", false, 0},              {"0001.2.3.4", false, 0},
        {"", false, 0},                    {"1.2.3.4.5", false, 0},
    };
    for (const auto& c : cases) {
        const auto r = vantrel::ParseDotted(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (r) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
    const std::uint8_t bytes[4] = {10, 0, 0, 255};
    char out[16];
    vantrel::FormatDotted(bytes, out);
    EXPECT_STREQ(out, "10.0.0.255");
}

TEST(MacText, FormatsLowerCaseWithDashes) {
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
    EXPECT_EQ(vantrel::FormatMacText(mac), "00-1a-2b-3c-4d-fe");
    EXPECT_EQ(vantrel::HexDigit('F'), 15);
    EXPECT_EQ(vantrel::HexDigit('g'), -1);
}

TEST(Trim, RemovesBlanksAtBothEnds) {
    EXPECT_EQ(vantrel::Trim("  a b \r\n"), "a b");
    EXPECT_EQ(vantrel::Trim(" \t "), "");
}

}  // namespace

namespace {

TEST(WholeInteger, AcceptsOnlyASignedNumberWithBlanksAround) {
    using vantrel::IntegerParse;
    // Form is judged ahead of range: a huge number ending in x is NotANumber, not OutOfRange. A
    // failed parse leaves value at 0.
    struct Case {
        const char* text;
        const char* blanks;
        IntegerParse result;
        long long value;
    } cases[] = {
        {" 554 ", " ", IntegerParse::Ok, 554},
        {"-12", " ", IntegerParse::Ok, -12},
        {"+7\r", " \r", IntegerParse::Ok, 7},
        {"\t7", " ", IntegerParse::NotANumber, 0},
        {"", " ", IntegerParse::NotANumber, 0},
        {"-", " ", IntegerParse::NotANumber, 0},
        {"1 2", " ", IntegerParse::NotANumber, 0},
        {"12a", " ", IntegerParse::NotANumber, 0},
        {"2147483647", " ", IntegerParse::Ok, 2147483647LL},
        {"2147483648", " ", IntegerParse::OutOfRange, 0},
        {"-2147483648", " ", IntegerParse::Ok, -2147483648LL},
        {"-2147483649", " ", IntegerParse::OutOfRange, 0},
        {"999999999999999999999999", " ", IntegerParse::OutOfRange, 0},
        {"99999999999999999999999x", " ", IntegerParse::NotANumber, 0},
    };
    for (const auto& c : cases) {
        const auto n = vantrel::ParseWholeInteger(c.text, -2147483648LL, 2147483647LL, c.blanks);
        EXPECT_EQ(n.result, c.result) << c.text;
        EXPECT_EQ(n.value, c.value) << c.text;
    }
}

TEST(Trim, TakesTheBlanksItIsGiven) {
    EXPECT_EQ(vantrel::Trim("\t a \t", " "), "\t a \t");
    EXPECT_EQ(vantrel::Trim("\t a \t", " \t"), "a");
}

}  // namespace
