#include "brantix_cli.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <streambuf>
#include <utility>

#include "address_text.h"
#include "branch_offset.h"
#include "text_util.h"
#include "version.h"

namespace brantix::cli {

namespace {

constexpr std::string_view kProgram = "brantix-cli";
constexpr std::string_view kDefaultMnemonic = "B";  // as the window opens
constexpr std::string_view kFailedLine = "error";

constexpr std::string_view kUsage =
    "Usage: brantix-cli [OPTIONS] [--] ORIGIN DESTINATION [MNEMONIC [OPERANDS]]\n"
    "       brantix-cli [OPTIONS] [--] decode ORIGIN OPCODE\n"
    "       brantix-cli [OPTIONS] -\n"
    "\n"
    "Encodes the branch at ORIGIN to DESTINATION and prints the immediate that\n"
    "goes into the instruction as hex, a blank, and the instruction's bytes in\n"
    "memory order: 8 hex digits, or 4 for a 16-bit Thumb instruction; a 32-bit\n"
    "Thumb instruction is its first halfword then its second, each little-endian.\n"
    "\n"
    "--isa arm (the default) gives the Brantix window's answer: the word offset\n"
    "as a 32-bit hex value (the opcode keeps its low 24 bits). The offset is\n"
    "(DESTINATION - ORIGIN - 8) / 4; when DESTINATION - ORIGIN is not a multiple\n"
    "of 4 it is (DESTINATION - ORIGIN - 5) / 4 rounded to the nearest integer\n"
    "(a half to the even one), minus 1. MNEMONIC is B (the default), BL, BLX, or\n"
    "B or BL with a condition suffix (EQ NE CS CC MI PL VS VC HI LS GE LT GT LE),\n"
    "in any case. BLX is the immediate form to Thumb code; a destination 2 bytes\n"
    "past a word boundary sets its halfword bit.\n"
    "\n"
    "--isa thumb and --isa a64 encode exactly or fail: a destination out of\n"
    "reach or misaligned, or a form the --arch core lacks, is an error naming\n"
    "the reach. PC is ORIGIN + 4 in Thumb, ORIGIN in AArch64.\n"
    "  thumb  B, B<c> (the shortest that reaches), B.N, B<c>.N, B.W, B<c>.W,\n"
    "         BL, BLX (to A32 code), CBZ Rn, CBNZ Rn (R0-R7, forward only).\n"
    "         A B or BL destination with bit 0 set is read as the even one.\n"
    "  a64    B, BL, B.<c>, CBZ Rt, CBNZ Rt (W0-W30, WZR, X0-X30, XZR),\n"
    "         TBZ Rt #bit, TBNZ Rt #bit (0-31 for W, 0-63 for X).\n"
    "OPERANDS follow the mnemonic as words; commas and # are optional:\n"
    "cbz r3, tbnz w5 #3, tbnz w5, #3. Mnemonics and registers ignore case.\n"
    "\n"
    "ORIGIN and DESTINATION are hex digits in either case after an optional 0x,\n"
    "with at most 8 significant digits (16 for --isa a64); anything else is an\n"
    "error. With --lenient they are read as the window reads what is pasted\n"
    "into it: every character that is not a hex digit is dropped, the last 8\n"
    "digits count, and more than 16 digits read as 0 (for a64: the last 16\n"
    "digits count).\n"
    "\n"
    "decode ORIGIN OPCODE  prints the mnemonic, its operands and the destination\n"
    "                      (B 2000, CBZ R3 8000044, TBNZ W5 #3 8000100) of\n"
    "                      OPCODE, given in any form of --format (FE0300EA,\n"
    "                      0xEA0003FE, FE 03 00 EA, 0xFE, 0x03, 0x00, 0xEA,\n"
    "                      .inst 0xEA0003FE; for Thumb .inst.n or .inst.w).\n"
    "-                     reads commands from standard input, one a line, and\n"
    "                      writes exactly one line for each, in order: the\n"
    "                      result, an empty line for a blank or comment line,\n"
    "                      or \"error\" (the message goes to stderr with the line\n"
    "                      number). #, ; and // start a comment (for a64 not a\n"
    "                      # before a digit after a word: tbnz w5 #3). A UTF-8 byte\n"
    "                      order mark is skipped. A line ends with LF or CR LF\n"
    "                      and holds at most 65536 bytes of printable ASCII,\n"
    "                      blanks and tabs. Each answer is written before more\n"
    "                      input is waited for. The options apply to every line.\n"
    "\n"
    "Options:\n"
    "  --isa ISA, --isa=ISA     arm (default), thumb or a64\n"
    "  --arch ARCH, --arch=ARCH the core whose reach applies: armv4t, armv5 (no\n"
    "                 32-bit Thumb B or CBZ, BL reaches +-4 MiB; armv4t has no\n"
    "                 BLX), armv7 (default for arm and thumb), armv8 (default\n"
    "                 and the only one for a64; for arm and thumb as armv7)\n"
    "  --format FORMAT, --format=FORMAT   how the opcode is written (any case):\n"
    "      memory  3FE FE0300EA              bytes in memory order (default)\n"
    "      word    3FE 0xEA0003FE            the instruction word; Thumb's\n"
    "                                        halfwords first first: 0xF001F919\n"
    "      bytes   3FE FE 03 00 EA\n"
    "      c       0xFE, 0x03, 0x00, 0xEA, // 3FE   a C initializer fragment\n"
    "      asm     .inst 0xEA0003FE // 3FE   a line for GNU as (.inst.n and\n"
    "                                        .inst.w for Thumb)\n"
    "  --opcode-only  the opcode alone, without the offset\n"
    "  --check        warn on stderr about misaligned A32 addresses, A32 offsets\n"
    "                 beyond a branch's reach, an odd Thumb destination read as\n"
    "                 even and (with --lenient) addresses read differently from\n"
    "                 how they were typed; for decode, about its ORIGIN\n"
    "  --strict       like --check, but these are errors\n"
    "  --lenient      read addresses as the window does (see above)\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "  --             end of the options\n"
    "\n"
    "Examples:\n"
    "  $ brantix-cli 1000 2000\n"
    "  3FE FE0300EA\n"
    "  $ brantix-cli --format word 1000 2000 BL\n"
    "  3FE 0xEB0003FE\n"
    "  $ brantix-cli --opcode-only 1000 2002 blx\n"
    "  FE0300FB\n"
    "  $ brantix-cli decode 1000 FE0300EA\n"
    "  B 2000\n"
    "  $ brantix-cli --isa thumb 8000000 8001236 BL\n"
    "  919 01F019F9\n"
    "  $ brantix-cli --isa thumb decode 8000000 01F019F9\n"
    "  BL 8001236\n"
    "  $ brantix-cli --isa a64 8000000 8000100 tbnz w5, #3\n"
    "  40 05081837\n"
    "\n"
    "Messages go to stderr and start \"brantix-cli: error:\" or\n"
    "\"brantix-cli: warning:\". Exit status: 0 done; 1 a check, an encode, a\n"
    "decode or a batch line failed, or the output could not be written; 2 a\n"
    "usage error.\n";

bool IsHexDigit(char c) {
    const char upper = ToUpper(c);
    return (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F');
}

std::uint32_t HexValue(char c) {
    const char upper = ToUpper(c);
    return static_cast<std::uint32_t>(upper <= '9' ? upper - '0' : upper - 'A' + 10);
}

// `digits` hex digits (either case) as a number, or nullopt.
std::optional<std::uint32_t> ReadHexDigits(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!IsHexDigit(c)) return std::nullopt;
        value = (value << 4) | HexValue(c);
    }
    return value;
}

// "0x" or "0X" and `digits` hex digits.
std::optional<std::uint32_t> ReadPrefixedHex(std::string_view text, std::size_t digits) {
    if (text.size() < 2 || text[0] != '0' || ToUpper(text[1]) != 'X') return std::nullopt;
    return ReadHexDigits(text.substr(2), digits);
}

std::string Hex(std::uint32_t value) {
    return FormatHex32(static_cast<std::int32_t>(value));
}

// Significant hex digits of an address: 16 in AArch64, 8 otherwise.
std::size_t AddressDigits(Isa isa) {
    return isa == Isa::A64 ? 16 : 8;
}

std::string AddressText(Isa isa, std::uint64_t value) {
    return isa == Isa::A64 ? FormatHex64(value) : Hex(static_cast<std::uint32_t>(value));
}

// --lenient for 64-bit addresses: the window's cleaning at twice its
// width, every character but a hex digit dropped, the last 16 digits read.
std::uint64_t LenientAddress64(std::string_view typed) {
    std::uint64_t value = 0;
    for (char c : typed) {
        // The top digit is dropped before the shift, not shifted out.
        if (IsHexDigit(c)) value = ((value & 0x0FFFFFFFFFFFFFFFu) << 4) | HexValue(c);
    }
    return value;
}

// Blanks and tabs separate words; the caller has ruled out other bytes.
// A plain loop: find_first_of costs a memchr for every byte.
void AppendWords(std::string_view text, std::vector<std::string_view>& words) {
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool blank = text[i] == ' ' || text[i] == '\t';
        if (blank && start != std::string_view::npos) {
            words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = i;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
}

bool HasBlank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string Quoted(std::string_view text) {
    return Join({"\"", Escaped(text), "\""});
}

// Built once: every encode and decode looks names up in it.
const std::vector<std::string>& MnemonicList() {
    static const std::vector<std::string> list = BuildMnemonicList();
    return list;
}

std::string ValidMnemonics() {
    std::string names;
    for (const std::string& entry : MnemonicList()) {
        if (!names.empty()) names += ' ';
        names += entry;
    }
    return names;
}

LineResult Usage(std::string message) {
    LineResult result;
    result.messages.push_back({Severity::Error, std::move(message)});
    result.status = kExitUsage;
    return result;
}

LineResult Failed(std::string message) {
    LineResult result;
    result.messages.push_back({Severity::Error, std::move(message)});
    result.status = kExitFailed;
    return result;
}

// The one place messages are written: "brantix-cli: SEVERITY: [line N: ]text".
void Report(std::ostream& err, std::string_view severity, long line, std::string_view text) {
    err << kProgram << ": " << severity << ": ";
    if (line > 0) err << "line " << line << ": ";
    err << text << '\n';
}

void ReportError(std::ostream& err, long line, std::string_view text) {
    Report(err, "error", line, text);
}

void ReportWarning(std::ostream& err, long line, std::string_view text) {
    Report(err, "warning", line, text);
}

void ReportAll(std::ostream& err, long line, const std::vector<Message>& messages) {
    for (const Message& message : messages) {
        if (message.severity == Severity::Error)
            ReportError(err, line, message.text);
        else
            ReportWarning(err, line, message.text);
    }
}

// The first byte that may not stand in a command: outside printable ASCII
// and neither blank nor tab. `where` names the text ("argument 3 " or "").
std::optional<std::string> FindUnreadableByte(std::string_view text, std::string_view where) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7F) || c == '\t') continue;
        const std::string column = std::to_string(i + 1);
        const bool noBreakSpace =
            c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0;
        return Join({where, noBreakSpace ? "has a no-break space (" : "has the byte (",
                     Escaped(text.substr(i, noBreakSpace ? 2 : 1)), ") at column ", column,
                     ": only printable ASCII, blanks and tabs are read",
                     noBreakSpace ? "; type a plain blank" : ""});
    }
    return std::nullopt;
}

