// BuildOpcodeText on any offset text and any list position.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "branch_opcode.h"
#include "fuzz_check.h"

namespace {

using brantix::fuzz::Expect;
using brantix::fuzz::Quoted;

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool AllHexDigits(std::string_view text) {
    for (char c : text) {
        if (DigitValue(c) < 0) return false;
    }
    return true;
}

// The instruction word as the eight characters give its bytes, lowest
// address first.
std::uint32_t WordInMemoryOrder(std::string_view opcode) {
    std::uint32_t word = 0;
    for (std::size_t byte = 0; byte < 4; ++byte) {
        const auto high = static_cast<std::uint32_t>(DigitValue(opcode[2 * byte]));
        const auto low = static_cast<std::uint32_t>(DigitValue(opcode[2 * byte + 1]));
        word |= (high << 4 | low) << (8 * byte);
    }
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Plain names, not a structured binding: clang 14 cannot capture those.
    const brantix::fuzz::IntAndText input = brantix::fuzz::SplitIntAndText(data, size);
    const std::int32_t index = input.value;
    const std::string_view offsetText = input.text;
    const auto fields = [&] {
        return "offset field " + Quoted(offsetText) + " and list position " + std::to_string(index);
    };

    const std::string opcode = brantix::BuildOpcodeText(offsetText, index);

    // Bytes: the right-most six characters, padded with zeros in front,
    // taken two by two from the right.
    const std::string_view low =
        offsetText.size() > 6 ? offsetText.substr(offsetText.size() - 6) : offsetText;
    const std::string padded = std::string(6 - low.size(), '0') + std::string(low);
    const std::string bytes = padded.substr(4, 2) + padded.substr(2, 2) + padded.substr(0, 2);
    // Last byte: condition digit and kind, from the position alone.
    const std::string last = index > 15 ? Hex(static_cast<std::uint32_t>(index) - 16) + "B"
                                        : Hex(static_cast<std::uint32_t>(index)) + "A";
    Expect(opcode == bytes + last, [&] {
        return fields() + ": the opcode field showed " + Quoted(opcode) + ", expected " +
               Quoted(bytes + last);
    });

    if (index < 0 || index > 30) return 0;
    Expect(opcode.size() == 8, [&] {
        return fields() + ": the opcode field showed " + Quoted(opcode) + ", not eight characters";
    });
    // Read as a little-endian word it is an ARM branch: condition in bits
    // 31-28, 1010 or 1011 in bits 27-24, the offset's low 24 bits below.
    if (!AllHexDigits(offsetText)) return 0;
    std::uint32_t offset24 = 0;
    for (char c : low) offset24 = offset24 * 16 + static_cast<std::uint32_t>(DigitValue(c));
    const std::uint32_t condition = static_cast<std::uint32_t>(index < 16 ? index : index - 16);
    const std::uint32_t kind = index < 16 ? 0xA : 0xB;
    const std::uint32_t word = condition << 28 | kind << 24 | offset24;
    Expect(WordInMemoryOrder(opcode) == word, [&] {
        return fields() + ": the opcode field showed " + Quoted(opcode) +
               ", which is not the instruction " + Hex(word) + " in memory order";
    });
    return 0;
}
