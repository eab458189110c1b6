// brantix-cli's commands, one row each, chosen by the first word (as
// Ninja chooses a tool). A command is its row here and its own file.
#pragma once

#include <array>
#include <iosfwd>
#include <span>
#include <string_view>

#include "messages.h"

namespace brantix::cli {

struct Invocation;

struct CommandStreams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

struct CommandRow {
    std::string_view name;
    bool named;  // chosen by its name as the first word; else the default
    // Runs the command as the program; returns the exit status.
    int (*run)(const CommandRow& row, const Invocation& invocation, CommandStreams& streams);
    // One line's answer; nullptr if the command may not stand on a batch
    // line. `line` is the batch line the words lie in, empty for arguments:
    // a column is counted within it.
    CommandResult (*line)(std::span<const std::string_view> words, std::string_view line,
                          const Invocation& invocation);
};

std::span<const CommandRow> CommandTable();

// The command the program's words ask for: the one named by the first
// word (any case), the batch when a word is "-", else encode.
const CommandRow& ChooseCommand(std::span<const std::string_view> words);

// The same for a batch line: the named command that may stand on one, else
// encode. `named` tells whether the first word was the command's name.
const CommandRow& ChooseLineCommand(std::span<const std::string_view> words, bool& named);

// Whether a word may name a command a batch line may run: most lines start
// with an address, and are told apart by one look-up of the first letter.
extern const std::array<bool, 256> kLineCommandStarts;
inline bool MayNameLineCommand(std::string_view word) {
    return !word.empty() && kLineCommandStarts[static_cast<unsigned char>(word.front())];
}

// The commands, each in its own file.
CommandResult EncodeLine(std::span<const std::string_view> words, std::string_view line,
                         const Invocation& invocation);
CommandResult DecodeLine(std::span<const std::string_view> words, std::string_view line,
                         const Invocation& invocation);
int RunFindCommand(const CommandRow& row, const Invocation& invocation, CommandStreams& streams);
int RunBatchCommand(const CommandRow& row, const Invocation& invocation, CommandStreams& streams);
int RunPatchCommand(const CommandRow& row, const Invocation& invocation, CommandStreams& streams);

// A command that is one line of words: its answer, written with its
// messages; exit 1 if the answer cannot be written.
int RunWordsCommand(const CommandRow& row, const Invocation& invocation, CommandStreams& streams);

// Writes the text and flushes; a failure is reported and gives exit 1.
int WriteAll(std::ostream& out, std::ostream& err, std::string_view text, int status);

}  // namespace brantix::cli
