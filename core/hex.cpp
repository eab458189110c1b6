#include "hex.h"

#include <array>

namespace brantix {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Each byte's value as a hex digit, or -1: one look-up a character, and no
// locale or sign of char taking part.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int d = 0; d < 10; ++d)
        values[static_cast<std::size_t>('0' + d)] = static_cast<std::int8_t>(d);
    for (int d = 0; d < 6; ++d) {
        values[static_cast<std::size_t>('A' + d)] = static_cast<std::int8_t>(10 + d);
        values[static_cast<std::size_t>('a' + d)] = static_cast<std::int8_t>(10 + d);
    }
    return values;
}();

}  // namespace

int HexDigitValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

std::optional<std::uint64_t> ReadHex(std::string_view digits) {
    if (digits.empty() || digits.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> ReadHexBytes(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const std::optional<std::uint64_t> value = ReadHex(text.substr(at, 2));
        if (!value) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*value));
    }
    return bytes;
}

namespace {

// The digits fill a buffer from its end; `start` is where they begin.
struct HexDigits {
    char buffer[16];
    std::size_t start = 16;
    HexDigits(std::uint64_t value, std::size_t minDigits) {
        do {
            buffer[--start] = kDigits[value & 0xF];
            value >>= 4;
        } while (start > 0 && (value != 0 || 16 - start < minDigits));
    }
    std::string_view view() const { return {buffer + start, 16 - start}; }
};

}  // namespace

void AppendHex(std::string& text, std::uint64_t value, std::size_t minDigits) {
    text.append(HexDigits(value, minDigits).view());
}

std::string HexText(std::uint64_t value, std::size_t minDigits) {
    return std::string(HexDigits(value, minDigits).view());
}

void AppendHexBytes(std::string& text, std::span<const std::uint8_t> bytes) {
    // Sized once and written in place: this runs for every encoded branch.
    std::size_t at = text.size();
    text.resize(at + 2 * bytes.size());
    for (std::uint8_t byte : bytes) {
        text[at++] = kDigits[byte >> 4];
        text[at++] = kDigits[byte & 0xF];
    }
}

std::string HexBytesText(std::span<const std::uint8_t> bytes) {
    std::string text;
    AppendHexBytes(text, bytes);
    return text;
}

}  // namespace brantix
