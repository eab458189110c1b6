// encode: ORIGIN DESTINATION [MNEMONIC [OPERANDS]], the default command.
// The line's rules are the core's (branch_lines.h); --veneer-at, which
// plans a veneer, is the patch room's and is read here.
#include <string>
#include <vector>

#include "address_reading.h"
#include "branch_lines.h"
#include "commands.h"
#include "options.h"
#include "text_util.h"
#include "veneer_plan.h"
#include "veneer_reading.h"
#include "veneer_text.h"

namespace brantix::cli {

namespace {

// --veneer-at: the branch to a veneer at ADDRESS, and the veneer's bytes.
CommandResult EncodeThroughVeneer(std::span<const std::string_view> words, std::string_view line,
                                  const Invocation& invocation) {
    const BranchOptions& options = invocation.branch;
    CommandResult result;
    BranchOptions exact = options;
    // Addresses are read with lenient off, whatever the invocation says. The change is made on a
    // copy, as the same invocation serves every line of a batch.
    exact.lenient = false;
    // This address comes from the option and not from the line, so an empty line is passed: there
    // is no column to count in it.
    const std::optional<std::uint64_t> at =
        ReadAddress("--veneer-at", invocation.encode.veneerAt, {}, exact, result);
    if (!at) return result;
    // Indexing words[0] and words[1] relies on EncodeLine having checked for at least two words.
    const std::optional<std::uint64_t> origin =
        ReadAddress("origin", words[0], line, exact, result);
    if (!origin) return result;
    const std::optional<std::uint64_t> destination =
        ReadAddress("destination", words[1], line, exact, result);
    if (!destination) return result;
    const std::span<const std::string_view> formWords = words.subspan(2);
    // With just two words formWords is empty: the default mnemonic is used and the empty span is
    // passed on as the operands, since subspan(1) of an empty span is undefined. With three words
    // the third is the mnemonic and the operands are empty.
    const ParsedForm parsed =
        ParseBranchForm(options.isa, formWords.empty() ? kDefaultMnemonic : formWords[0],
                        formWords.empty() ? formWords : formWords.subspan(1));
    if (!parsed.error.empty()) return UsageError(Escaped(parsed.error));
    const std::optional<patch::VeneerRegister> named =
        ReadVeneerRegisterFor(options.isa, invocation.veneer.reg, result);
    if (!named) return result;

    patch::VeneerRequest request;
    request.arch = ArchOf(options);
    request.form = parsed.form;
    request.origin = *origin;
    request.destination = *destination;
    request.named = *named;
    request.preferShort = invocation.veneer.preferShort;
    // The form checked is the one VeneerBranchForm gives for the branch, which need not be the
    // form typed; a lack found here is a Failure, where an unreadable form was a usage error.
    BranchForm probe = patch::VeneerBranchForm(request.arch, parsed.form);
    if (std::string lacking = FormError(request.arch, probe); !lacking.empty())
        return Failure(Escaped(lacking));
    const patch::VeneerPlan plan = patch::PlanVeneerAt(request, *at);
    const std::string where = Join({"at ", AddressText(options.isa, *at)});
    if (plan.problem != patch::VeneerPlanProblem::None)
        return Failure(Escaped(patch::VeneerPlanError(plan, parsed.form, where)));
    // Only the first plan.branch.size bytes belong to the branch. The output is assigned here, so
    // the veneer's text has to be appended afterwards.
    result.output =
        AnswerLine(plan.branch.immediate, std::span(plan.branch.bytes).first(plan.branch.size),
                   options.isa, invocation.encode);
    // On the branch's line: a batch answers each line read with one line.
    result.output += Join({"; veneer at ", AddressText(options.isa, *at), " to ",
                           AddressText(options.isa, *destination), ": ", patch::VeneerText(plan)});
    return result;
}

}  // namespace

CommandResult EncodeLine(std::span<const std::string_view> words, std::string_view line,
                         const Invocation& invocation) {
    // With fewer than two words the line goes to EncodeBranchLine even when --veneer-at is given,
    // so a blank or one-word line gets the same answer as without the option.
    if (!invocation.encode.veneerAt.empty() && words.size() >= 2)
        return EncodeThroughVeneer(words, line, invocation);
    return EncodeBranchLine(words, line, invocation.branch, invocation.encode);
}

}  // namespace brantix::cli
