/*
 * Turns the words of one command line into an answer line or an error, for encoding a branch and
 * for decoding one. AnswerBranchLine picks the direction. Encoding reads both addresses, then
 * either follows the window's rules (Arm) or the general encoder (the other ISAs), and AnswerLine
 * lays out the offset and opcode. Decoding reads the opcode first, then the origin, and prints
 * mnemonic, operands and destination. Under check or strict, remarks gather in a findings list,
 * which must pass ApplyFindings before any output is set; an error found earlier takes the list
 * along through FindingsThen.
 */
#include "branch_lines.h"

#include <algorithm>
#include <string>
#include <vector>

#include "address_reading.h"
#include "branch_opcode.h"
#include "hex.h"
#include "text_util.h"
#include "window_rules.h"
#include "words.h"

namespace brantix {

namespace {

// Built once: every encode looks names up in it.
const std::vector<std::string>& MnemonicList() {
    // Initialized on the first call, which C++ makes thread-safe, so the returned reference stays
    // good for later callers.
    static const std::vector<std::string> list = BuildMnemonicList();
    return list;
}

// GNU as's other spellings of list entries: HS and LO for CS and CC, AL for
// always. They answer with the entry's bytes; the list itself stays the
// window's.
constexpr std::string_view kArmAliases[] = {"BHS", "BLO", "BAL", "BLHS", "BLLO"};

// True when the typed name is spelled as the list's entry at index, or is one of the aliases. The
// index is not range-checked here: it must lie within the list, so call this only for a form that
// parsed without error.
bool IsListEntry(std::string_view mnemonic, MnemonicIndex index) {
    // Comparing with the entry itself refuses longer spellings of the same form: BL for always is
    // entry 30, spelled "BL", so BLAL does not match it.
    if (EqualsIgnoringCase(MnemonicList()[static_cast<std::size_t>(index)], mnemonic)) return true;
    for (std::string_view alias : kArmAliases) {
        if (EqualsIgnoringCase(alias, mnemonic)) return true;
    }
    return false;
}

std::string ValidMnemonics() {
    std::string names;
    for (const std::string& entry : MnemonicList()) {
        // The separator goes before every name but the first, so the text has no blank at either
        // end.
        if (!names.empty()) names += ' ';
        names += entry;
    }
    return names;
}

// The offset field's value (as the window shows it) and the opcode; bytes
// in memory order.
}  // namespace

// Three layouts: the opcode alone, the opcode followed by the offset as a comment, or the offset,
// a blank and the opcode. The bytes must be exactly those of the instruction, as the whole span is
// passed on.
std::string AnswerLine(std::int64_t immediate, std::span<const std::uint8_t> bytes, Isa isa,
                       const AnswerForm& options) {
    std::string line;
    // Tested before the format, so C and Asm lose their offset comment too when only the opcode is
    // wanted.
    if (options.opcodeOnly) {
        AppendOpcode(line, bytes, isa, options.format);
        return line;
    }
    switch (options.format) {
        case OpcodeFormat::C:
        case OpcodeFormat::Asm:
            // The offset as a comment keeps the line valid in its language.
            AppendOpcode(line, bytes, isa, options.format);
            line += " // ";
            line += ImmediateText(immediate);
            return line;
        case OpcodeFormat::Memory:
        case OpcodeFormat::Word:
        case OpcodeFormat::Bytes:
            break;
    }
    line = ImmediateText(immediate);
    line += ' ';
    AppendOpcode(line, bytes, isa, options.format);
    return line;
}

namespace {

// ORIGIN and DESTINATION as numbers, and under --lenient --check what was
// read differently from how it was typed, said before anything else.
struct Addresses {
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
    std::vector<std::string> findings;
};

// Reads origin before destination and stops at the first failure, so with two bad addresses just
// the origin is reported. On nullopt the caller returns result as ReadAddress left it.
std::optional<Addresses> ReadAddresses(std::string_view origin, std::string_view destination,
                                       std::string_view line, const BranchOptions& options,
                                       LineResult& result) {
    Addresses read;
    const std::optional<std::uint64_t> originValue =
        ReadAddress("origin", origin, line, options, result);
    if (!originValue) return std::nullopt;
    const std::optional<std::uint64_t> destinationValue =
        ReadAddress("destination", destination, line, options, result);
    if (!destinationValue) return std::nullopt;
    read.origin = *originValue;
    read.destination = *destinationValue;
    if (options.check || options.strict) {
        AddReadingFindings(read.findings, {{"origin", origin}, {"destination", destination}},
                           options);
    }
    return read;
}

// The window's own answer: rounded and wrapping, as its fields show it.
LineResult EncodeArm(Addresses& addresses, std::string_view mnemonic, const BranchOptions& options,
                     const AnswerForm& form) {
    LineResult result;
    // Keeps the low 32 bits and reads them as signed: 0x100008000 becomes 0x8000, and 0xFFFFFFFC
    // becomes -4.
    const auto originAddress =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(addresses.origin));
    const auto destinationAddress =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(addresses.destination));
    std::vector<std::string>& findings = addresses.findings;

