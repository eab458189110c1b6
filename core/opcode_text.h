// Opcodes as text: written in the forms of --format, and read back from
// any of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "branch_forms.h"

namespace brantix {

enum class OpcodeFormat { Memory, Word, Bytes, C, Asm };

// Any case.
std::optional<OpcodeFormat> ParseOpcodeFormat(std::string_view name);

// Appends the instruction's bytes, in memory order (4, or 2 for a 16-bit
// Thumb instruction), in the form. Thumb's word form is its halfwords, first
// first (0xF001F919), as .inst.w takes them.
void AppendOpcode(std::string& text, std::span<const std::uint8_t> bytes, Isa isa,
                  OpcodeFormat format);

// Exactly `digits` hex digits, either case, as opcodes are written.
std::optional<std::uint32_t> ReadHexDigits(std::string_view text, std::size_t digits);

// The instruction bytes, in memory order, from an opcode in any of
// FormatOpcode's forms for this instruction set, given as words without
// blanks; nullopt if they start with none of them. `used` is how many words
// it took.
struct ReadOpcodeResult {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t size = 0;  // 4, or 2 for a 16-bit Thumb instruction
    std::size_t used = 0;
};
std::optional<ReadOpcodeResult> ReadOpcode(std::span<const std::string_view> parts, Isa isa);

}  // namespace brantix