// A typed address that --lenient reads as something else than the user
// probably meant: characters dropped (other than a 0x prefix), or digits
// beyond the address's width.
std::optional<std::string> ReadDifferently(std::string_view role, std::string_view typed, Isa isa) {
    std::string upper = UpperCased(typed);
    if (upper.starts_with("0X")) upper.erase(0, 2);
    const bool a64 = isa == Isa::A64;
    const std::string cleaned = CleanAddressText(upper);
    const std::size_t firstDigit = cleaned.find_first_not_of('0');
    const std::size_t digits = firstDigit == std::string::npos ? 0 : cleaned.size() - firstDigit;
    if (cleaned == upper && digits <= AddressDigits(isa)) return std::nullopt;
    return Join(
        {role, " ", Quoted(typed), " is read as ",
         a64 ? FormatHex64(LenientAddress64(cleaned)) : FormatHex32(ParseHexAddress(cleaned))});
}

std::string StrictAddressMessage(std::string_view role, std::string_view typed,
                                 const StrictAddress& reading, std::size_t maxDigits) {
    switch (reading.problem) {
        case AddressProblem::None:
            break;
        case AddressProblem::Empty:
            return Join({role, " is empty: give it in hex digits, e.g. 1000 or 0x1000"});
        case AddressProblem::NoDigits:
            return Join({role, " ", Quoted(typed), " has no hex digits after 0x"});
        case AddressProblem::NotHexDigit:
            return Join({role, " ", Quoted(typed), " has ", Quoted(typed.substr(reading.at, 1)),
                         " at column ", std::to_string(reading.at + 1),
                         ", which is not a hex digit (--lenient drops it as the window does)"});
        case AddressProblem::TooManyDigits:
            return Join({role, " ", Quoted(typed), " has ", std::to_string(reading.digits),
                         " significant hex digits; an address has at most ",
                         std::to_string(maxDigits)});
    }
    return {};
}

