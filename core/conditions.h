// The ARM condition codes, shared by A32, Thumb and AArch64.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brantix {

inline constexpr std::uint8_t kConditionAlways = 14;

// Index = condition code.
inline constexpr std::array<std::string_view, 16> kConditionNames = {
    "EQ", "NE", "CS", "CC", "MI", "PL", "VS", "VC", "HI", "LS", "GE", "LT", "GT", "LE", "AL", "NV"};

// Code of an upper-case suffix: the names above, HS and LO for CS and CC, ""
// for always; -1 for none. NV only when `nv` (A64's B.NV; in A32 and Thumb
// code 15 is not a condition).
constexpr int ConditionOf(std::string_view suffix, bool nv = false) {
    if (suffix.empty()) return kConditionAlways;
    if (suffix == "HS") return 2;
    if (suffix == "LO") return 3;
    const int count = nv ? 16 : 15;
    for (int k = 0; k < count; ++k) {
        if (kConditionNames[static_cast<std::size_t>(k)] == suffix) return k;
    }
    return -1;
}

}  // namespace brantix
