#include "brantix_cli.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <utility>

#include "branch_offset.h"
#include "version.h"

namespace brantix::cli {

namespace {

constexpr std::string_view kProgram = "brantix-cli";
constexpr MnemonicIndex kDefaultMnemonic = 14;  // "B", as the window opens
constexpr MnemonicIndex kBlx = 15;
constexpr MnemonicIndex kFirstLink = 16;

constexpr std::string_view kUsage =
    "Usage: brantix-cli [OPTIONS] ORIGIN DESTINATION [MNEMONIC]\n"
    "       brantix-cli decode ORIGIN OPCODE\n"
    "       brantix-cli [OPTIONS] -\n"
    "\n"
    "Encodes the ARM branch at ORIGIN to DESTINATION (hex addresses) and prints\n"
    "the 24-bit word offset and the opcode, as the Brantix window shows them:\n"
    "the offset text, a blank, the opcode. Characters that are not hex digits\n"
    "are dropped, as in the window (0x1000 reads as 1000).\n"
    "MNEMONIC is B (the default), BL, BLX, or B/BL with a condition suffix:\n"
    "EQ NE CS CC MI PL VS VC HI LS GE LT GT LE; any case.\n"
    "\n"
    "decode ORIGIN OPCODE  reads OPCODE as 8 hex digits in memory order and\n"
    "                      prints the mnemonic and the destination.\n"
    "-                     reads commands from standard input, one a line, in\n"
    "                      either form above; prints one result line each.\n"
    "\n"
    "Options (for encoding):\n"
    "  --format FORMAT  memory  FE0300EA (default, bytes in memory order)\n"
    "                   word    0xEA0003FE (the instruction word)\n"
    "                   bytes   FE 03 00 EA\n"
    "                   c       0xFE, 0x03, 0x00, 0xEA\n"
    "  --check          warn on stderr about misaligned addresses, offsets\n"
    "                   beyond a branch's reach and input read differently\n"
    "  --strict         like --check, but these are errors\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Examples:\n"
    "  $ brantix-cli 1000 2000\n"
    "  3FE FE0300EA\n"
    "  $ brantix-cli --format word 1000 2000 BL\n"
    "  3FE 0xEB0003FE\n"
    "  $ brantix-cli decode 1000 FE0300EA\n"
    "  B 2000\n"
    "\n"
    "Exit status: 0 done, 1 a check, decode or batch line failed, 2 usage error.\n";

char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = ToUpper(c);
    return upper;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToUpper(a[i]) != ToUpper(b[i])) return false;
    }
    return true;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// The 24-bit field of a branch, sign-extended.
std::int32_t SignExtend24(std::uint32_t field) {
    const std::int32_t value = static_cast<std::int32_t>(field & 0xFFFFFFu);
    return (value & 0x800000) != 0 ? value - 0x1000000 : value;
}

// Where a branch at origin with this word offset lands; addresses wrap at
// 32 bits as the processor's do.
std::uint32_t BranchTarget(std::int32_t origin, std::int64_t wordOffset) {
    return static_cast<std::uint32_t>(origin) + 8u + static_cast<std::uint32_t>(wordOffset * 4);
}

std::string Hex(std::uint32_t value) {
    return FormatHex32(static_cast<std::int32_t>(value));
}

// Messages are joined by append: gcc 12 at -O3 warns falsely (-Wrestrict)
// on "literal" + std::string.
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

std::string Quoted(std::string_view text) {
    return Join({"\"", text, "\""});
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
    result.messages.push_back(std::move(message));
    result.status = kExitUsage;
    return result;
}

LineResult Failed(std::string message) {
    LineResult result;
    result.messages.push_back(Join({"error: ", message}));
    result.status = kExitFailed;
    return result;
}

// A typed address that the window would read as something else than the
// user probably meant: characters dropped (other than a 0x prefix), or
// digits beyond 32 bits.
std::optional<std::string> ReadDifferently(std::string_view role, std::string_view typed) {
    std::string upper = UpperCased(typed);
    if (upper.starts_with("0X")) upper.erase(0, 2);
    const std::string cleaned = CleanAddressText(upper);
    const std::size_t firstDigit = cleaned.find_first_not_of('0');
    const std::size_t digits = firstDigit == std::string::npos ? 0 : cleaned.size() - firstDigit;
    if (cleaned == upper && digits <= 8) return std::nullopt;
    return Join({role, " ", Quoted(typed), " is read as ", FormatHex32(ParseHexAddress(cleaned))});
}