// An address as a number: the strict reading, or with --lenient the
// window's own (for A32 and Thumb exactly what its address field holds).
// Sets `failed` when there is none.
std::optional<std::uint64_t> AddressValue(std::string_view role, std::string_view typed,
                                          const Options& options, LineResult& failed) {
    if (options.lenient) {
        if (options.isa == Isa::A64) return LenientAddress64(typed);
        return static_cast<std::uint32_t>(ParseHexAddress(CleanAddressText(typed)));
    }
    const std::size_t digits = AddressDigits(options.isa);
    const StrictAddress reading = ParseStrictAddress(typed, digits);
    if (reading.problem != AddressProblem::None) {
        failed = Usage(StrictAddressMessage(role, typed, reading, digits));
        return std::nullopt;
    }
    return reading.value;
}

// Under --lenient, what was read differently from how it was typed.
void AddReadingFindings(std::vector<std::string>& findings,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> typed,
                        const Options& options) {
    if (!options.lenient) return;
    for (const auto& [role, text] : typed) {
        if (std::optional<std::string> finding = ReadDifferently(role, text, options.isa))
            findings.push_back(*finding);
    }
}

// Findings become warnings, or with --strict errors that fail the command.
bool ApplyFindings(const std::vector<std::string>& findings, const Options& options,
                   LineResult& result) {
    for (const std::string& finding : findings)
        result.messages.push_back({options.strict ? Severity::Error : Severity::Warning, finding});
    if (options.strict && !findings.empty()) {
        result.status = kExitFailed;
        return false;
    }
    return true;
}

