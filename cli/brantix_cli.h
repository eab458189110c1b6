// brantix-cli: the window's branch encoding from a command line. Everything
// here is platform-free; main only hands over argv and the standard streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "branch_opcode.h"

namespace brantix::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a failed check, decode or batch line
inline constexpr int kExitUsage = 2;

enum class OpcodeFormat { Memory, Word, Bytes, C };

struct Options {
    OpcodeFormat format = OpcodeFormat::Memory;
    bool check = false;   // report suspicious input on stderr
    bool strict = false;  // and fail on it
};

std::optional<OpcodeFormat> ParseOpcodeFormat(std::string_view name);

// opcodeText holds the four bytes in memory order (eight hex digits).
std::string FormatOpcode(std::string_view opcodeText, OpcodeFormat format);

// The text the window's address field would hold after the user typed
// `typed`: upper-cased as ES_UPPERCASE does, then cleaned by FilterHexEntry.
std::string CleanAddressText(std::string_view typed);

// Position in the mnemonic list, matched without regard to case.
std::optional<MnemonicIndex> FindMnemonic(std::string_view name);

// What a check found, worded for the user, without "warning:"/"error:".
std::vector<std::string> CheckBranch(std::string_view typedOrigin,
                                     std::string_view typedDestination);

// The result of one command (the arguments, or one batch line).
struct LineResult {
    std::string output;                 // the result line, empty if there is none
    std::vector<std::string> messages;  // lines for stderr, each complete
    int status = kExitOk;
};

// ORIGIN DESTINATION [MNEMONIC], or decode ORIGIN OPCODE.
LineResult RunCommand(std::span<const std::string_view> words, const Options& options);

// The whole program: arguments without the program name; returns the exit
// status.
int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace brantix::cli
