// brantix-cli: the window's branch encoding from a command line. Everything
// here is platform-free; main only hands over argv and the standard streams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "branch_opcode.h"

namespace brantix::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a failed check, decode, batch line or write
inline constexpr int kExitUsage = 2;

// Longest batch line read, without its line end; a longer one is an error.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

enum class OpcodeFormat { Memory, Word, Bytes, C, Asm };

struct Options {
    OpcodeFormat format = OpcodeFormat::Memory;
    bool check = false;       // report suspicious input on stderr
    bool strict = false;      // and fail on it
    bool lenient = false;     // read addresses as the window does
    bool opcodeOnly = false;  // print the opcode without the offset
    Isa isa = Isa::Arm;
    std::optional<Arch> arch;  // the instruction set's default when not given
};

// The core whose reach applies: --arch, or the instruction set's default.
Arch ArchOf(const Options& options);

// Any case.
std::optional<OpcodeFormat> ParseOpcodeFormat(std::string_view name);

// opcodeText holds the instruction's bytes in memory order as hex digits:
// 8, or 4 for a 16-bit Thumb instruction. Thumb's word form is its
// halfwords, first first (0xF001F919), as .inst.w takes them.
std::string FormatOpcode(std::string_view opcodeText, Isa isa, OpcodeFormat format);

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

// The text the window's address field would hold after the user typed
// `typed`: upper-cased as ES_UPPERCASE does, then cleaned by FilterHexEntry.
std::string CleanAddressText(std::string_view typed);

// Text for a message: printable ASCII as it is, anything else escaped
// (\r, \t, \x00, \xC2\xA0), backslash doubled.
std::string Escaped(std::string_view text);

enum class Severity { Warning, Error };

struct Message {
    Severity severity;
    std::string text;  // without the program name, severity or line number
};

// The result of one command (the arguments, or one batch line).
struct LineResult {
    std::string output;  // the result line, empty if there is none
    std::vector<Message> messages;
    int status = kExitOk;
};

// ORIGIN DESTINATION [MNEMONIC [OPERANDS]], or decode ORIGIN OPCODE.
LineResult RunCommand(std::span<const std::string_view> words, const Options& options);

// The whole program: arguments without the program name; returns the exit
// status.
int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace brantix::cli
