/*
 * Checks the binary archive in both directions: values streamed out land in a byte buffer, and an
 * archive built on those bytes gives them back in the same order, while a failed read changes
 * neither the target nor the position.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/archive/archive.h"

namespace {

TEST(ArchiveTest, StoresLittleEndianAndLoadsInOrder) {
    archive::Archive out;
    EXPECT_TRUE(out.IsStoring());
    out << std::uint8_t{0xAB} << std::uint16_t{0x1234} << std::int32_t{-2}
        << std::uint32_t{0xC0A80001};
    // Low byte first: 0x1234 is stored as 34 12, and -2 in two's complement as FE FF FF FF.
    // Nothing is padded: 1 + 2 + 4 + 4 = 11 bytes.
    const std::vector<std::uint8_t> expected = {0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF,
                                                0xFF, 0x01, 0x00, 0xA8, 0xC0};
    EXPECT_EQ(out.Buffer(), expected);

    archive::Archive in(out.Buffer());
    EXPECT_TRUE(in.IsLoading());
    std::uint8_t b = 0;
    std::uint16_t w = 0;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    in >> b >> w >> i >> u;
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(u, 0xC0A80001u);
}

TEST(ArchiveTest, ReadingPastTheEndFailsAndLeavesTheTarget) {
    archive::Archive in(std::vector<std::uint8_t>{1, 2, 3});
    std::uint32_t u = 77;
    in >> u;
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(u, 77u);
    // once failed, later reads fail too, even ones that would fit
    std::uint8_t b = 5;
    in >> b;
    EXPECT_EQ(b, 5);
    EXPECT_EQ(in.Position(), 0u);
}

TEST(ArchiveTest, WrongDirectionFails) {
    archive::Archive in(std::vector<std::uint8_t>{});
    in << std::uint8_t{1};
    EXPECT_TRUE(in.Failed());
    EXPECT_TRUE(in.Buffer().empty());

    // A default-constructed archive stores, so reading from it fails.
    archive::Archive out;
    std::int32_t v = 3;
    out >> v;
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(v, 3);
}

}  // namespace
