/*
 * Writes an instruction's bytes as text and reads them back from words. Both directions meet in
 * bytes in memory order: the number forms are built from or split into little-endian units, a
 * whole word for A32 and A64 and one halfword at a time for Thumb. ReadOpcode tries the forms in a
 * fixed order and takes the first that fits, reporting how many words it used so the caller can go
 * on after them.
 */
#include "opcode_text.h"

#include <utility>

#include "bits.h"
#include "hex.h"
#include "text_util.h"

namespace brantix {

namespace {

// "0x" or "0X" and exactly `digits` hex digits.
std::optional<std::uint32_t> ReadPrefixedHex(std::string_view text, std::size_t digits) {
    if (text.size() < 2 || text[0] != '0' || ToUpper(text[1]) != 'X') return std::nullopt;
    return ReadHexDigits(text.substr(2), digits);
}

}  // namespace

std::optional<std::uint32_t> ReadHexDigits(std::string_view text, std::size_t digits) {
    // The exact length is what tells the forms apart: 2 digits are a byte, 4 a halfword, 8 a word.
    // The callers here ask for at most 8, so the cast below loses nothing.
    if (text.size() != digits) return std::nullopt;
    const std::optional<std::uint64_t> value = ReadHex(text);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<OpcodeFormat> ParseOpcodeFormat(std::string_view name) {
    // clang-format off
    constexpr std::pair<std::string_view, OpcodeFormat> kFormats[] = {
        {"memory", OpcodeFormat::Memory},
        {"word", OpcodeFormat::Word},
        {"bytes", OpcodeFormat::Bytes},
        {"c", OpcodeFormat::C},
        {"asm", OpcodeFormat::Asm},
    };
    // clang-format on
    for (const auto& [formatName, format] : kFormats) {
        if (EqualsIgnoringCase(name, formatName)) return format;
    }
    return std::nullopt;
}

void AppendOpcode(std::string& text, std::span<const std::uint8_t> bytes, Isa isa,
                  OpcodeFormat format) {
    const bool thumb = isa == Isa::Thumb;
    switch (format) {
        case OpcodeFormat::Memory:
            AppendHexBytes(text, bytes);
            return;
        case OpcodeFormat::Word:
        case OpcodeFormat::Asm:
            if (format == OpcodeFormat::Asm)
                text += !thumb ? ".inst 0x" : bytes.size() == 2 ? ".inst.n 0x" : ".inst.w 0x";
            else
                text += "0x";
            if (thumb) {
                // Each halfword little-endian, the first one first.
                for (std::size_t half = 0; half + 1 < bytes.size(); half += 2)
                    AppendHex(text, LoadLe16(bytes.subspan(half)), 4);
            } else {
                // Needs four bytes. FE FF FF EA in memory is written as 0xEAFFFFFE.
                AppendHex(text, LoadLe32(bytes), 8);
            }
            return;
        case OpcodeFormat::Bytes:
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i > 0) text += ' ';
                AppendHexBytes(text, bytes.subspan(i, 1));
            }
            return;
        case OpcodeFormat::C:
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                text += i > 0 ? " 0x" : "0x";
                AppendHexBytes(text, bytes.subspan(i, 1));
                text += ',';
            }
            return;
    }
}

