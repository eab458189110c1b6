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
#include "version.h"

namespace brantix::cli {

namespace {

constexpr std::string_view kProgram = "brantix-cli";
constexpr MnemonicIndex kDefaultMnemonic = 14;  // "B", as the window opens
constexpr MnemonicIndex kBlx = 15;
constexpr MnemonicIndex kFirstLink = 16;
constexpr std::size_t kAddressDigits = 8;  // A32 addresses are 32 bits
constexpr std::string_view kFailedLine = "error";

constexpr std::string_view kUsage =
    "Usage: brantix-cli [OPTIONS] [--] ORIGIN DESTINATION [MNEMONIC]\n"
    "       brantix-cli [OPTIONS] [--] decode ORIGIN OPCODE\n"
    "       brantix-cli [OPTIONS] -\n"
    "\n"
    "Encodes the ARM (A32) branch at ORIGIN to DESTINATION and prints the word\n"
    "offset and the opcode as the Brantix window shows them: the offset as a\n"
    "32-bit hex value (the opcode keeps its low 24 bits), a blank, the opcode.\n"
    "The offset is (DESTINATION - ORIGIN - 8) / 4; when DESTINATION - ORIGIN is\n"
    "not a multiple of 4 it is (DESTINATION - ORIGIN - 5) / 4 rounded to the\n"
    "nearest integer (a half to the even one), minus 1.\n"
    "\n"
    "ORIGIN and DESTINATION are hex digits in either case after an optional 0x,\n"
    "with at most 8 significant digits; anything else is an error. With\n"
    "--lenient they are read as the window reads what is pasted into it: every\n"
    "character that is not a hex digit is dropped, the last 8 digits count, and\n"
    "more than 16 digits read as 0.\n"
    "\n"
    "MNEMONIC is B (the default), BL, BLX, or B or BL with a condition suffix\n"
    "(EQ NE CS CC MI PL VS VC HI LS GE LT GT LE), in any case. BLX is the\n"
    "immediate form to Thumb code, encoded with the halfword bit clear.\n"
    "\n"
    "decode ORIGIN OPCODE  prints the mnemonic and the destination of OPCODE,\n"
    "                      given in any form of --format (FE0300EA, 0xEA0003FE,\n"
    "                      FE 03 00 EA, 0xFE, 0x03, 0x00, 0xEA, .inst 0xEA0003FE).\n"
    "-                     reads commands from standard input, one a line, and\n"
    "                      writes exactly one line for each, in order: the\n"
    "                      result, an empty line for a blank or comment line,\n"
    "                      or \"error\" (the message goes to stderr with the line\n"
    "                      number). #, ; and // start a comment. A UTF-8 byte\n"
    "                      order mark is skipped. A line ends with LF or CR LF\n"
    "                      and holds at most 65536 bytes of printable ASCII,\n"
    "                      blanks and tabs. Each answer is written before more\n"
    "                      input is waited for.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT, --format=FORMAT   how the opcode is written (any case):\n"
    "      memory  3FE FE0300EA              bytes in memory order (default)\n"
    "      word    3FE 0xEA0003FE            the instruction word\n"
    "      bytes   3FE FE 03 00 EA\n"
    "      c       0xFE, 0x03, 0x00, 0xEA, // 3FE   a C initializer fragment\n"
    "      asm     .inst 0xEA0003FE // 3FE   a line for GNU as\n"
    "  --opcode-only  the opcode alone, without the offset\n"
    "  --check        warn on stderr about misaligned addresses, offsets beyond\n"
    "                 a branch's reach and (with --lenient) addresses read\n"
    "                 differently from how they were typed; for decode, about\n"
    "                 its ORIGIN\n"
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
    "  $ brantix-cli --opcode-only 1000 2000 blx\n"
    "  FE0300FA\n"
    "  $ brantix-cli decode 1000 FE0300EA\n"
    "  B 2000\n"
    "\n"
    "Messages go to stderr and start \"brantix-cli: error:\" or\n"
    "\"brantix-cli: warning:\". Exit status: 0 done; 1 a check, a decode or a\n"
    "batch line failed, or the output could not be written; 2 a usage error.\n";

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

// Messages are joined by append: gcc 12 at -O3 warns falsely (-Wrestrict)
// on "literal" + std::string.
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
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

// A typed address that the window would read as something else than the
// user probably meant: characters dropped (other than a 0x prefix), or
// digits beyond 32 bits.
std::optional<std::string> ReadDifferently(std::string_view role, std::string_view typed) {
    std::string upper = UpperCased(typed);
    if (upper.starts_with("0X")) upper.erase(0, 2);
    const std::string cleaned = CleanAddressText(upper);
    const std::size_t firstDigit = cleaned.find_first_not_of('0');
    const std::size_t digits = firstDigit == std::string::npos ? 0 : cleaned.size() - firstDigit;
    if (cleaned == upper && digits <= kAddressDigits) return std::nullopt;
    return Join({role, " ", Quoted(typed), " is read as ", FormatHex32(ParseHexAddress(cleaned))});
}

std::string StrictAddressMessage(std::string_view role, std::string_view typed,
                                 const StrictAddress& reading) {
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
                         std::to_string(kAddressDigits)});
    }
    return {};
}

