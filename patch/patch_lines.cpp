#include "patch_lines.h"

#include <algorithm>
#include <string>
#include <vector>

#include "address_reading.h"
#include "hex.h"
#include "opcode_text.h"
#include "patch_plan_text.h"
#include "text_util.h"
#include "words.h"

namespace brantix::patch {

namespace {

// Whether old bytes were typed as bytes (FE0300EA, FE 03 00 EA), which
// are the file's order, rather than as an instruction's value (0xEA0003FE,
// .inst, Thumb's halfwords), which a BE32 file holds the other way round.
bool InMemoryOrder(std::span<const std::string_view> parts) {
    if (parts.empty()) return false;  // "=" or --expect with nothing after it
    for (const std::string_view part : parts) {
        if (!std::all_of(part.begin(), part.end(), [](char c) { return IsHexDigit(c); }))
            return false;
    }
    return parts.size() == 1 || parts[0].size() == 2;
}

}  // namespace

LineResult ProblemResult(const Problem& problem) {
    std::string text = DescribeProblem(problem);
    return problem.kind == ProblemKind::ExpectedUnreadable ? UsageError(std::move(text))
                                                           : Failure(std::move(text));
}

LineResult CheckLine(Planner& planner, const BranchOptions& options, const image::Image& image,
                     std::span<const std::string_view> words, std::string_view line,
                     const std::optional<std::string>& expect, int number,
                     CheckedBranch& checked) {
    LineResult result;
    if (words.size() < 2)
        return UsageError(words.empty() ? "missing ORIGIN and DESTINATION" : "missing DESTINATION");
    BranchOptions reading = options;
    reading.exact = true;
    reading.isa = reading.isaGiven ? reading.isa : image.default_isa.value_or(reading.isa);
    PatchRequest request;
    request.line = number;
    const std::optional<std::uint64_t> origin =
        ReadAddress("origin", words[0], line, reading, result);
    if (!origin) return result;
    const std::optional<std::uint64_t> destination =
        ReadAddress("destination", words[1], line, reading, result);
    if (!destination) return result;
    request.origin = *origin;
    request.destination = *destination;

    // The form and the old bytes are read in the state at the origin.
    const OriginState state = planner.StateAtOrigin(*origin);
    if (state.problem) {
        if (state.problem->kind == ProblemKind::NotLocated)
            return Failure(DescribeProblem(*state.problem));
        // What the addresses' reading found still comes first.
        Fail(result, kLineFailed, DescribeProblem(*state.problem));
        return result;
    }
    const Isa isa = state.isa;
    const std::span<const std::string_view> formWords = words.subspan(2);
    const ParsedForm parsed =
        ParseBranchForm(isa, formWords.empty() ? std::string_view("B") : formWords[0],
                        formWords.empty() ? formWords : formWords.subspan(1));
    if (!parsed.error.empty()) return UsageError(Escaped(parsed.error));
    request.form = parsed.form;
    if (expect) {
        ExpectedBytes& expected = request.expected.emplace();
        expected.typed = std::string(*expect);
        std::vector<std::string_view> parts;
        AppendWords(*expect, parts);
        const std::optional<ReadOpcodeResult> wanted = ReadOpcode(parts, isa);
        std::string joined;
        for (const std::string_view part : parts) joined += part;
        const std::optional<std::vector<std::uint8_t>> typedBytes =
            InMemoryOrder(parts) && joined.size() % 2 == 0 ? ReadHexBytes(joined) : std::nullopt;
        if (!wanted || wanted->used != parts.size()) {
            // Bytes that are no whole opcode are still bytes: their count
            // is what is wrong, said as for any other size.
            if (typedBytes && !typedBytes->empty()) {
                expected.bytes = *typedBytes;
                expected.file_order = true;
            } else {
                expected.readable = false;
            }
        } else {
            expected.bytes.assign(wanted->bytes.begin(),
                                  wanted->bytes.begin() + static_cast<long>(wanted->size));
            expected.file_order = InMemoryOrder(parts);
        }
    }
    planner.Check(request, state, checked);
    if (!checked.ok()) return ProblemResult(checked.problem());
    return result;
}

ExpectSplit SplitExpect(std::span<const std::string_view> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!words[i].starts_with('=')) continue;
        std::string text(words[i].substr(1));
        for (const std::string_view word : words.subspan(i + 1)) {
            if (!text.empty()) text += ' ';
            text += word;
        }
        return {words.first(i), std::move(text)};
    }
    return {words, std::nullopt};
}

}  // namespace brantix::patch
