// decode ORIGIN OPCODE: the branch an opcode in any form of --format is.
#include <algorithm>
#include <string>
#include <vector>

#include "address_reading.h"
#include "commands.h"
#include "options.h"
#include "text_util.h"
#include "window_rules.h"
#include "words.h"

namespace brantix::cli {

namespace {

bool IsBytePair(std::string_view part) {
    return ReadHexDigits(part, 2).has_value();
}

// What is wrong when words are left after the opcode: too many bytes, two
// halfwords that are not objdump's 32-bit instruction, or one argument more.
std::string TooMany(std::span<const std::string_view> parts, const ReadOpcodeResult& read,
                    Isa isa) {
    std::string shown;
    for (std::string_view part : parts) shown.append(shown.empty() ? "" : " ").append(part);
    if (std::all_of(parts.begin(), parts.end(), IsBytePair)) {
        return Join({"OPCODE ", Quoted(shown), " has ", std::to_string(parts.size()), " bytes; ",
                     isa == Isa::Thumb ? "a Thumb instruction has 2 or 4"
                     : isa == Isa::A64 ? "an AArch64 instruction has 4"
                                       : "an A32 instruction has 4"});
    }
    if (isa == Isa::Thumb && read.size == 2 && parts.size() == 2 && ReadHexDigits(parts[1], 4)) {
        return Join({"OPCODE ", Quoted(shown),
                     " is two halfwords, as objdump writes a 32-bit instruction, but ",
                     UpperCased(parts[0]), " does not start one"});
    }
    return Join({"too many arguments for decode: ", Quoted(parts[read.used])});
}

}  // namespace

CommandResult DecodeLine(std::span<const std::string_view> words, std::string_view line,
                         const Invocation& invocation) {
    if (words.size() < 2) return UsageError("decode needs ORIGIN and OPCODE");
    const BranchOptions& options = invocation.branch;
    const std::string_view origin = words[0];
    std::span<const std::string_view> opcodeWords = words.subspan(1);
    // An argument may hold blanks ("FE 03 00 EA"): its words count singly.
    std::vector<std::string_view> split;
    const auto hasBlank = [](std::string_view word) {
        return std::any_of(word.begin(), word.end(), IsBlank);
    };
    if (std::any_of(opcodeWords.begin(), opcodeWords.end(), hasBlank)) {
        for (std::string_view word : opcodeWords) AppendWords(word, split);
        opcodeWords = split;
    }
    const std::span<const std::string_view> parts = opcodeWords;
    const auto shown = [parts] {
        std::string text;
        for (std::string_view part : parts) text.append(text.empty() ? "" : " ").append(part);
        return text;
    };
    // --lenient reads any origin: what it read differently is said first.
    std::vector<std::string> findings;
    if (options.check || options.strict)
        AddReadingFindings(findings, {{"origin", origin}}, options);
    const std::optional<ReadOpcodeResult> read = ReadOpcode(parts, options.isa);
    if (!read) {
        return FindingsThen(
            findings, options,
            UsageError(
                Join({"OPCODE ", Quoted(shown()), " is not an opcode in a form of --format (",
                      options.isa == Isa::Thumb
                          ? "01F019F9, 0xF001F919, 01 F0 19 F9, 0x01, 0xF0, 0x19, 0xF9, "
                            ".inst.w 0xF001F919, or 2 bytes in these forms, .inst.n 0xE7FE"
                      : options.isa == Isa::A64
                          ? "00000094, 0x94000000, 00 00 00 94, 0x00, 0x00, 0x00, 0x94, "
                            ".inst 0x94000000"
                          : "FE0300EA, 0xEA0003FE, FE 03 00 EA, 0xFE, 0x03, 0x00, 0xEA, "
                            ".inst 0xEA0003FE",
                      ")"})));
    }
    if (read->used < parts.size())
        return FindingsThen(findings, options, UsageError(TooMany(parts, *read, options.isa)));

    CommandResult result;
    const std::optional<std::uint64_t> originValue =
        ReadAddress("origin", origin, line, options, result);
    if (!originValue) return result;
    if (options.check || options.strict) {
        if (options.isa == Isa::Arm) {
            for (std::string& finding : CheckArmOrigin(static_cast<std::int32_t>(*originValue)))
                findings.push_back(std::move(finding));
        }
        if (!ApplyFindings(findings, options, result)) return result;
    }

    const DecodedBranch decoded = DecodeBranch(options.isa, ArchOf(options), *originValue,
                                               std::span(read->bytes).first(read->size));
    if (!decoded.error.empty()) {
        Fail(result, kExitFailed, Escaped(decoded.error));
        return result;
    }
    result.output = Join({decoded.mnemonic, decoded.operands.empty() ? "" : " ", decoded.operands,
                          " ", AddressText(options.isa, decoded.destination)});
    return result;
}

}  // namespace brantix::cli