// The text the address field gets for what was typed: the strict reading,
// or with --lenient the window's own. Sets `failed` when there is none.
std::optional<std::string> AddressField(std::string_view role, std::string_view typed,
                                        const Options& options, LineResult& failed) {
    if (options.lenient) return CleanAddressText(typed);
    const StrictAddress reading = ParseStrictAddress(typed, kAddressDigits);
    if (reading.problem != AddressProblem::None) {
        failed = Usage(StrictAddressMessage(role, typed, reading));
        return std::nullopt;
    }
    return Hex(static_cast<std::uint32_t>(reading.value));
}

void AddAlignmentFinding(std::vector<std::string>& findings, std::string_view role,
                         std::int32_t value, bool rounded) {
    if ((value & 3) == 0) return;
    findings.push_back(Join({role, " ", FormatHex32(value), " is not a multiple of 4",
                             rounded ? ": the offset was rounded" : ""}));
}

// What a check found for a branch between two address fields, given the
// typed texts for the reading findings.
std::vector<std::string> CheckBranch(std::string_view typedOrigin, std::string_view originField,
                                     std::string_view typedDestination,
                                     std::string_view destinationField, const Options& options) {
    std::vector<std::string> findings;
    if (options.lenient) {
        for (const auto& [role, typed] :
             {std::pair{"origin", typedOrigin}, std::pair{"destination", typedDestination}}) {
            if (std::optional<std::string> finding = ReadDifferently(role, typed))
                findings.push_back(*finding);
        }
    }

    const std::int32_t origin = ParseHexAddress(originField);
    const std::int32_t destination = ParseHexAddress(destinationField);
    const bool rounded =
        ((static_cast<std::uint32_t>(destination) - static_cast<std::uint32_t>(origin)) & 3u) != 0;
    AddAlignmentFinding(findings, "origin", origin, rounded);
    AddAlignmentFinding(findings, "destination", destination, rounded);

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
    const std::string opcode = FormatOpcode(opcodeText, options.format);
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

LineResult Encode(std::string_view origin, std::string_view destination,
                  std::optional<std::string_view> mnemonic, const Options& options) {
    LineResult result;
    const std::optional<std::string> originField = AddressField("origin", origin, options, result);
    if (!originField) return result;
    const std::optional<std::string> destinationField =
        AddressField("destination", destination, options, result);
    if (!destinationField) return result;

    MnemonicIndex index = kDefaultMnemonic;
    if (mnemonic) {
        const std::optional<MnemonicIndex> found = FindMnemonic(*mnemonic);
        if (!found) {
            return Usage(
                Join({"unknown mnemonic ", Quoted(*mnemonic), "; valid: ", ValidMnemonics()}));
        }
        index = *found;
    }

    if (options.check || options.strict) {
        const std::vector<std::string> findings =
            CheckBranch(origin, *originField, destination, *destinationField, options);
        if (!ApplyFindings(findings, options, result)) return result;
    }
    // The same path as the window: offset field first, opcode from its text.
    const std::string offset = BranchOffsetText(*originField, *destinationField);
    result.output = ResultLine(offset, BuildOpcodeText(offset, index), options);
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
    const std::optional<ReadOpcodeResult> read = ReadOpcode(parts);
    if (!read) {
        return Usage(Join({"OPCODE ", Quoted(shown()),
                           " is not an opcode in a form of --format (FE0300EA, 0xEA0003FE, FE 03 "
                           "00 EA, 0xFE, 0x03, 0x00, 0xEA, .inst 0xEA0003FE)"}));
    }
    if (read->used < parts.size())
        return Usage(Join({"too many arguments for decode: ", Quoted(parts[read->used])}));

    LineResult result;
    const std::optional<std::string> originField = AddressField("origin", origin, options, result);
    if (!originField) return result;
    const std::int32_t originValue = ParseHexAddress(*originField);
    if (options.check || options.strict) {
        std::vector<std::string> findings;
        if (options.lenient) {
            if (std::optional<std::string> finding = ReadDifferently("origin", origin))
                findings.push_back(*finding);
        }
        AddAlignmentFinding(findings, "origin", originValue, false);
        if (!ApplyFindings(findings, options, result)) return result;
    }

    const std::uint32_t word = read->word;
    if (((word >> 25) & 7u) != 5u) {
        const std::string digits = Hex(word);
        return Failed(Join({Quoted(shown()), " (word 0x", std::string(8 - digits.size(), '0'),
                            digits, ") is not a B, BL or BLX instruction"}));
    }
    const std::uint32_t condition = word >> 28;
    const bool link = ((word >> 24) & 1u) != 0;
    std::uint32_t target = BranchTarget(originValue, SignExtend24(word));
    MnemonicIndex index = static_cast<MnemonicIndex>(condition);
    if (condition == 15) {
        // BLX to Thumb code: the link bit is the halfword bit of the target.
        index = kBlx;
        if (link) target += 2;
    } else if (link) {
        index += kFirstLink;
    }
    result.output = Join({MnemonicList()[static_cast<std::size_t>(index)], " ", Hex(target)});
    return result;
}

// Where a comment starts: #, ; or //, or the end of the line.
std::size_t CommentStart(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '#' || c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/'))
            return i;
    }
    return line.size();
}