LineResult Encode(std::string_view origin, std::string_view destination,
                  std::optional<std::string_view> mnemonic, const Options& options) {
    MnemonicIndex index = kDefaultMnemonic;
    if (mnemonic) {
        const std::optional<MnemonicIndex> found = FindMnemonic(*mnemonic);
        if (!found) {
            return Usage(
                Join({"unknown mnemonic ", Quoted(*mnemonic), "; valid: ", ValidMnemonics()}));
        }
        index = *found;
    }

    LineResult result;
    if (options.check || options.strict) {
        for (const std::string& finding : CheckBranch(origin, destination)) {
            result.messages.push_back(Join({options.strict ? "error: " : "warning: ", finding}));
        }
        if (options.strict && !result.messages.empty()) {
            result.status = kExitFailed;
            return result;
        }
    }
    // The same path as the window: offset field first, opcode from its text.
    const std::string offset =
        BranchOffsetText(CleanAddressText(origin), CleanAddressText(destination));
    result.output =
        Join({offset, " ", FormatOpcode(BuildOpcodeText(offset, index), options.format)});
    return result;
}

LineResult Decode(std::string_view origin, std::string_view opcode) {
    const std::string bytes = UpperCased(opcode);
    bool wellFormed = bytes.size() == 8;
    for (char c : bytes) wellFormed = wellFormed && IsHexDigit(c);
    if (!wellFormed) {
        return Usage(Join({"OPCODE ", Quoted(opcode),
                           " is not 8 hex digits (the bytes in memory order, e.g. FE0300EA)"}));
    }
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) {
        const std::size_t at = static_cast<std::size_t>(i) * 2;
        word = (word << 8) |
               static_cast<std::uint32_t>(HexValue(bytes[at]) * 16 + HexValue(bytes[at + 1]));
    }
    if (((word >> 25) & 7u) != 5u) {
        const std::string digits = Hex(word);
        return Failed(Join({bytes, " (word 0x", std::string(8 - digits.size(), '0'), digits,
                            ") is not a B, BL or BLX instruction"}));
    }
    const std::uint32_t condition = word >> 28;
    const bool link = ((word >> 24) & 1u) != 0;
    const std::int32_t originValue = ParseHexAddress(CleanAddressText(origin));
    std::uint32_t target = BranchTarget(originValue, SignExtend24(word));
    MnemonicIndex index = static_cast<MnemonicIndex>(condition);
    if (condition == 15) {
        // BLX to Thumb code: the link bit is the halfword bit of the target.
        index = kBlx;
        if (link) target += 2;
    } else if (link) {
        index += kFirstLink;
    }
    LineResult result;
    result.output = Join({MnemonicList()[static_cast<std::size_t>(index)], " ", Hex(target)});
    return result;
}

std::vector<std::string_view> SplitWords(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\v\f";
    std::vector<std::string_view> words;
    std::size_t at = line.find_first_not_of(kBlanks);
    while (at != std::string_view::npos) {
        const std::size_t end = line.find_first_of(kBlanks, at);
        words.push_back(
            line.substr(at, end == std::string_view::npos ? line.size() - at : end - at));
        at = line.find_first_not_of(kBlanks, end == std::string_view::npos ? line.size() : end);
    }
    return words;
}

int RunBatch(std::istream& in, std::ostream& out, std::ostream& err, const Options& options) {
    int status = kExitOk;
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string_view> words = SplitWords(line);
        if (words.empty()) continue;
        const LineResult result = RunCommand(words, options);
        for (const std::string& message : result.messages) {
            err << kProgram << ": line " << number << ": " << message << '\n';
        }
        if (!result.output.empty()) out << result.output << '\n';
        if (result.status != kExitOk) status = kExitFailed;
    }
    return status;
}

}  // namespace

std::optional<OpcodeFormat> ParseOpcodeFormat(std::string_view name) {
    if (name == "memory") return OpcodeFormat::Memory;
    if (name == "word") return OpcodeFormat::Word;
    if (name == "bytes") return OpcodeFormat::Bytes;
    if (name == "c") return OpcodeFormat::C;
    return std::nullopt;
}

std::string FormatOpcode(std::string_view opcodeText, OpcodeFormat format) {
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at + 2 <= opcodeText.size(); at += 2)
        bytes.push_back(opcodeText.substr(at, 2));
    std::string text;
    switch (format) {
        case OpcodeFormat::Memory:
            return std::string(opcodeText);
        case OpcodeFormat::Word:
            text = "0x";
            for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) text += *byte;
            return text;
        case OpcodeFormat::Bytes:
            for (std::string_view byte : bytes) text.append(text.empty() ? "" : " ").append(byte);
            return text;
        case OpcodeFormat::C:
            for (std::string_view byte : bytes)
                text.append(text.empty() ? "0x" : ", 0x").append(byte);
            return text;
    }
    return std::string(opcodeText);
}

