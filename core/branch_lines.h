// The line commands, as every front end runs them: encode
// (ORIGIN DESTINATION [MNEMONIC [OPERANDS]]) and decode (ORIGIN OPCODE),
// from a line's words to its answer line and messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "line_options.h"
#include "line_result.h"

namespace brantix {

inline constexpr std::string_view kDefaultMnemonic = "B";  // as the window opens
inline constexpr std::string_view kDecodeName = "decode";  // the one command a line names

// The offset field's value (as the window shows it) and the opcode; bytes
// in memory order.
std::string AnswerLine(std::int64_t immediate, std::span<const std::uint8_t> bytes, Isa isa,
                       const AnswerForm& form);

// `line` is the line the words lie in, empty for arguments: a column is
// counted within it.
LineResult EncodeBranchLine(std::span<const std::string_view> words, std::string_view line,
                            const BranchOptions& options, const AnswerForm& form);
LineResult DecodeBranchLine(std::span<const std::string_view> words, std::string_view line,
                            const BranchOptions& options);

// A batch line's words: decode when its first word names it (any case),
// else encode.
LineResult AnswerBranchLine(std::span<const std::string_view> words, std::string_view line,
                            const BranchOptions& options, const AnswerForm& form);

}  // namespace brantix