std::string ResultLine(std::string_view offset, std::string_view opcodeText,
                       const Options& options) {
    // The default needs no formatting: one string built, not two.
    if (options.format == OpcodeFormat::Memory && !options.opcodeOnly)
        return Join({offset, " ", opcodeText});
    const std::string opcode = FormatOpcode(opcodeText, options.isa, options.format);
    if (options.opcodeOnly) return opcode;
    switch (options.format) {
        case OpcodeFormat::C:
        case OpcodeFormat::Asm:
            // The offset as a comment keeps the line valid in its language.
            return Join({opcode, " // ", offset});
        case OpcodeFormat::Memory:
        case OpcodeFormat::Word:
        case OpcodeFormat::Bytes:
            break;
    }
    return Join({offset, " ", opcode});
}

// The window's own path: offset field first, opcode from its text.
LineResult EncodeArm(std::string_view origin, std::string_view destination,
                     std::string_view mnemonic, const Options& options) {
    LineResult result;
    const std::optional<std::uint64_t> originValue =
        AddressValue("origin", origin, options, result);
    if (!originValue) return result;
    const std::optional<std::uint64_t> destinationValue =
        AddressValue("destination", destination, options, result);
    if (!destinationValue) return result;
    const auto originAddress = static_cast<std::int32_t>(static_cast<std::uint32_t>(*originValue));
    const auto destinationAddress =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(*destinationValue));

    // The window's list, exactly: no aliases such as BHS or BAL.
    const ParsedForm parsed = ParseBranchForm(Isa::Arm, mnemonic, {});
    if (!parsed.error.empty() ||
        !EqualsIgnoringCase(MnemonicList()[static_cast<std::size_t>(ArmMnemonicIndex(parsed.form))],
                            mnemonic)) {
        return Usage(Join({"unknown mnemonic ", Quoted(mnemonic), "; valid: ", ValidMnemonics()}));
    }
    if (std::string lacking = FormError(ArchOf(options), parsed.form); !lacking.empty())
        return Failed(Escaped(lacking));

    if (options.check || options.strict) {
        std::vector<std::string> findings;
        AddReadingFindings(findings, {{"origin", origin}, {"destination", destination}}, options);
        for (std::string& finding : CheckArmBranch(originAddress, destinationAddress))
            findings.push_back(std::move(finding));
        if (!ApplyFindings(findings, options, result)) return result;
    }
    const std::string offset = FormatHex32(ComputeBranchOffset(originAddress, destinationAddress));
    result.output = ResultLine(
        offset,
        BuildOpcodeText(offset, ArmMnemonicIndex(parsed.form), originAddress, destinationAddress),
        options);
    return result;
}

