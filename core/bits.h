// Bit helpers for instruction words: fields, sign extension and the byte
// orders of A32, Thumb and AArch64 code in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brantix {

// `count` bits of `value` from bit `low` up.
constexpr std::uint32_t Field(std::uint64_t value, unsigned low, unsigned count) {
    return static_cast<std::uint32_t>((value >> low) & ((std::uint64_t{1} << count) - 1));
}

// The low `bits` bits of `field` as a two's complement number. Flipping the
// sign bit and subtracting it again needs no shift into the sign.
constexpr std::int64_t SignExtend(std::uint64_t field, unsigned bits) {
    if (bits >= 64) return static_cast<std::int64_t>(field);  // already two's complement
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    const std::uint64_t value = field & ((sign << 1) - 1);
    return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

inline std::uint32_t LoadLe16(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t LoadLe32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline void StoreLe16(std::span<std::uint8_t> bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void StoreLe32(std::span<std::uint8_t> bytes, std::uint32_t value) {
    StoreLe16(bytes, value);
    StoreLe16(bytes.subspan(2), value >> 16);
}

// A Thumb instruction is held as the ARM ARM draws it, first halfword in the
// high half (hw1:hw2); a 16-bit one leaves the low half to whatever follows.
// In memory each halfword is little-endian, the first one first.
inline bool IsThumb32(std::uint32_t firstHalfword) {
    // 0b11101, 0b11110 and 0b11111 in the top five bits start a 32-bit one.
    return (firstHalfword >> 11) >= 0x1D;
}

// bytes: 2 or more; a missing second halfword reads as 0.
inline std::uint32_t LoadThumb(std::span<const std::uint8_t> bytes) {
    const std::uint32_t second = bytes.size() >= 4 ? LoadLe16(bytes.subspan(2)) : 0;
    return (LoadLe16(bytes) << 16) | second;
}

// size: 2 stores the high half only.
inline void StoreThumb(std::span<std::uint8_t> bytes, std::uint32_t instruction, std::size_t size) {
    StoreLe16(bytes, instruction >> 16);
    if (size == 4) StoreLe16(bytes.subspan(2), instruction);
}

// base + offset modulo mask + 1 (mask: 2^32 - 1 or 2^64 - 1), worked without
// unsigned wrap-around, which the core's fuzz build reports.
constexpr std::uint64_t AdvanceAddress(std::uint64_t base, std::int64_t offset,
                                       std::uint64_t mask) {
    base &= mask;
    if (offset >= 0) {
        const std::uint64_t u = static_cast<std::uint64_t>(offset) & mask;
        return u <= mask - base ? base + u : u - (mask - base) - 1;
    }
    // -(offset + 1) + 1: the magnitude without negating INT64_MIN.
    const std::uint64_t m = (static_cast<std::uint64_t>(-(offset + 1)) & mask) + 1;
    return m <= base ? base - m : mask - (m - base - 1);
}

// Signed distance of b from a modulo mask + 1, the same way.
constexpr std::int64_t AddressDistance(std::uint64_t a, std::uint64_t b, std::uint64_t mask) {
    const std::uint64_t half = mask / 2 + 1;
    a &= mask;
    b &= mask;
    if (b >= a) {
        const std::uint64_t u = b - a;
        return u < half ? static_cast<std::int64_t>(u) : -static_cast<std::int64_t>(mask - u) - 1;
    }
    const std::uint64_t u = a - b;
    return u <= half ? -static_cast<std::int64_t>(u - 1) - 1
                     : static_cast<std::int64_t>(mask - u) + 1;
}

}  // namespace brantix