std::string CleanAddressText(std::string_view typed) {
    const std::string upper = UpperCased(typed);
    return FilterHexEntry(upper, static_cast<std::int32_t>(upper.size())).text;
}

std::optional<MnemonicIndex> FindMnemonic(std::string_view name) {
    const std::vector<std::string>& list = MnemonicList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (EqualsIgnoringCase(list[i], name)) return static_cast<MnemonicIndex>(i);
    }
    return std::nullopt;
}

std::vector<std::string> CheckBranch(std::string_view typedOrigin,
                                     std::string_view typedDestination) {
    std::vector<std::string> findings;
    for (const auto& [role, typed] :
         {std::pair{"origin", typedOrigin}, std::pair{"destination", typedDestination}}) {
        if (std::optional<std::string> finding = ReadDifferently(role, typed))
            findings.push_back(*finding);
    }

    const std::int32_t origin = ParseHexAddress(CleanAddressText(typedOrigin));
    const std::int32_t destination = ParseHexAddress(CleanAddressText(typedDestination));
    const bool rounded =
        ((static_cast<std::uint32_t>(destination) - static_cast<std::uint32_t>(origin)) & 3u) != 0;
    for (const auto& [role, value] :
         {std::pair{"origin", origin}, std::pair{"destination", destination}}) {
        if ((value & 3) == 0) continue;
        findings.push_back(Join({role, " ", FormatHex32(value), " is not a multiple of 4",
                                 rounded ? ": the offset was rounded" : ""}));
    }

    // Compared modulo 2^32 as the processor adds: a branch across the ends
    // of the address space that still lands right is in reach.
    const std::int32_t offset = ComputeBranchOffset(origin, destination);
    const std::uint32_t meant = BranchTarget(origin, offset);
    const std::uint32_t encoded =
        BranchTarget(origin, SignExtend24(static_cast<std::uint32_t>(offset)));
    if (meant != encoded) {
        findings.push_back(
            Join({"offset ", FormatHex32(offset),
                  " does not fit in 24 signed bits: the opcode keeps its low 24 bits, "
                  "so the branch lands at ",
                  Hex(encoded)}));
    }
    return findings;
}

LineResult RunCommand(std::span<const std::string_view> words, const Options& options) {
    if (!words.empty() && EqualsIgnoringCase(words[0], "decode")) {
        if (words.size() < 3) return Usage("decode needs ORIGIN and OPCODE");
        if (words.size() > 3)
            return Usage(Join({"too many arguments for decode: ", Quoted(words[3])}));
        return Decode(words[1], words[2]);
    }
    if (words.empty()) return Usage("missing ORIGIN and DESTINATION");
    if (words.size() == 1) return Usage("missing DESTINATION");
    if (words.size() > 3) return Usage(Join({"too many arguments: ", Quoted(words[3])}));
    return Encode(words[0], words[1], words.size() == 3 ? std::optional(words[2]) : std::nullopt,
                  options);
}

int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    const auto usageError = [&err](const std::string& message) {
        err << kProgram << ": " << message << '\n';
        return kExitUsage;
    };

    Options options;
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return kExitOk;
        }
        if (arg == "--version") {
            out << kProgram << ' ' << BRANTIX_VERSION_TEXT << '\n';
            return kExitOk;
        }
        if (arg == "--check") {
            options.check = true;
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--format" || arg.starts_with("--format=")) {
            std::string_view name;
            if (arg == "--format") {
                if (++i == args.size())
                    return usageError("--format needs one of memory, word, bytes, c");
                name = args[i];
            } else {
                name = arg.substr(arg.find('=') + 1);
            }
            const std::optional<OpcodeFormat> format = ParseOpcodeFormat(name);
            if (!format)
                return usageError(
                    Join({"unknown format ", Quoted(name), "; valid: memory word bytes c"}));
            options.format = *format;
        } else if (arg.size() > 1 && arg.front() == '-') {
            return usageError(Join({"unknown option ", Quoted(arg), "; see --help"}));
        } else {
            words.push_back(arg);
        }
    }

    if (std::find(words.begin(), words.end(), "-") != words.end()) {
        if (words.size() != 1)
            return usageError("\"-\" (commands from standard input) takes no other arguments");
        return RunBatch(in, out, err, options);
    }

    const LineResult result = RunCommand(words, options);
    if (result.status == kExitUsage) {
        return usageError(Join({result.messages.front(), words.empty() ? "; see --help" : ""}));
    }
    for (const std::string& message : result.messages) err << kProgram << ": " << message << '\n';
    if (!result.output.empty()) out << result.output << '\n';
    return result.status;
}

}  // namespace brantix::cli
