/*
 * Pins down the bit helpers that branch decoding rests on: sign extension, field extraction, byte
 * order and address arithmetic that wraps. The cases sit at the edges, such as full-width fields,
 * the sign bit alone and sums that cross the end of the address space.
 */
#include "bits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace brantix {
namespace {

// With 24 bits, 0x7FFFFF stays positive, while 0x800000 has the sign bit set and reads as 0x800000
// - 0x1000000 = -0x800000.
struct SignCase {
    std::uint64_t field;
    unsigned bits;
    std::int64_t value;
};

// clang-format off
constexpr SignCase kSignCases[] = {
    {0x7FFFFF,           24, 0x7FFFFF},
    {0x800000,           24, -0x800000},
    {0xFFFFFF,           24, -1},
    {0x1FFFFFF,          24, -1},        // bits above the field are dropped
    {0x1,                1,  -1},
    {0x8000000000000000, 64, INT64_MIN},
    {0x0,                14, 0},
};
// clang-format on

TEST(SignExtend, ReadsTheLowBitsAsTwosComplement) {
    for (const SignCase& c : kSignCases) EXPECT_EQ(SignExtend(c.field, c.bits), c.value) << c.field;
}

TEST(Field, TakesBitsFromTheLowOneUp) {
    EXPECT_EQ(Field(0xF001F919u, 16, 11), 0x001u);
    EXPECT_EQ(Field(0xF001F919u, 0, 11), 0x119u);
    // A field may reach bit 63, and its width may be a full 32 bits.
    EXPECT_EQ(Field(0xFFFFFFFFFFFFFFFF, 32, 32), 0xFFFFFFFFu);
}

TEST(ByteOrder, WordsAreLittleEndianAndThumbIsFirstHalfwordFirst) {
    const std::array<std::uint8_t, 4> bytes = {0x01, 0xF0, 0x19, 0xF9};
    EXPECT_EQ(LoadLe16(bytes), 0xF001u);
    EXPECT_EQ(LoadLe32(bytes), 0xF919F001u);
    EXPECT_EQ(LoadThumb(bytes), 0xF001F919u);
    // A lone halfword lands in the upper half with zeros below it, so the first halfword is in the
    // same place for both sizes.
    EXPECT_EQ(LoadThumb(std::span(bytes).first(2)), 0xF0010000u);
    EXPECT_TRUE(IsThumb32(0xF001));
    EXPECT_TRUE(IsThumb32(0xE800));
    EXPECT_FALSE(IsThumb32(0xE7FE));
    std::array<std::uint8_t, 4> out{};
    StoreThumb(out, 0xF001F919u, 4);
    EXPECT_EQ(out, bytes);
    out = {};
    // With size 2 only the upper halfword 0xD07F is written; 0x1234 is ignored and the last two
    // bytes stay zero.
    StoreThumb(out, 0xD07F1234u, 2);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x7F, 0xD0, 0, 0}));
    StoreLe32(out, 0xEA0003FEu);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0xFE, 0x03, 0x00, 0xEA}));
}

struct AddressCase {
    std::uint64_t base;
    std::int64_t offset;
    std::uint64_t mask;
    std::uint64_t sum;
};

// clang-format off
constexpr AddressCase kAddressCases[] = {
    {0xFFFFFFFC,         8,         0xFFFFFFFF,         0x4},
    {0x4,                -8,        0xFFFFFFFF,         0xFFFFFFFC},
    {0x1000,             -0x1000,   0xFFFFFFFF,         0x0},
    {0xFFFFFFFFFFFFFFFC, 8,         ~std::uint64_t{0},  0x4},
    {0x0,                INT64_MIN, ~std::uint64_t{0},  0x8000000000000000},
    {0x100000000,        4,         0xFFFFFFFF,         0x4},  // the base wraps first
};
// clang-format on

TEST(AdvanceAddress, WrapsAtTheAddressSpacesWidth) {
    for (const AddressCase& c : kAddressCases) {
        EXPECT_EQ(AdvanceAddress(c.base, c.offset, c.mask), c.sum) << c.base << " " << c.offset;
        // The way back is checked only for 32-bit rows whose base is within the mask: from
        // 0xFFFFFFFC to 0x4 is 8, not a large negative distance.
        if (c.base <= c.mask && c.offset != INT64_MIN && c.mask == 0xFFFFFFFF) {
            EXPECT_EQ(AddressDistance(c.base, c.sum, c.mask), c.offset) << c.base;
        }
    }
    // Exactly half the space away could be either sign; both directions give the negative one.
    EXPECT_EQ(AddressDistance(0, 0x80000000, 0xFFFFFFFF), -0x80000000LL);
    EXPECT_EQ(AddressDistance(0x80000000, 0, 0xFFFFFFFF), -0x80000000LL);
    EXPECT_EQ(AddressDistance(0, 0x7FFFFFFF, 0xFFFFFFFF), 0x7FFFFFFF);
}

}  // namespace
}  // namespace brantix
