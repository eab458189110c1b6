/*
 * Builds a bash completion script as one string from the command and option tables.
 * BashCompletionScript gathers fragments from the tables (command names, case patterns, value
 * cases) and joins them between fixed pieces of shell text. The resulting shell function walks the
 * words before the cursor to settle the command, offers values if the previous word is an option
 * that takes one, and otherwise offers options or command names.
 */
#include "completion.h"

#include <algorithm>
#include <vector>

#include "commands.h"
#include "options.h"
#include "text_util.h"

namespace brantix::cli {

namespace {

// The option's words: its long name and its short one.
void AppendNames(const OptionRow& option, std::string& text) {
    text.append(text.empty() ? "" : " ").append(option.name);
    if (!option.shortName.empty()) text.append(" ").append(option.shortName);
}

// An option's values for one command, as one case of the script: the
// values it lists, file names for a FILE, else nothing (an address, bytes
// or a suffix is typed; neither a file nor a command name fits there).
void AppendValueCase(const OptionRow& option, const CommandRow& command, std::string& text) {
    // The label is command and option in one quoted word, such as "encode --veneer-at", because
    // the script matches "$command $prev"; the quotes keep the space inside the pattern.
    text.append("        \"").append(command.name).append(" ").append(option.name).append("\"");
    if (!option.shortName.empty())
        text.append("|\"").append(command.name).append(" ").append(option.shortName).append("\"");
    text.append(") ");
    // A row's values win over its offers; the FILE test is reached only when both are empty.
    if (const std::string_view words = option.values.empty() ? option.offers : option.values;
        !words.empty())
        text.append("COMPREPLY=($(compgen -W \"").append(words).append("\" -- \"$cur\"))");
    else if (option.valueName == "FILE")
        text.append("COMPREPLY=($(compgen -f -- \"$cur\"))");
    else
        text.append("COMPREPLY=()");
    // The return ends the shell function here, so the option and command lists further down cannot
    // overwrite COMPREPLY.
    text.append("; return ;;\n");
}

}  // namespace

std::string BashCompletionScript() {
    std::string names;     // the commands named by a first word
    std::string patterns;  // a case pattern for each, in either case
    for (const CommandRow& command : CommandTable()) {
        // The unnamed row, encode, is neither offered nor matched: the script starts with
        // command=encode and keeps it unless a pattern matches.
        if (!command.named) continue;
        names.append(names.empty() ? "" : " ").append(command.name);
        patterns.append(patterns.empty() ? "" : "|").append(command.name);
        const std::string upper = UpperCased(command.name);
        // Bash case patterns heed case, so decode adds DECODE as well; "-" has no upper form and
        // is listed once.
        if (upper != command.name) patterns.append("|").append(upper);
    }

    // The options that take a value, once each (rows may share a name).
    std::vector<std::string_view> valuedNames;
    // The script's loop steps over the value of an option in this pattern, so the value is not
    // counted as a word. With the option at i=2 and "=" at 3, i goes to 3, then 4, and the loop's
    // own step reaches 5.
    std::string valued;
    for (const OptionRow& option : OptionTable()) {
        if (option.valueName.empty() ||
            std::find(valuedNames.begin(), valuedNames.end(), option.name) != valuedNames.end())
            continue;
        valuedNames.push_back(option.name);
        valued.append(valued.empty() ? "" : "|").append(option.name);
        if (!option.shortName.empty()) valued.append("|").append(option.shortName);
    }

    std::string optionCases;
    std::string valueCases;
    // The unnamed row counts here too, since $command may be encode. The options string starts
    // afresh for each command, while valueCases grows across them all.
    for (const CommandRow& command : CommandTable()) {
        std::string options;
        for (const OptionRow& option : OptionTable()) {
            if (!TakesOption(option, command)) continue;
            AppendNames(option, options);
            if (!option.valueName.empty()) AppendValueCase(option, command, valueCases);
        }
        optionCases.append("        ").append(command.name).append(") options=\"");
        optionCases.append(options).append("\" ;;\n");
    }

    // Order matters in the script's first case: valued options must stand before -?*, which would
    // otherwise catch them and leave their values to be counted as words.
    return Join({
        "# bash completion for brantix-cli: commands, options and their values.\n"
        "# Made from the program's command and option tables by\n"
        "# BashCompletionScript (cli/completion.cpp); a test keeps them equal.\n"
        "_brantix_cli() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\"\n"
        "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        "    # --option=value: bash splits at the = sign.\n"
        "    if [[ $cur == \"=\" ]]; then\n"
        "        cur=\"\"\n"
        "    elif [[ $prev == \"=\" ]] && ((COMP_CWORD > 1)); then\n"
        "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
        "    fi\n"
        "    local command=encode words=0 i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "            ",
        patterns,
        ") ((words == 0)) && command=${COMP_WORDS[i],,} ;;\n"
        "            ",
        valued,
        ")\n"
        "                [[ ${COMP_WORDS[i + 1]} == \"=\" ]] && ((i++))\n"
        "                ((i++))\n"
        "                continue\n"
        "                ;;\n"
        "            -?*) continue ;;\n"
        "        esac\n"
        "        ((words++))\n"
        "    done\n"
        "    COMPREPLY=()\n"
        "    case \"$command $prev\" in\n",
        valueCases,
        "    esac\n"
        "    local options=\"\"\n"
        "    case $command in\n",
        optionCases,
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "    elif ((words == 0)); then\n"
        "        COMPREPLY=($(compgen -W \"",
        names,
        "\" -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -F _brantix_cli brantix-cli\n",
    });
}

}  // namespace brantix::cli