// RunLine with the caller's word list, kept from line to line.
LineResult RunLineWith(std::string_view line, const Options& options,
                       std::vector<std::string_view>& words) {
    if (std::optional<std::string> problem = FindUnreadableByte(line, "the line "))
        return Failed(*problem);
    words.clear();
    AppendWords(line.substr(0, CommentStart(line)), words);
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
        out << (result.status == kExitOk ? std::string_view(result.output) : kFailedLine) << '\n';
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
struct OptionSpec {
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

// clang-format off
constexpr OptionSpec kOptionTable[] = {
    // name           short flag                  value       value hint                            action
    {"--format",      "",   nullptr,              ReadFormat, "one of memory, word, bytes, c, asm", Action::Run},
    {"--opcode-only", "",   &Options::opcodeOnly, nullptr,    "",                                   Action::Run},
    {"--check",       "",   &Options::check,      nullptr,    "",                                   Action::Run},
    {"--strict",      "",   &Options::strict,     nullptr,    "",                                   Action::Run},
    {"--lenient",     "",   &Options::lenient,    nullptr,    "",                                   Action::Run},
    {"--help",        "-h", nullptr,              nullptr,    "",                                   Action::Help},
    {"--version",     "",   nullptr,              nullptr,    "",                                   Action::Version},
};
// clang-format on

const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& spec : kOptionTable) {
        if (name == spec.name || (!spec.shortName.empty() && name == spec.shortName)) return &spec;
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
        const OptionSpec* spec = FindOption(name);
        if (spec == nullptr || (equals != std::string_view::npos && spec->readValue == nullptr))
            return Join({"unknown option ", Quoted(arg), "; see --help"});
        if (spec->action != Action::Run) {
            invocation.action = spec->action;
            return std::nullopt;
        }
        if (spec->flag != nullptr) invocation.options.*(spec->flag) = true;
        if (spec->readValue != nullptr) {
            std::string_view value;
            if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (++i < args.size()) {
                value = args[i];
            } else {
                return Join({spec->name, " needs ", spec->valueHint});
            }
            if (std::optional<std::string> problem = spec->readValue(invocation.options, value))
                return problem;
        }
    }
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

std::string FormatOpcode(std::string_view opcodeText, OpcodeFormat format) {
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at + 2 <= opcodeText.size(); at += 2)
        bytes.push_back(opcodeText.substr(at, 2));
    std::string text;
    switch (format) {
        case OpcodeFormat::Memory:
            return std::string(opcodeText);
        case OpcodeFormat::Word:
        case OpcodeFormat::Asm:
            text = format == OpcodeFormat::Asm ? ".inst 0x" : "0x";
            for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) text += *byte;
            return text;
        case OpcodeFormat::Bytes:
            for (std::string_view byte : bytes) text.append(text.empty() ? "" : " ").append(byte);
            return text;
        case OpcodeFormat::C:
            for (std::string_view byte : bytes)
                text.append(text.empty() ? "0x" : " 0x").append(byte).append(",");
            return text;
    }
    return std::string(opcodeText);
}

