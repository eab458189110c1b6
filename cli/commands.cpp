#include "commands.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "options.h"
#include "text_util.h"

namespace brantix::cli {

namespace {

// clang-format off
constexpr CommandRow kCommands[] = {
    // name     named  run              batch line
    {"encode", false, RunWordsCommand, EncodeLine},  // ORIGIN DESTINATION [MNEMONIC [OPERANDS]]
    {"decode", true,  RunWordsCommand, DecodeLine},  // decode ORIGIN OPCODE
    {"find",   true,  RunFindCommand,  nullptr},     // find IMAGE DESTINATION...
    {"patch",  true,  RunPatchCommand, nullptr},     // patch IMAGE [ORIGIN DESTINATION [MNEMONIC [OPERANDS]]]
    {"-",      true,  RunBatchCommand, nullptr},     // commands from standard input
};
// clang-format on

// The first letters, either case, of the commands a batch line may name:
// most lines start with an address and are told apart by one look-up.
}  // namespace

// Made at start-up: a function pointer is no constant for every compiler.
const std::array<bool, 256> kLineCommandStarts = [] {
    std::array<bool, 256> starts{};
    for (const CommandRow& row : kCommands) {
        if (!row.named || row.line == nullptr) continue;
        const auto first = static_cast<unsigned char>(row.name.front());
        starts[first] = true;
        if (first >= 'a' && first <= 'z') starts[first - 'a' + 'A'] = true;
    }
    return starts;
}();

namespace {

// Names are lower-case letters and '-'; a line's bytes are printable by
// now, so setting bit 5 folds exactly the upper-case letters.
bool LineWordNames(std::string_view word, std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(word[i]) | 0x20u) != static_cast<unsigned char>(name[i]))
            return false;
    }
    return true;
}

const CommandRow& Named(std::string_view name) {
    for (const CommandRow& row : kCommands) {
        if (row.name == name) return row;
    }
    return kCommands[0];
}

}  // namespace

std::span<const CommandRow> CommandTable() {
    return kCommands;
}

const CommandRow& ChooseCommand(std::span<const std::string_view> words) {
    if (!words.empty()) {
        for (const CommandRow& row : kCommands) {
            if (row.named && row.name != "-" && EqualsIgnoringCase(words[0], row.name)) return row;
        }
    }
    // "-" anywhere asks for the batch, which then refuses the other words.
    if (std::find(words.begin(), words.end(), "-") != words.end()) return Named("-");
    return kCommands[0];
}

const CommandRow& ChooseLineCommand(std::span<const std::string_view> words, bool& named) {
    named = false;
    if (words.empty() || !MayNameLineCommand(words[0])) return kCommands[0];
    const std::string_view first = words[0];
    for (const CommandRow& row : kCommands) {
        if (row.name.size() != first.size() || !row.named || row.line == nullptr) continue;
        if (LineWordNames(first, row.name)) {
            named = true;
            return row;
        }
    }
    return kCommands[0];
}

int RunWordsCommand(const CommandRow& row, const Invocation& invocation, CommandStreams& streams) {
    const std::vector<std::string_view>& words = invocation.words;
    for (const std::string_view word : words) {
        const std::string where = Join({"argument ", Quoted(word), " "});
        if (std::optional<std::string> problem =
                FindUnreadableByte(word, where, TextSource::Argument)) {
            ReportUsage(streams.err, *problem);
            return kExitUsage;
        }
    }
    CommandResult result = row.line(words, {}, invocation);
    ReportCommandLine(streams.err, result);
    if (result.output.empty()) return result.status;
    return WriteAll(streams.out, streams.err, Join({result.output, "\n"}), result.status);
}

int WriteAll(std::ostream& out, std::ostream& err, std::string_view text, int status) {
    out << text;
    if (!out.flush()) {
        ReportError(err, 0, kWriteFailed);
        return kExitFailed;
    }
    return status;
}

}  // namespace brantix::cli
