#include "window_reference.h"

#include <cstdint>
#include <cstdio>

namespace brantix::test {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading zeros do not count; more than 16 significant digits do not fit
// in 64 bits and read as 0; otherwise the last eight digits are the address.
std::int64_t Address(std::string_view text) {
    while (!text.empty() && text.front() == '0') text.remove_prefix(1);
    if (text.size() > 16) return 0;
    if (text.size() > 8) text.remove_prefix(text.size() - 8);
    std::uint32_t value = 0;
    for (char c : text) value = value * 16 + static_cast<std::uint32_t>(DigitValue(c));
    return static_cast<std::int32_t>(value);
}

// Distance d = 4k + r (0 <= r <= 3): k - 2 words, except that r = 3 with
// k even rounds up to k - 1 (the window rounds half to even).
std::int64_t Offset(std::string_view origin, std::string_view destination) {
    const std::int64_t d = Address(destination) - Address(origin);
    std::int64_t k = d / 4;
    std::int64_t r = d % 4;
    if (r < 0) r += 4, k -= 1;
    return (r == 3 && k % 2 == 0) ? k - 1 : k - 2;
}

}  // namespace

std::string ReferenceOffsetText(std::string_view origin, std::string_view destination) {
    char text[16];
    std::snprintf(text, sizeof text, "%X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(Offset(origin, destination))));
    return text;
}

std::string ReferenceOpcodeText(bool offsetShown, int index, std::string_view origin,
                                std::string_view destination) {
    const auto word =
        offsetShown ? static_cast<std::uint32_t>(Offset(origin, destination)) : 0u;
    const bool link = index > 15;
    const unsigned condition = static_cast<unsigned>(link ? index - 16 : index);
    // BLX (entry 15) to a halfword between words sets bit 24, the H bit.
    const std::int64_t apart = (Address(destination) & 3) - (Address(origin) & 3);
    const bool halfword = index == 15 && (apart == 2 || apart == -2);
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%X%c", word & 0xFFu, (word >> 8) & 0xFFu,
                  (word >> 16) & 0xFFu, condition, link || halfword ? 'B' : 'A');
    return text;
}

}  // namespace brantix::test