LineResult Encode(std::string_view origin, std::string_view destination,
                  std::span<const std::string_view> formWords, const Options& options) {
    const std::string_view mnemonic = formWords.empty() ? kDefaultMnemonic : formWords[0];
    if (options.isa == Isa::Arm) {
        if (formWords.size() > 1)
            return Usage(Join({"too many arguments: ", Quoted(formWords[1])}));
        return EncodeArm(origin, destination, mnemonic, options);
    }
    LineResult result;
    const std::optional<std::uint64_t> originValue =
        AddressValue("origin", origin, options, result);
    if (!originValue) return result;
    const std::optional<std::uint64_t> destinationValue =
        AddressValue("destination", destination, options, result);
    if (!destinationValue) return result;

    const ParsedForm parsed = ParseBranchForm(options.isa, mnemonic,
                                              formWords.empty() ? formWords : formWords.subspan(1));
    if (!parsed.error.empty()) return Usage(Escaped(parsed.error));
    const EncodedBranch encoded =
        EncodeBranch(ArchOf(options), parsed.form, *originValue, *destinationValue);
    if (!encoded.error.empty()) return Failed(Escaped(encoded.error));

    if (options.check || options.strict) {
        std::vector<std::string> findings;
        AddReadingFindings(findings, {{"origin", origin}, {"destination", destination}}, options);
        if (encoded.destinationEvened) {
            findings.push_back(
                Join({"destination ", AddressText(options.isa, *destinationValue),
                      " is odd: read as ", AddressText(options.isa, *destinationValue - 1),
                      ", the address a Thumb function pointer names"}));
        }
        if (!ApplyFindings(findings, options, result)) return result;
    }
    result.output = ResultLine(encoded.immediateText, encoded.bytesText, options);
    return result;
}

LineResult Decode(std::string_view origin, std::span<const std::string_view> opcodeWords,
                  const Options& options) {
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
        return Usage(Join({"OPCODE ", Quoted(shown()), " is not an opcode in a form of --format (",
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
        return Usage(Join({"too many arguments for decode: ", Quoted(parts[read->used])}));

    LineResult result;
    const std::optional<std::uint64_t> originValue =
        AddressValue("origin", origin, options, result);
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
    if (!decoded.error.empty()) return Failed(Escaped(decoded.error));
    result.output = Join({decoded.mnemonic, decoded.operands.empty() ? "" : " ", decoded.operands,
                          " ", AddressText(options.isa, decoded.destination)});
    return result;
}

// Where a comment starts: #, ; or //, or the end of the line. With
// `numbers` (AArch64's tbnz w5 #3), a # right before a digit after the
// first word is an operand's number, not a comment.
std::size_t CommentStart(std::string_view line, bool numbers) {
    bool words = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        const bool number = numbers && words && next >= '0' && next <= '9';
        if ((c == '#' && !number) || c == ';' || (c == '/' && next == '/')) return i;
        words = words || (c != ' ' && c != '\t');
    }
    return line.size();
}

// What a byte may be in a command: a bit each, looked up in one table.
enum ByteKind : std::uint8_t { kBlank = 1, kMark = 2, kUnreadable = 4 };

constexpr std::array<std::uint8_t, 256> kByteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (std::size_t b = 0; b < kinds.size(); ++b) {
        if (b < 0x20 || b >= 0x7F) kinds[b] = kUnreadable;
    }
    kinds[' '] = kinds['\t'] = kBlank;
    kinds['#'] = kinds[';'] = kinds['/'] = kMark;  // may start a comment
    return kinds;
}();

// One batch line without its line end (bytes checked, comment dropped,
// words split at blanks and tabs; no words gives an empty, successful
// result), with the caller's word list, kept from line to line. One pass
// splits the words and notes any byte that may not stand in a command or
// may start a comment; only then are those looked at closely.
LineResult RunLineWith(std::string_view line, const Options& options,
                       std::vector<std::string_view>& words) {
    words.clear();
    unsigned seen = 0;
    const std::size_t size = line.size();
    std::size_t i = 0;
    while (i < size) {
        while (i < size && kByteKinds[static_cast<unsigned char>(line[i])] == kBlank) ++i;
        if (i == size) break;
        const std::size_t start = i;
        for (; i < size; ++i) {
            const std::uint8_t kind = kByteKinds[static_cast<unsigned char>(line[i])];
            if (kind == kBlank) break;
            seen |= kind;
        }
        words.push_back(line.substr(start, i - start));
    }
    if ((seen & kUnreadable) != 0) return Failed(*FindUnreadableByte(line, "the line "));
    if ((seen & kMark) != 0) {
        const std::size_t comment = CommentStart(line, options.isa == Isa::A64);
        if (comment < line.size()) {
            words.clear();
            AppendWords(line.substr(0, comment), words);
        }
    }
    if (words.empty()) return {};
    return RunCommand(words, options);
}

// Reads lines from a stream buffer in bounded chunks, so a line of any
// length costs at most kMaxLineBytes, and flushes `out` whenever it is
// about to wait for more input: a coprocess gets every answer at once.
class LineReader {
   public:
    LineReader(std::streambuf& in, std::ostream& out) : in_(in), out_(out) {}

    // The next line without its end (LF or CR LF) into `line`; false at the
    // end of input or when flushing the output failed.
    bool Next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Fill()) break;
            any = true;
            const char* start = chunk_.data() + pos_;
            const std::size_t count = end_ - pos_;
            const void* newline = std::memchr(start, '\n', count);
            const std::size_t take =
                newline != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                    : count;
            // One byte beyond the limit is kept to tell a CR of CR LF apart.
            if (!tooLong) {
                if (line.size() + take > kMaxLineBytes + 1) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(start, take);
                }
            }
            pos_ += take;
            if (newline != nullptr) {
                ++pos_;
                break;
            }
        }
        if (!any) return false;
        endedWithNewline_ = pos_ <= end_ && pos_ > 0 && chunk_[pos_ - 1] == '\n';
        // CR LF ends a line as LF does; a CR before the end of input is a byte.
        if (endedWithNewline_ && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineBytes) {
            tooLong = true;
            line.clear();
        }
        return true;
    }

    bool OutputFailed() const { return outputFailed_; }
    bool EndedWithNewline() const { return endedWithNewline_; }

   private:
    bool Fill() {
        pos_ = end_ = 0;
        std::streamsize ready = in_.in_avail();
        if (ready <= 0) {
            if (!out_.flush()) {
                outputFailed_ = true;
                return false;
            }
            const int first = in_.sbumpc();
            if (first == std::char_traits<char>::eof()) return false;
            chunk_[0] = static_cast<char>(first);
            end_ = 1;
            ready = in_.in_avail();
        }
        if (ready > 0) {
            const std::streamsize room = static_cast<std::streamsize>(chunk_.size() - end_);
            end_ +=
                static_cast<std::size_t>(in_.sgetn(chunk_.data() + end_, std::min(ready, room)));
        }
        return end_ > 0;
    }

    std::streambuf& in_;
    std::ostream& out_;
    std::array<char, 16 * 1024> chunk_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool outputFailed_ = false;
    bool endedWithNewline_ = false;
};

