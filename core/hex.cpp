#include "hex.h"

#include <array>
#include <bit>

namespace brantix {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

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

char* PutHex(char* out, std::uint64_t value) {
    const std::size_t digits = value == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(value)) + 3) / 4;
    for (std::size_t i = digits; i > 0; --i) {
        out[i - 1] = kDigits[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

char* PutHexBytes(char* out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0xF];
    }
    return out;
}

void AppendHex(std::string& text, std::uint64_t value, std::size_t minDigits) {
    text.append(HexDigits(value, minDigits).view());
}

std::string HexText(std::uint64_t value, std::size_t minDigits) {
    return std::string(HexDigits(value, minDigits).view());
}

void AppendHexBytes(std::string& text, std::span<const std::uint8_t> bytes) {
    // Written in pieces of a few bytes and appended whole: this runs for
    // every encoded branch, mostly with 4 bytes.
    char piece[16];
    while (!bytes.empty()) {
        const std::size_t count = bytes.size() < 8 ? bytes.size() : 8;
        for (std::size_t i = 0; i < count; ++i) {
            piece[2 * i] = kDigits[bytes[i] >> 4];
            piece[2 * i + 1] = kDigits[bytes[i] & 0xF];
        }
        text.append(piece, 2 * count);
        bytes = bytes.subspan(count);
    }
}

std::string HexBytesText(std::span<const std::uint8_t> bytes) {
    std::string text;
    AppendHexBytes(text, bytes);
    return text;
}

}  // namespace brantix