std::optional<ReadOpcodeResult> ReadOpcode(std::span<const std::string_view> parts) {
    if (parts.empty()) return std::nullopt;
    const auto result = [](std::uint32_t word, std::size_t used) {
        return ReadOpcodeResult{word, used};
    };

    if (const auto memory = ReadHexDigits(parts[0], 8)) {
        const std::uint32_t m = *memory;
        return result(((m & 0xFFu) << 24) | ((m & 0xFF00u) << 8) | ((m >> 8) & 0xFF00u) | (m >> 24),
                      1);
    }
    if (const auto word = ReadPrefixedHex(parts[0], 8)) return result(*word, 1);
    if (parts.size() >= 2 && EqualsIgnoringCase(parts[0], ".inst")) {
        if (const auto word = ReadPrefixedHex(parts[1], 8)) return result(*word, 2);
        return std::nullopt;
    }
    if (parts.size() >= 4 && ReadHexDigits(parts[0], 2)) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::optional<std::uint32_t> byte = ReadHexDigits(parts[i], 2);
            if (!byte) return std::nullopt;
            word |= *byte << (8 * i);
        }
        return result(word, 4);
    }
    // C: four 0xHH separated by commas, a comma after the last allowed.
    std::string joined;
    for (std::string_view part : parts) joined.append(part);
    std::string_view rest = joined;
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<std::uint32_t> byte = ReadPrefixedHex(rest.substr(0, 4), 2);
        if (!byte) return std::nullopt;
        word |= *byte << (8 * i);
        rest.remove_prefix(4);
        if (i < 3 && !rest.starts_with(',')) return std::nullopt;
        if (rest.starts_with(',')) rest.remove_prefix(1);
    }
    if (!rest.empty()) return std::nullopt;
    return ReadOpcodeResult{word, parts.size()};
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
    if (words.size() > 3) return Usage(Join({"too many arguments: ", Quoted(words[3])}));
    return Encode(words[0], words[1], words.size() == 3 ? std::optional(words[2]) : std::nullopt,
                  options);
}

LineResult RunLine(std::string_view line, const Options& options) {
    std::vector<std::string_view> words;
    return RunLineWith(line, options, words);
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