std::optional<ReadOpcodeResult> ReadOpcode(std::span<const std::string_view> parts, Isa isa) {
    if (parts.empty()) return std::nullopt;
    const bool thumb = isa == Isa::Thumb;
    ReadOpcodeResult result;
    // The instruction word (a Thumb one as its halfwords, first first).
    const auto fromWord = [&result, thumb](std::uint32_t word, std::size_t size, std::size_t used) {
        result.size = size;
        result.used = used;
        // The first halfword is the upper one in the number but comes first in memory, so the two
        // are swapped before the little-endian split: 0xF001F919 becomes 0xF919F001, giving the
        // bytes 01 F0 19 F9.
        if (thumb && size == 4) word = (word >> 16) | ((word & 0xFFFFu) << 16);
        for (std::size_t i = 0; i < size; ++i)
            result.bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
        return result;
    };
    // Sizes to try: Thumb has 16-bit instructions too.
    constexpr std::array<std::size_t, 2> kSizes = {4, 2};
    const std::span<const std::size_t> sizes = std::span(kSizes).first(thumb ? 2 : 1);

    // objdump's form of a 32-bit Thumb instruction: its halfwords as
    // numbers, first first (f001 f919). Two 4-digit words are no other form.
    if (thumb && parts.size() >= 2) {
        const auto first = ReadHexDigits(parts[0], 4);
        const auto second = ReadHexDigits(parts[1], 4);
        // Without the IsThumb32 test, two 16-bit opcodes in memory order would be taken as one
        // instruction. When it fails, the loop below reads the first word alone as two bytes.
        if (first && second && IsThumb32(*first)) return fromWord(*first << 16 | *second, 4, 2);
    }
    for (const std::size_t size : sizes) {
        // Digits without 0x are memory order, so the leftmost pair is byte 0: 01F019F9 gives 01 F0
        // 19 F9. With 0x the digits are a number and go through fromWord instead.
        if (const auto memory = ReadHexDigits(parts[0], 2 * size)) {
            result.size = size;
            result.used = 1;
            for (std::size_t i = 0; i < size; ++i) {
                result.bytes[i] = static_cast<std::uint8_t>(*memory >> (8 * (size - 1 - i)));
            }
            return result;
        }
        if (const auto word = ReadPrefixedHex(parts[0], 2 * size)) return fromWord(*word, size, 1);
    }
    if (parts.size() >= 2) {
        for (const std::size_t size : sizes) {
            const std::string_view directive = !thumb ? ".inst" : size == 4 ? ".inst.w" : ".inst.n";
            if (!EqualsIgnoringCase(parts[0], directive)) continue;
            if (const auto word = ReadPrefixedHex(parts[1], 2 * size))
                return fromWord(*word, size, 2);
            // Once the directive is recognised no other form is tried, so a missing 0x or a wrong
            // digit count after it makes the whole opcode unreadable.
            return std::nullopt;
        }
    }
    if (ReadHexDigits(parts[0], 2)) {
        // Bytes: as many pairs as the instruction has.
        std::size_t pairs = 0;
        while (pairs < 4 && pairs < parts.size() && ReadHexDigits(parts[pairs], 2)) ++pairs;
        // Four pairs make a 32-bit instruction. In Thumb two or three pairs give a 16-bit one made
        // of the first two, and `used` leaves the third to the caller; in A32 and A64 fewer than
        // four are refused.
        const std::size_t size = pairs == 4 ? 4 : thumb && pairs >= 2 ? 2 : 0;
        if (size == 0) return std::nullopt;
        for (std::size_t i = 0; i < size; ++i)
            result.bytes[i] = static_cast<std::uint8_t>(*ReadHexDigits(parts[i], 2));
        result.size = size;
        result.used = size;
        return result;
    }
    // C: 0xHH separated by commas, a comma after the last allowed.
    std::string joined;
    // Joining the words makes 0x01,0xF0 and 0x01, 0xF0 read alike. It also means this form has to
    // account for every word given.
    for (std::string_view part : parts) joined.append(part);
    std::string_view rest = joined;
    std::size_t count = 0;
    while (count < 4) {
        const std::optional<std::uint32_t> byte = ReadPrefixedHex(rest.substr(0, 4), 2);
        if (!byte) break;
        result.bytes[count++] = static_cast<std::uint8_t>(*byte);
        rest.remove_prefix(4);
        const bool comma = rest.starts_with(',');
        if (comma) rest.remove_prefix(1);
        if (!comma) break;
    }
    // Anything left over, such as a fifth byte or a stray word, refuses the opcode.
    if (!rest.empty() || !(count == 4 || (thumb && count == 2))) return std::nullopt;
    result.size = count;
    result.used = parts.size();
    return result;
}

}  // namespace brantix