constexpr std::string_view kWriteFailed = "cannot write the output";

int RunBatch(std::istream& in, std::ostream& out, std::ostream& err, const Options& options) {
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return kExitOk;
    std::streambuf* sink = out.rdbuf();
    if (sink == nullptr) {
        ReportError(err, 0, kWriteFailed);
        return kExitFailed;
    }
    LineReader reader(*buffer, out);
    int status = kExitOk;
    std::string line;
    std::vector<std::string_view> words;
    bool tooLong = false;
    for (long number = 1; reader.Next(line, tooLong); ++number) {
        std::string_view text = line;
        // A byte order mark, as an editor saves it, before the first line.
        if (number == 1 && text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
            if (text.empty() && !reader.EndedWithNewline()) break;  // no line at all
        }
        const LineResult result = tooLong ? Failed(Join({"the line is longer than ",
                                                         std::to_string(kMaxLineBytes), " bytes"}))
                                          : RunLineWith(text, options, words);
        ReportAll(err, number, result.messages);
        if (result.status != kExitOk) status = kExitFailed;
        // Straight into the buffer: a line costs no stream sentry.
        const std::string_view answer =
            result.status == kExitOk ? std::string_view(result.output) : kFailedLine;
        const auto size = static_cast<std::streamsize>(answer.size());
        if (sink->sputn(answer.data(), size) != size ||
            std::char_traits<char>::eq_int_type(sink->sputc('\n'), std::char_traits<char>::eof()))
            out.setstate(std::ios::badbit);
        if (!out) {
            ReportError(err, number, kWriteFailed);
            return kExitFailed;
        }
    }
    if (reader.OutputFailed() || !out.flush()) {
        ReportError(err, 0, kWriteFailed);
        return kExitFailed;
    }
    return status;
}

// Writes the text and flushes; a failure is reported and gives exit 1.
int WriteAll(std::ostream& out, std::ostream& err, std::string_view text, int status) {
    out << text;
    if (!out.flush()) {
        ReportError(err, 0, kWriteFailed);
        return kExitFailed;
    }
    return status;
}

// ---- Arguments ----------------------------------------------------------

enum class Action { Run, Help, Version };

struct Invocation {
    Options options;
    Action action = Action::Run;
    std::vector<std::string_view> words;
};

