/*
 * Settles usage errors, help and version text on the spot; otherwise it runs the chosen command's
 * row with the parsed invocation and the three streams, and that call's return value is the exit
 * status.
 */
#include "brantix_cli.h"

#include <ostream>

#include "commands.h"
#include "help_text.h"
#include "messages.h"
#include "options.h"
#include "text_util.h"
#include "version.h"

namespace brantix::cli {

int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    const ParsedArguments parsed = ParseArguments(args);
    if (parsed.problem) {
        ReportUsage(err, *parsed.problem);
        return kExitUsage;
    }
    switch (parsed.action) {
        case OptionAction::Help:
            return WriteAll(out, err, HelpText(), kExitOk);
        case OptionAction::Version:
            return WriteAll(out, err, Join({kProgram, " ", BRANTIX_VERSION_TEXT, "\n"}), kExitOk);
        case OptionAction::Set:
            break;
    }
    CommandStreams streams{in, out, err};
    const CommandRow& command = *parsed.invocation.command;
    // The row is passed to its own run function, so RunWordsCommand can serve both encode and
    // decode through row.line.
    return command.run(command, parsed.invocation, streams);
}

}  // namespace brantix::cli
