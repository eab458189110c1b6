// Addresses as commands read them (strictly, or with --lenient as the
// window does), and what --check and --strict say about them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "address_text.h"
#include "line_options.h"
#include "line_result.h"

namespace brantix {

// The text the window's address field would hold after the user typed
// `typed`: upper-cased as ES_UPPERCASE does, then cleaned by FilterHexEntry.
std::string CleanAddressText(std::string_view typed);

// An address typed as `role` ("origin", "destination") as a number: the
// strict reading, or with --lenient the window's own (for A32 and Thumb
// exactly what its address field holds). On failure sets the usage error
// in `result` and gives nullopt. A strict error's column is counted within
// `line` when the text lies in it.
std::optional<std::uint64_t> ReadAddress(std::string_view role, std::string_view typed,
                                         std::string_view line, const BranchOptions& options,
                                         LineResult& result);

// Under --lenient, each address read differently from how it was typed.
void AddReadingFindings(std::vector<std::string>& findings,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> typed,
                        const BranchOptions& options);

// A failed result with the findings said before its error: what was read
// differently may be why it failed.
LineResult FindingsThen(const std::vector<std::string>& findings, const BranchOptions& options,
                        LineResult failed);

// Findings become warnings, or with --strict errors that fail the command;
// false when they failed it.
bool ApplyFindings(const std::vector<std::string>& findings, const BranchOptions& options,
                   LineResult& result);

}  // namespace brantix