// Reads an option's value into the options; returns a message when the
// value is wrong.
using ValueReader = std::optional<std::string> (*)(Options&, std::string_view value);

// An option sets a flag, reads a value, or asks for another action.
struct OptionRow {
    std::string_view name;
    std::string_view shortName;  // empty if there is none
    bool Options::*flag;
    ValueReader readValue;
    std::string_view valueHint;  // what the value should be
    Action action;
};

std::optional<std::string> ReadFormat(Options& options, std::string_view value) {
    const std::optional<OpcodeFormat> format = ParseOpcodeFormat(value);
    if (!format)
        return Join({"unknown format ", Quoted(value), "; valid: memory word bytes c asm"});
    options.format = *format;
    return std::nullopt;
}

std::optional<std::string> ReadIsa(Options& options, std::string_view value) {
    const std::optional<Isa> isa = ParseIsa(value);
    if (!isa) return Join({"unknown instruction set ", Quoted(value), "; valid: arm thumb a64"});
    options.isa = *isa;
    return std::nullopt;
}

std::optional<std::string> ReadArch(Options& options, std::string_view value) {
    const std::optional<Arch> arch = ParseArch(value);
    if (!arch) {
        return Join({"unknown architecture ", Quoted(value), "; valid: armv4t armv5 armv7 armv8"});
    }
    options.arch = *arch;
    return std::nullopt;
}

// clang-format off
constexpr OptionRow kOptionTable[] = {
    // name           short flag                  value       value hint                            action
    {"--format",      "",   nullptr,              ReadFormat, "one of memory, word, bytes, c, asm", Action::Run},
    {"--isa",         "",   nullptr,              ReadIsa,    "one of arm, thumb, a64",             Action::Run},
    {"--arch",        "",   nullptr,              ReadArch,   "one of armv4t, armv5, armv7, armv8", Action::Run},
    {"--opcode-only", "",   &Options::opcodeOnly, nullptr,    "",                                   Action::Run},
    {"--check",       "",   &Options::check,      nullptr,    "",                                   Action::Run},
    {"--strict",      "",   &Options::strict,     nullptr,    "",                                   Action::Run},
    {"--lenient",     "",   &Options::lenient,    nullptr,    "",                                   Action::Run},
    {"--help",        "-h", nullptr,              nullptr,    "",                                   Action::Help},
    {"--version",     "",   nullptr,              nullptr,    "",                                   Action::Version},
};
// clang-format on

const OptionRow* FindOption(std::string_view name) {
    for (const OptionRow& row : kOptionTable) {
        if (name == row.name || (!row.shortName.empty() && name == row.shortName)) return &row;
    }
    return nullptr;
}

// Options may stand anywhere before "--"; --help and --version win as soon
// as they are met. Returns a usage message on failure.
std::optional<std::string> ParseArguments(std::span<const std::string> args,
                                          Invocation& invocation) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            invocation.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        const OptionRow* option = FindOption(name);
        if (option == nullptr || (equals != std::string_view::npos && option->readValue == nullptr))
            return Join({"unknown option ", Quoted(arg), "; see --help"});
        if (option->action != Action::Run) {
            invocation.action = option->action;
            return std::nullopt;
        }
        if (option->flag != nullptr) invocation.options.*(option->flag) = true;
        if (option->readValue != nullptr) {
            std::string_view value;
            if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (++i < args.size()) {
                value = args[i];
            } else {
                return Join({option->name, " needs ", option->valueHint});
            }
            if (std::optional<std::string> problem = option->readValue(invocation.options, value))
                return problem;
        }
    }
    // An instruction set the chosen core does not run, as the core words it.
    BranchForm probe;
    probe.isa = invocation.options.isa;
    const Arch arch = ArchOf(invocation.options);
    if (std::string lacking = FormError(arch, probe); !lacking.empty()) return lacking;
    return std::nullopt;
}

}  // namespace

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

Arch ArchOf(const Options& options) {
    return options.arch.value_or(DefaultArch(options.isa));
}

