// Finding branches in an image: which code runs are searched and in which
// state (the file's mapping symbols, the function symbols of a stripped
// file, an instruction set given, data skipped, an NSO's text), and one
// call that returns every branch in them to a set of destinations, by the
// core's scan. Pure: an Image in, runs and hits out, problems as data.
//
// How a front end uses it:
//   1. ChooseCodeRuns(image, options): the runs, or the problem that stops
//      the search (BE32 code, 32- and 64-bit code in one image, a core
//      without the instruction set, code past the 32-bit addresses).
//   2. Read the destinations in the width of `width` (AArch64's or not).
//   3. FindBranches(search, destinations, calls_only): the hits and a count
//      per destination given. DecodeBranch(hit.isa, hit.arch, hit.origin,
//      hit.bytes) names a hit where it is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "branch_encodings.h"
#include "image.h"

namespace brantix::image {

struct SearchOptions {
    std::optional<Isa> isa;  // given (--isa): every executable byte in it
    Isa fallback = Isa::Arm; // where neither the symbols nor the image say
    std::optional<Arch> arch;  // the core; else each instruction set's default
};

// One stretch of executable bytes searched in one state.
struct CodeRun {
    Isa isa = Isa::Arm;
    Arch arch = Arch::V7;
    std::uint64_t address = 0;
    std::span<const std::uint8_t> bytes;
    // The segment's content the run lies in: a veneer's literal or its
    // other state's part may lie outside the run.
    std::uint64_t segment_address = 0;
    std::span<const std::uint8_t> segment;
};

enum class SearchProblemKind : std::uint8_t {
    None,
    BigEndianCode,       // BE32 instructions, which are not searched
    BothWidths,          // 32-bit ARM and AArch64 code in one image
    CoreLacks,           // text: the core's words for the instruction set it lacks
    PastAddressSpace,    // address, isa: 32-bit code running past FFFFFFFF
};

struct SearchProblem {
    SearchProblemKind kind = SearchProblemKind::None;
    Isa isa = Isa::Arm;
    std::uint64_t address = 0;
    std::string text;
};

struct CodeSearch {
    SearchProblem problem;     // kind None: the runs may be searched
    std::vector<CodeRun> runs;  // in address order
    Isa width = Isa::Arm;       // whose address width destinations have
};

CodeSearch ChooseCodeRuns(const Image& image, const SearchOptions& options);

struct BranchHit {
    Isa isa = Isa::Arm;
    Arch arch = Arch::V7;
    std::uint64_t origin = 0;
    std::span<const std::uint8_t> bytes;  // the branch's, in memory order
    std::uint64_t destination = 0;        // where it lands, as searched
    std::optional<std::uint64_t> through;  // the veneer's target, when it lands on one
};

struct FoundBranches {
    std::vector<BranchHit> hits;  // run by run, in address order
    std::vector<std::uint64_t> counts;  // per destination given, in its order
    std::uint64_t total = 0;
};

// In ARM and Thumb state bit 0 of a destination says Thumb: a branch lands
// on the halfword, as encode reads an odd destination. A destination given
// twice counts its hits at each place; a hit is listed once.
// through_veneers: a branch to a veneer whose target is a destination is
// a hit too, counted for that destination.
// progress, when given, is told the bytes searched and their total after
// each stretch of a run, so a front end can show how far it is.
using FindProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
FoundBranches FindBranches(const CodeSearch& search, std::span<const std::uint64_t> destinations,
                           bool calls_only, bool through_veneers = false,
                           const FindProgress& progress = {});

// The hits as find lists them, a line each ("8000 BL 9004", and
// " (veneer to X)" for one found through a veneer); with count, the
// count per destination ("9004 3") instead.
std::string HitLines(const CodeSearch& search, std::span<const std::uint64_t> destinations,
                     const FoundBranches& found, bool count);

// image_name: the image as the front end names it.
std::string DescribeSearchProblem(const SearchProblem& problem, std::string_view image_name);

}  // namespace brantix::image