    // The window's list and GNU as's aliases of its entries, nothing else
    // the core reads (BLAL, B.W).
    const ParsedForm parsed = ParseBranchForm(Isa::Arm, mnemonic, {});
    // The parse error is tested first because the index of a failed form must not reach the list
    // lookup.
    if (!parsed.error.empty() || !IsListEntry(mnemonic, ArmMnemonicIndex(parsed.form))) {
        return FindingsThen(findings, options,
                            UsageError(Join({"unknown mnemonic ", Quoted(mnemonic),
                                             "; valid: ", ValidMnemonics()})));
    }
    // Comes after the name check, so an unknown mnemonic is reported as such and not as something
    // the chosen core lacks.
    if (std::string lacking = FormError(ArchOf(options), parsed.form); !lacking.empty())
        return FindingsThen(findings, options, Failure(Escaped(lacking)));

    if (options.check || options.strict) {
        // Appended behind the reading findings, which keeps those first in the messages.
        for (std::string& finding :
             CheckArmBranch(originAddress, destinationAddress, ArmMnemonicIndex(parsed.form)))
            findings.push_back(std::move(finding));
        if (!ApplyFindings(findings, options, result)) return result;
    }
    // The index stands for the form from here on, so an alias encodes as its entry: BHS as entry 2
    // (BCS), BLLO as entry 19 (BLCC).
    const WindowArmEncoding window =
        EncodeWindowArm(originAddress, destinationAddress, ArmMnemonicIndex(parsed.form));
    result.output = AnswerLine(window.offset, window.bytes, Isa::Arm, form);
    return result;
}

}  // namespace

LineResult EncodeBranchLine(std::span<const std::string_view> words, std::string_view line,
                            const BranchOptions& options, const AnswerForm& form) {
    if (words.empty()) return UsageError("missing ORIGIN and DESTINATION");
    if (words.size() == 1) return UsageError("missing DESTINATION");
    const std::string_view origin = words[0];
    const std::string_view destination = words[1];
    // With exactly two words this is an empty span, which is valid; the size checks above
    // guarantee that two words exist.
    const std::span<const std::string_view> formWords = words.subspan(2);
    const std::string_view mnemonic = formWords.empty() ? kDefaultMnemonic : formWords[0];
    // An Arm form is a single mnemonic. For the other ISAs further words are operands, and
    // ParseBranchForm judges them.
    if (options.isa == Isa::Arm && formWords.size() > 1)
        return UsageError(Join({"too many arguments: ", Quoted(formWords[1])}));
    LineResult result;
    std::optional<Addresses> addresses = ReadAddresses(origin, destination, line, options, result);
    if (!addresses) return result;
    if (options.isa == Isa::Arm) return EncodeArm(*addresses, mnemonic, options, form);
    const std::uint64_t destinationValue = addresses->destination;
    std::vector<std::string>& findings = addresses->findings;

    // Taking subspan(1) of an empty span is undefined, so without a mnemonic the empty span itself
    // is passed as the operands.
    const ParsedForm parsed = ParseBranchForm(options.isa, mnemonic,
                                              formWords.empty() ? formWords : formWords.subspan(1));
    if (!parsed.error.empty())
        return FindingsThen(findings, options, UsageError(Escaped(parsed.error)));
    const EncodedBranch encoded =
        EncodeBranch(ArchOf(options), parsed.form, addresses->origin, destinationValue);
    if (!encoded.error.empty())
        return FindingsThen(findings, options, Failure(Escaped(encoded.error)));

    if (options.check || options.strict) {
        // The message needs the address as typed, so it uses destinationValue and not an evened
        // one: 0x8001 is reported as read as 0x8000.
        if (encoded.destinationEvened) {
            findings.push_back(
                Join({"destination ", AddressText(options.isa, destinationValue),
                      " is odd: read as ", AddressText(options.isa, destinationValue - 1),
                      ", the address a Thumb function pointer names"}));
        }
        if (!ApplyFindings(findings, options, result)) return result;
    }
    // Only the first encoded.size bytes belong to the instruction; the rest of the buffer must not
    // be printed.
    result.output = AnswerLine(encoded.immediate, std::span(encoded.bytes).first(encoded.size),
                               options.isa, form);
    return result;
}