std::string FormatOpcode(std::string_view opcodeText, Isa isa, OpcodeFormat format) {
    std::array<std::string_view, 4> bytes;
    std::size_t count = 0;
    for (std::size_t at = 0; at + 2 <= opcodeText.size() && count < bytes.size(); at += 2)
        bytes[count++] = opcodeText.substr(at, 2);
    const bool thumb = isa == Isa::Thumb;
    std::string text;
    switch (format) {
        case OpcodeFormat::Memory:
            return std::string(opcodeText);
        case OpcodeFormat::Word:
        case OpcodeFormat::Asm:
            if (format == OpcodeFormat::Asm)
                text = !thumb ? ".inst 0x" : count == 2 ? ".inst.n 0x" : ".inst.w 0x";
            else
                text = "0x";
            if (thumb) {
                // Each halfword little-endian, the first one first.
                for (std::size_t half = 0; half + 1 < count; half += 2)
                    text.append(bytes[half + 1]).append(bytes[half]);
            } else {
                for (std::size_t i = count; i > 0; --i) text.append(bytes[i - 1]);
            }
            return text;
        case OpcodeFormat::Bytes:
            for (std::size_t i = 0; i < count; ++i)
                text.append(text.empty() ? "" : " ").append(bytes[i]);
            return text;
        case OpcodeFormat::C:
            for (std::size_t i = 0; i < count; ++i)
                text.append(text.empty() ? "0x" : " 0x").append(bytes[i]).append(",");
            return text;
    }
    return std::string(opcodeText);
}

std::optional<ReadOpcodeResult> ReadOpcode(std::span<const std::string_view> parts, Isa isa) {
    if (parts.empty()) return std::nullopt;
    const bool thumb = isa == Isa::Thumb;
    ReadOpcodeResult result;
    // The instruction word (a Thumb one as its halfwords, first first).
    const auto fromWord = [&result, thumb](std::uint32_t word, std::size_t size, std::size_t used) {
        result.size = size;
        result.used = used;
        if (thumb && size == 4) word = (word >> 16) | (word << 16);
        for (std::size_t i = 0; i < size; ++i)
            result.bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
        return result;
    };
    // Sizes to try: Thumb has 16-bit instructions too.
    constexpr std::array<std::size_t, 2> kSizes = {4, 2};
    const std::span<const std::size_t> sizes = std::span(kSizes).first(thumb ? 2 : 1);

    for (const std::size_t size : sizes) {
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
            return std::nullopt;
        }
    }
    if (ReadHexDigits(parts[0], 2)) {
        // Bytes: as many pairs as the instruction has.
        std::size_t pairs = 0;
        while (pairs < 4 && pairs < parts.size() && ReadHexDigits(parts[pairs], 2)) ++pairs;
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
    if (!rest.empty() || !(count == 4 || (thumb && count == 2))) return std::nullopt;
    result.size = count;
    result.used = parts.size();
    return result;
}

std::string CleanAddressText(std::string_view typed) {
    const std::string upper = UpperCased(typed);
    return FilterHexEntry(upper, static_cast<std::int32_t>(upper.size())).text;
}

std::string Escaped(std::string_view text) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15u];
        }
    }
    return out;
}

LineResult RunCommand(std::span<const std::string_view> words, const Options& options) {
    if (!words.empty() && EqualsIgnoringCase(words[0], "decode")) {
        if (words.size() < 3) return Usage("decode needs ORIGIN and OPCODE");
        return Decode(words[1], words.subspan(2), options);
    }
    if (words.empty()) return Usage("missing ORIGIN and DESTINATION");
    if (words.size() == 1) return Usage("missing DESTINATION");
    return Encode(words[0], words[1], words.subspan(2), options);
}

int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    Invocation invocation;
    if (std::optional<std::string> problem = ParseArguments(args, invocation)) {
        ReportError(err, 0, *problem);
        return kExitUsage;
    }
    if (invocation.action == Action::Help) return WriteAll(out, err, kUsage, kExitOk);
    if (invocation.action == Action::Version)
        return WriteAll(out, err, Join({kProgram, " ", BRANTIX_VERSION_TEXT, "\n"}), kExitOk);

    const std::vector<std::string_view>& words = invocation.words;
    if (std::find(words.begin(), words.end(), "-") != words.end()) {
        if (words.size() != 1) {
            ReportError(err, 0, "\"-\" (commands from standard input) takes no other arguments");
            return kExitUsage;
        }
        return RunBatch(in, out, err, invocation.options);
    }

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string where = Join({"argument ", Quoted(words[i]), " "});
        if (std::optional<std::string> problem = FindUnreadableByte(words[i], where)) {
            ReportError(err, 0, *problem);
            return kExitUsage;
        }
    }
    LineResult result = RunCommand(words, invocation.options);
    if (words.empty()) result.messages.back().text += "; see --help";
    ReportAll(err, 0, result.messages);
    if (result.output.empty()) return result.status;
    return WriteAll(out, err, Join({result.output, "\n"}), result.status);
}

}  // namespace brantix::cli
