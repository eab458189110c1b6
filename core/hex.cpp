#include "hex.h"

#include <array>
#include <bit>
#include <cstring>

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

// "000102...FF": two digits a byte, one lookup for both.
constexpr std::array<char, 512> kPairs = [] {
    std::array<char, 512> pairs{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = kDigits[byte >> 4];
        pairs[2 * byte + 1] = kDigits[byte & 0xF];
    }
    return pairs;
}();

char* PutHex(char* out, std::uint64_t value) {
    // A report writes a few of these for each of a million lines: the
    // digits go two at a time, from the last.
    const auto digits =
        value == 0 ? std::size_t{1} : (static_cast<std::size_t>(std::bit_width(value)) + 3) / 4;
    char* const end = out + digits;
    char* at = end;
    for (std::size_t pairs = digits / 2; pairs > 0; --pairs) {
        at -= 2;
        std::memcpy(at, &kPairs[2 * (value & 0xFF)], 2);
        value >>= 8;
    }
    if (at != out) *out = kDigits[value & 0xF];
    return end;
}

char* PutHexBytes(char* out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        std::memcpy(out, &kPairs[2 * std::size_t{byte}], 2);
        out += 2;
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
