#include "branch_offset.h"

#include <cstddef>
#include <utility>

#include "hex.h"

namespace brantix {

namespace {

constexpr std::string_view kAllowedHex = "ABCDEF0123456789";

// Membership by table: exact byte comparison, no locale, any byte value.
struct AllowedTable {
    bool allowed[256] = {};
    constexpr AllowedTable() {
        for (char c : kAllowedHex) allowed[static_cast<unsigned char>(c)] = true;
    }
};
constexpr AllowedTable kAllowed;

bool IsAllowedHex(char c) {
    return kAllowed.allowed[static_cast<unsigned char>(c)];
}

}  // namespace

HexEntryResult FilterHexEntry(std::string_view text, std::int32_t caret) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (IsAllowedHex(c)) kept.push_back(c);
    }
    const std::size_t removed = text.size() - kept.size();
    if (removed == 0) return {std::move(kept), caret, false};  // kept is the whole text
    // Computed in 64 bits: a caret near INT32_MIN must not wrap.
    const std::int64_t moved = std::int64_t{caret} - static_cast<std::int64_t>(removed);
    const std::int32_t newCaret = moved < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(moved);
    return {std::move(kept), newCaret, true};
}

std::int32_t ParseHexAddress(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) break;
        if (value > (UINT64_MAX >> 4)) return 0;  // more than 16 significant digits
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t ComputeBranchOffset(std::int32_t origin, std::int32_t destination) {
    // 34-bit intermediate values: exact in 64 bits, no wrap-around.
    const std::int64_t t = std::int64_t{destination} - (4 + std::int64_t{origin}) - 1;
    const std::int64_t floor = t >> 2;  // arithmetic shift: floor(t / 4)
    const std::int64_t rest = t & 3;
    std::int64_t q = floor;
    if (rest == 3 || (rest == 2 && (floor & 1) != 0)) q = floor + 1;  // half to even
    return static_cast<std::int32_t>(q - 1);
}

std::string FormatHex32(std::int32_t value) {
    return FormatHex64(static_cast<std::uint32_t>(value));
}

std::string FormatHex64(std::uint64_t value) {
    return HexText(value);
}

std::string BranchOffsetText(std::string_view origin, std::string_view destination) {
    return FormatHex32(ComputeBranchOffset(ParseHexAddress(origin), ParseHexAddress(destination)));
}

}  // namespace brantix
