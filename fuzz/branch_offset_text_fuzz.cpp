// BranchOffsetText on any two texts, checked against the offset text's
// grammar and against an exact computation written another way.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "branch_offset.h"
#include "fuzz_check.h"

namespace {

using brantix::fuzz::Expect;
using brantix::fuzz::Quoted;

constexpr std::string_view kDigits = "0123456789ABCDEF";

int DigitValue(char c) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    const std::size_t at = kDigits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The leading run of digits; past 16 significant digits the number does not
// fit in 64 bits and reads as 0, otherwise only the last eight digits count.
std::int32_t ReferenceAddress(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && DigitValue(text[end]) >= 0) ++end;
    std::string_view digits = text.substr(0, end);
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 16) return 0;
    if (digits.size() > 8) digits.remove_prefix(digits.size() - 8);
    std::uint32_t value = 0;
    for (char c : digits) value = value * 16 + static_cast<std::uint32_t>(DigitValue(c));
    return static_cast<std::int32_t>(value);
}

// d = 4k + r with 0 <= r <= 3: k - 2, except r = 3 with k even gives k - 1.
std::int64_t ReferenceOffset(std::int32_t origin, std::int32_t destination) {
    const std::int64_t d = std::int64_t{destination} - std::int64_t{origin};
    std::int64_t k = d / 4;
    std::int64_t r = d % 4;
    if (r < 0) {
        r += 4;
        k -= 1;
    }
    return (r == 3 && k % 2 == 0) ? k - 1 : k - 2;
}

// Same rule through the floating-point unit's round-half-to-even; the
// values need 34 bits, well inside a double's mantissa.
std::int64_t RoundedOffset(std::int32_t origin, std::int32_t destination) {
    const double t = static_cast<double>(destination) - (4.0 + origin) - 1.0;
    return static_cast<std::int64_t>(std::nearbyint(t / 4.0)) - 1;
}

std::string Hex(std::int64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    return text;
}

bool IsOffsetText(const std::string& text) {
    if (text == "0") return true;
    if (text.empty() || text.size() > 8 || text.front() == '0') return false;
    for (char c : text) {
        if (kDigits.find(c) == std::string_view::npos) return false;
    }
    std::uint32_t bits = 0;
    for (char c : text) bits = bits * 16 + static_cast<std::uint32_t>(DigitValue(c));
    const auto value = static_cast<std::int32_t>(bits);
    if (value < 0) return text.size() == 8 && value >= -(1 << 30) - 2;
    return value <= (1 << 30) - 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Origin up to the first line break, destination after it.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string_view originText = input.substr(0, cut);
    const std::string_view destinationText =
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const auto fields = [&] {
        return "origin " + Quoted(originText) + ", destination " + Quoted(destinationText);
    };

    const std::int32_t origin = ReferenceAddress(originText);
    const std::int32_t destination = ReferenceAddress(destinationText);
    Expect(brantix::ParseHexAddress(originText) == origin, [&] {
        return fields() + ": origin read as " + Hex(brantix::ParseHexAddress(originText)) +
               ", expected " + Hex(origin);
    });
    Expect(brantix::ParseHexAddress(destinationText) == destination, [&] {
        return fields() + ": destination read as " +
               Hex(brantix::ParseHexAddress(destinationText)) + ", expected " + Hex(destination);
    });

    const std::int64_t offset = ReferenceOffset(origin, destination);
    Expect(RoundedOffset(origin, destination) == offset,
           [&] { return fields() + ": the two reference computations disagree"; });
    Expect(brantix::ComputeBranchOffset(origin, destination) == offset, [&] {
        return fields() + ": offset " +
               std::to_string(brantix::ComputeBranchOffset(origin, destination)) + ", expected " +
               std::to_string(offset);
    });

    const std::string shown = brantix::BranchOffsetText(originText, destinationText);
    Expect(IsOffsetText(shown), [&] {
        return fields() + ": the offset field showed " + Quoted(shown) +
               ", which is not an offset text";
    });
    Expect(shown == Hex(offset), [&] {
        return fields() + ": the offset field showed " + Quoted(shown) + ", expected " +
               Quoted(Hex(offset));
    });
    // The opcode is built from this text read back: it must stand for the
    // same value.
    Expect(brantix::ParseHexAddress(shown) == offset, [&] {
        return fields() + ": the offset field's " + Quoted(shown) + " reads back as " +
               std::to_string(brantix::ParseHexAddress(shown));
    });
    return 0;
}
