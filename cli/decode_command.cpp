// decode ORIGIN OPCODE: the branch an opcode in any form of --format is.
#include <algorithm>
#include <string>
#include <vector>

#include "address_reading.h"
#include "commands.h"
#include "options.h"
#include "text_util.h"
#include "words.h"

namespace brantix::cli {

CommandResult DecodeLine(std::span<const std::string_view> words, std::string_view line,
                         const Invocation& invocation) {
    if (words.size() < 2) return UsageError("decode needs ORIGIN and OPCODE");
    const BranchOptions& options = invocation.branch;
    const std::string_view origin = words[0];
    std::span<const std::string_view> opcodeWords = words.subspan(1);
    // An argument may hold blanks ("FE 03 00 EA"): its words count singly.
    std::vector<std::string_view> split;
    if (std::any_of(opcodeWords.begin(), opcodeWords.end(), HasBlank)) {
        for (std::string_view word : opcodeWords) AppendWords(word, split);
        opcodeWords = split;
    }
    const std::span<const std::string_view> parts = opcodeWords;
    const auto shown = [parts] {
        std::string text;
        for (std::string_view part : parts) text.append(text.empty() ? "" : " ").append(part);
        return text;
    };
    const std::optional<ReadOpcodeResult> read = ReadOpcode(parts, options.isa);
    if (!read) {
        return UsageError(
            Join({"OPCODE ", Quoted(shown()), " is not an opcode in a form of --format (",
                  options.isa == Isa::Thumb
                      ? "01F019F9, 0xF001F919, 01 F0 19 F9, 0x01, 0xF0, 0x19, 0xF9, "
                        ".inst.w 0xF001F919, or 2 bytes in these forms, .inst.n 0xE7FE"
                  : options.isa == Isa::A64
                      ? "00000094, 0x94000000, 00 00 00 94, 0x00, 0x00, 0x00, 0x94, "
                        ".inst 0x94000000"
                      : "FE0300EA, 0xEA0003FE, FE 03 00 EA, 0xFE, 0x03, 0x00, 0xEA, "
                        ".inst 0xEA0003FE",
                  ")"}));
    }
    if (read->used < parts.size())
        return UsageError(Join({"too many arguments for decode: ", Quoted(parts[read->used])}));

    CommandResult result;
    const std::optional<std::uint64_t> originValue =
        ReadAddress("origin", origin, line, options, result);
    if (!originValue) return result;
    if (options.check || options.strict) {
        std::vector<std::string> findings;
        AddReadingFindings(findings, {{"origin", origin}}, options);
        if (options.isa == Isa::Arm) {
            for (std::string& finding : CheckArmOrigin(static_cast<std::int32_t>(*originValue)))
                findings.push_back(std::move(finding));
        }
        if (!ApplyFindings(findings, options, result)) return result;
    }

    const DecodedBranch decoded = DecodeBranch(options.isa, ArchOf(options), *originValue,
                                               std::span(read->bytes).first(read->size));
    if (!decoded.error.empty()) return Failure(Escaped(decoded.error));
    result.output = Join({decoded.mnemonic, decoded.operands.empty() ? "" : " ", decoded.operands,
                          " ", AddressText(options.isa, decoded.destination)});
    return result;
}

}  // namespace brantix::cli