namespace {

bool IsBytePair(std::string_view part) {
    return ReadHexDigits(part, 2).has_value();
}

// Bytes in memory order without blanks ("FE0300EA", objdump's "f000").
bool IsByteRun(std::string_view part) {
    // The empty test is needed because all_of is true for an empty range. An odd count of digits
    // is refused since it would leave half a byte.
    return !part.empty() && part.size() % 2 == 0 && std::all_of(part.begin(), part.end(), IsHexDigit);
}

// What is wrong when words are left after the opcode: too many bytes, two
// halfwords that are not objdump's 32-bit instruction, or one argument more.
std::string TooMany(std::span<const std::string_view> parts, const ReadOpcodeResult& read,
                    Isa isa) {
    std::string shown;
    for (std::string_view part : parts) shown.append(shown.empty() ? "" : " ").append(part);
    const auto counted = [&] {
        std::size_t bytes = 0;
        // Two digits make a byte: "FE0300EA 00" gives 4 + 1 = 5.
        for (std::string_view part : parts) bytes += part.size() / 2;
        return Join({"OPCODE ", Quoted(shown), " has ", std::to_string(bytes), " bytes; ",
                     isa == Isa::Thumb ? "a Thumb instruction has 2 or 4"
                     : isa == Isa::A64 ? "an AArch64 instruction has 4"
                                       : "an A32 instruction has 4"});
    };
    if (std::all_of(parts.begin(), parts.end(), IsBytePair)) return counted();
    // Must come before the byte-run test: two halfwords are also byte runs, and would be counted
    // as 4 bytes, a length the message itself calls valid for Thumb.
    if (isa == Isa::Thumb && read.size == 2 && parts.size() == 2 && ReadHexDigits(parts[1], 4)) {
        return Join({"OPCODE ", Quoted(shown),
                     " is two halfwords, as objdump writes a 32-bit instruction, but ",
                     UpperCased(parts[0]), " does not start one"});
    }
    // Runs of bytes however they are grouped ("FE0300EA 00"): counted too.
    if (std::all_of(parts.begin(), parts.end(), IsByteRun)) return counted();
    // Names the first word the opcode did not use. This needs read.used < parts.size(), which the
    // caller checks before calling.
    return Join({"too many arguments for decode: ", Quoted(parts[read.used])});
}

}  // namespace

LineResult DecodeBranchLine(std::span<const std::string_view> words, std::string_view line,
                            const BranchOptions& options) {
    if (words.size() < 2) return UsageError("decode needs ORIGIN and OPCODE");
    const std::string_view origin = words[0];
    std::span<const std::string_view> opcodeWords = words.subspan(1);
    // An argument may hold blanks ("FE 03 00 EA"): its words count singly.
    std::vector<std::string_view> split;
    const auto hasBlank = [](std::string_view word) {
        return std::any_of(word.begin(), word.end(), IsBlank);
    };
    // One argument with a blank is enough to split them all. opcodeWords then points into split,
    // so split must stay alive and unchanged while parts is in use.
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
    // The opcode is read before the origin, so when both are bad the opcode's error is the one
    // shown.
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

    LineResult result;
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
    // The findings have already been through ApplyFindings with this result, so the error is added
    // to it instead of starting a new one with FindingsThen.
    if (!decoded.error.empty()) {
        Fail(result, kLineFailed, Escaped(decoded.error));
        return result;
    }
    // The blank before the operands appears only when there are some; otherwise two blanks would
    // stand before the destination.
    result.output = Join({decoded.mnemonic, decoded.operands.empty() ? "" : " ", decoded.operands,
                          " ", AddressText(options.isa, decoded.destination)});
    return result;
}

LineResult AnswerBranchLine(std::span<const std::string_view> words, std::string_view line,
                            const BranchOptions& options, const AnswerForm& form) {
    // The empty test guards words[0]. An empty line goes on to EncodeBranchLine, which reports the
    // missing addresses. The command word is dropped, so decoding sees ORIGIN first.
    if (!words.empty() && EqualsIgnoringCase(words[0], kDecodeName))
        return DecodeBranchLine(words.subspan(1), line, options);
    return EncodeBranchLine(words, line, options, form);
}

}  // namespace brantix
