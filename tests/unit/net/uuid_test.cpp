/*
 * Checks UUID creation and its text form: 36 lower-case characters, fields in reading order, no
 * repeats, and a status for a null output.
 */
#include "platform/net/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Uuid, TextIsThirtySixLowerCaseCharacters) {
    UUID id;
    ASSERT_EQ(net::UuidCreate(&id), net::UUID_S_OK);
    std::string text;
    ASSERT_EQ(net::UuidToString(id, text), net::UUID_S_OK);
    ASSERT_EQ(text.size(), 36u);
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(text[i], '-') << text;
        } else {
            const char c = text[i];
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
        }
    }
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, so index 14 opens
    // the third group, where the version digit stands.
    EXPECT_EQ(text[14], '4') << "random UUIDs are version 4: " << text;
}

TEST(Uuid, FieldsAreWrittenInTextOrder) {
    UUID id;
    id.Data1 = 0x0123ABCD;
    // Needs zero padding to four digits: 0x00EF must come out as "00ef".
    id.Data2 = 0x00EF;
    id.Data3 = 0x4A5B;
    const std::uint8_t tail[8] = {0x8C, 0x0D, 0xE1, 0xF2, 0x03, 0x14, 0xA5, 0xB6};
    for (int i = 0; i < 8; ++i) id.Data4[i] = tail[i];
    // Shows that the old content is replaced.
    std::string text = "previous content";
    ASSERT_EQ(net::UuidToString(id, text), net::UUID_S_OK);
    EXPECT_EQ(text, "0123abcd-00ef-4a5b-8c0d-e1f20314a5b6");
}

TEST(Uuid, EachCallGivesANewValue) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        UUID id;
        ASSERT_EQ(net::UuidCreate(&id), net::UUID_S_OK);
        std::string text;
        net::UuidToString(id, text);
        seen.insert(text);
    }
    // The set drops duplicates, so a single repeat would leave 999.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, NullOutputIsAStatusNotACrash) {
    EXPECT_EQ(net::UuidCreate(nullptr), net::UUID_S_INVALID_ARG);
}

}  // namespace
