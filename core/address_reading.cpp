/*
 * Turns typed addresses into numbers, strictly or leniently, and words what went wrong or was read
 * differently. ReadAddress is the entry: a strict failure puts one message in the result, while a
 * lenient reading has no failure path. What lenient reading changed is collected separately by
 * AddReadingFindings, and the caller then passes the list to ApplyFindings, or to FindingsThen
 * when the command has failed anyway.
 */
#include "address_reading.h"

#include <functional>

#include "address_text.h"
#include "branch_offset.h"
#include "hex.h"
#include "text_util.h"

namespace brantix {

namespace {

// Significant hex digits of an address: 16 in AArch64, 8 otherwise.
std::size_t AddressDigits(Isa isa) {
    return isa == Isa::A64 ? 16 : 8;
}

// --lenient for 64-bit addresses: the window's cleaning at twice its
// width, every character but a hex digit dropped, the last 16 digits read.
std::uint64_t LenientAddress64(std::string_view typed) {
    // Stays 0 when the text holds no hex digit. With 17 digits the first one falls out, so 1
    // followed by sixteen zeros also reads as 0.
    std::uint64_t value = 0;
    for (char c : typed) {
        // The top digit is dropped before the shift, not shifted out.
        const int digit = HexDigitValue(c);
        if (digit >= 0)
            value = ((value & 0x0FFFFFFFFFFFFFFFu) << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// A typed address that --lenient reads as something else than the user
// probably meant: characters dropped (other than a 0x prefix), or digits
// beyond the address's width.
std::optional<std::string> ReadingFinding(std::string_view role, std::string_view typed, Isa isa) {
    std::string upper = UpperCased(typed);
    // The prefix goes first, or its X would count as a dropped character and 0x1000 would be
    // reported.
    if (upper.starts_with("0X")) upper.erase(0, 2);
    const bool a64 = isa == Isa::A64;
    const std::string cleaned = CleanAddressText(upper);
    const std::size_t firstDigit = cleaned.find_first_not_of('0');
    // Leading zeros do not count: 000012345678 has 8 significant digits and fits a 32-bit address.
    // Text that is all zeros, or empty, has none.
    const std::size_t digits = firstDigit == std::string::npos ? 0 : cleaned.size() - firstDigit;
    if (cleaned == upper && digits <= AddressDigits(isa)) return std::nullopt;
    return Join({role, " ", Quoted(typed), " is read as ",
                 HexText(a64 ? LenientAddress64(cleaned)
                             : static_cast<std::uint32_t>(ParseHexAddress(cleaned)))});
}

// Where in `line` the text starts; 0 when it does not lie in it.
std::size_t OffsetInLine(std::string_view text, std::string_view line) {
    // std::less_equal orders pointers into unrelated buffers too, which the built-in operator does
    // not promise; the text may come from elsewhere than the line.
    const std::less_equal<const char*> notAfter;
    if (line.empty() || !notAfter(line.data(), text.data()) ||
        !notAfter(text.data() + text.size(), line.data() + line.size()))
        return 0;
    return static_cast<std::size_t>(text.data() - line.data());
}

std::string StrictAddressMessage(std::string_view role, std::string_view typed,
                                 std::string_view line, const StrictAddress& reading,
                                 std::size_t maxDigits, bool offerLenient) {
    switch (reading.problem) {
        case AddressProblem::None:
            break;
        case AddressProblem::Empty:
            return Join({role, " is empty: give it in hex digits, e.g. 1000 or 0x1000"});
        case AddressProblem::NoDigits:
            return Join({role, " ", Quoted(typed), " has no hex digits after 0x"});
        case AddressProblem::NotHexDigit:
            // Both offsets count from 0 and the column from 1. In the line "bl 12G4 2000" the
            // address starts at 3 and the G is at 2 within it, which gives column 6.
            return Join({role, " ", Quoted(typed), " has ", Quoted(typed.substr(reading.at, 1)),
                         " at column ", std::to_string(OffsetInLine(typed, line) + reading.at + 1),
                         ", which is not a hex digit",
                         offerLenient ? " (--lenient drops it as the window does)" : ""});
        case AddressProblem::TooManyDigits:
            return Join({role, " ", Quoted(typed), " has ", std::to_string(reading.digits),
                         " significant hex digits; an address has at most ",
                         std::to_string(maxDigits)});
    }
    return {};
}

}  // namespace

// The 32-bit lenient reading and the comparison in ReadingFinding share this step, so a finding
// tells of the same cleaning that the value went through.
std::string CleanAddressText(std::string_view typed) {
    const std::string upper = UpperCased(typed);
    return FilterHexEntry(upper, static_cast<std::int32_t>(upper.size())).text;
}

std::optional<std::uint64_t> ReadAddress(std::string_view role, std::string_view typed,
                                         std::string_view line, const BranchOptions& options,
                                         LineResult& result) {
    // Returns before the strict parser, so result stays untouched and even text without digits
    // passes; only the findings can tell the user.
    if (options.lenient) {
        if (options.isa == Isa::A64) return LenientAddress64(typed);
        return static_cast<std::uint32_t>(ParseHexAddress(CleanAddressText(typed)));
    }
    const std::size_t digits = AddressDigits(options.isa);
    const StrictAddress reading = ParseStrictAddress(typed, digits);
    if (reading.problem != AddressProblem::None) {
        // An exact reading gets no hint about --lenient. The nullopt is what marks failure, since
        // 0 is a valid address.
        Fail(result, kLineUnreadable,
             StrictAddressMessage(role, typed, line, reading, digits, !options.exact));
        return std::nullopt;
    }
    return reading.value;
}

void AddReadingFindings(std::vector<std::string>& findings,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> typed,
                        const BranchOptions& options) {
    if (!options.lenient) return;
    for (const auto& [role, text] : typed) {
        if (std::optional<std::string> finding = ReadingFinding(role, text, options.isa))
            findings.push_back(*finding);
    }
}

LineResult FindingsThen(const std::vector<std::string>& findings, const BranchOptions& options,
                        LineResult failed) {
    // Without findings the failure is passed on unchanged; otherwise a new result is built that
    // takes over only its messages and status.
    if (findings.empty()) return failed;
    LineResult result;
    ApplyFindings(findings, options, result);
    for (Message& message : failed.messages) result.messages.push_back(std::move(message));
    // Must follow ApplyFindings, which may set kLineFailed under --strict: the status of the
    // original failure wins.
    result.status = failed.status;
    return result;
}

bool ApplyFindings(const std::vector<std::string>& findings, const BranchOptions& options,
                   LineResult& result) {
    for (const std::string& finding : findings)
        result.messages.push_back({options.strict ? Severity::Error : Severity::Warning, finding});
    // An empty list succeeds even under --strict, and on success the status is left as it was.
    if (options.strict && !findings.empty()) {
        result.status = kLineFailed;
        return false;
    }
    return true;
}

}  // namespace brantix
