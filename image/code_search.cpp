/*
 * Finds the branches in an image that lead to given destinations and turns them into text.
 * ChooseCodeRuns reduces the image to runs of code with one instruction set each, or reports a
 * problem, which a caller has to look at before using the runs. FindBranches scans those runs,
 * optionally following veneers, and HitLines prints its result for the same destinations. Runs and
 * hits are views into the image's bytes, so the image must outlive them.
 */
#include "code_search.h"

#include <algorithm>

#include "address_text.h"
#include "branch_forms.h"
#include "branch_opcode.h"
#include "branch_scan.h"
#include "image_internal.h"
#include "text_util.h"
#include "veneer_shapes.h"

namespace brantix::image {

// The problem's kind, not an empty run list, tells whether the choice failed: the later checks
// return with runs already filled in. An image without code gives no runs and no problem.
CodeSearch ChooseCodeRuns(const Image& image, const SearchOptions& options) {
    CodeSearch search;
    SearchProblem& problem = search.problem;
    if (image.code_big_endian) {
        problem.kind = SearchProblemKind::BigEndianCode;
        return search;
    }
    std::vector<CodeRun>& runs = search.runs;
    // The instruction set asked for wins, then the image's own, then the caller's fallback.
    const Isa fallback = options.isa ? *options.isa : image.default_isa.value_or(options.fallback);
    // With an instruction set given, every executable byte in it; else each
    // run in the state the file's symbols give it, the image's own
    // instruction set where none does, data skipped.
    std::vector<detail::CodePiece> pieces;
    if (options.isa) {
        for (const Segment& s : image.segments) {
            if (s.executable && s.content_size != 0)
                pieces.push_back({&s, s.address, s.content_last(), CodeState::Unknown});
        }
        // The merge below looks at the last run alone, so pieces have to come in address order.
        // The stable sort keeps segments with the same start in the image's order.
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const auto& a, const auto& b) { return a.begin < b.begin; });
    } else {
        pieces = detail::CodePieces(image);
    }
    bool thirtyTwo = false;
    bool sixtyFour = false;
    for (const detail::CodePiece& piece : pieces) {
        Isa isa = fallback;
        // Skipping data also splits the code around it, because the next piece no longer begins
        // where the last run ended.
        if (piece.state == CodeState::Data) continue;
        if (piece.state == CodeState::Arm) isa = Isa::Arm;
        if (piece.state == CodeState::Thumb) isa = Isa::Thumb;
        if (piece.state == CodeState::A64) isa = Isa::A64;
        const Segment& segment = *piece.segment;
        // piece.last is inclusive, hence the + 1: in a segment at 0x1000, a piece from 0x1010 to
        // 0x101F becomes 0x10 bytes at offset 0x10.
        const std::span<const std::uint8_t> bytes =
            segment.content.subspan(static_cast<std::size_t>(piece.begin - segment.address),
                                    static_cast<std::size_t>(piece.last - piece.begin) + 1);
        // Neighbours in one state are one run: a 32-bit Thumb form may cross.
        if (!runs.empty() && runs.back().isa == isa &&
            runs.back().address + runs.back().bytes.size() == piece.begin &&
            runs.back().bytes.data() + runs.back().bytes.size() == bytes.data()) {
            // Widening the view is valid because the condition also found the bytes adjacent in
            // memory; neighbouring addresses alone would not show that. The core needs no
            // comparison, since within one call it depends on the instruction set alone.
            runs.back().bytes = {runs.back().bytes.data(), runs.back().bytes.size() + bytes.size()};
        } else {
            // --arch, else the file's own core (a DS ROM's), else the set's default.
            const Arch arch = options.arch                            ? *options.arch
                              : image.default_arch && isa != Isa::A64 ? *image.default_arch
                                                                      : DefaultArch(isa);
            // The segment goes along with the run because FindVeneers passes the run on as offsets
            // into it.
            runs.push_back({isa, arch, piece.begin, bytes, segment.address, segment.content});
        }
        (isa == Isa::A64 ? sixtyFour : thirtyTwo) = true;
    }
    if (thirtyTwo && sixtyFour) {
        problem.kind = SearchProblemKind::BothWidths;
        return search;
    }
    // Arm stands for both 32-bit sets here, so an image with Thumb code alone gets Arm as its
    // width. The fallback is used when there is no run to go by.
    search.width = sixtyFour ? Isa::A64 : runs.empty() ? fallback : Isa::Arm;

    // A form with nothing but the instruction set filled in asks whether the run's core has that
    // set at all.
    for (const CodeRun& run : runs) {
        BranchForm probe;
        probe.isa = run.isa;
        if (std::string lacking = FormError(run.arch, probe); !lacking.empty()) {
            problem.kind = SearchProblemKind::CoreLacks;
            problem.text = std::move(lacking);
            return search;
        }
    }
    // A 32-bit instruction set's code ends below 4 GiB; a raw file or NSO
    // placed past that by a base has no address a branch could have.
    if (search.width != Isa::A64) {
        for (const CodeRun& run : runs) {
            // Compares the last byte's offset with the room left, so nothing can overflow. At
            // 0xFFFFFFF0, 16 bytes give 15 > 15 and pass, while 17 give 16 > 15 and are refused.
            // The size - 1 is sound because each piece holds at least one byte.
            if (run.address > UINT32_MAX || run.bytes.size() - 1 > UINT32_MAX - run.address) {
                problem.kind = SearchProblemKind::PastAddressSpace;
                problem.isa = run.isa;
                problem.address = run.address;
                return search;
            }
        }
    }
    return search;
}

namespace {

// Every veneer in the runs whose target is a destination, in address order.
std::vector<VeneerHit> FindVeneers(const CodeSearch& search,
                                   std::span<const std::uint64_t> destinations) {
    std::vector<VeneerHit> veneers;
    for (const CodeRun& run : search.runs) {
        const VeneerWindow window{run.isa, run.arch, run.segment_address, run.segment};
        // The pointer difference is an offset because the run's bytes are a view into its
        // segment's content.
        const auto begin = static_cast<std::size_t>(run.bytes.data() - run.segment.data());
        ScanVeneersInBlocks(window, begin, begin + run.bytes.size(), destinations, 0, veneers);
    }
    // FindBranches looks veneers up by binary search on the address, which needs this order.
    std::sort(veneers.begin(), veneers.end(),
              [](const VeneerHit& a, const VeneerHit& b) { return a.address < b.address; });
    return veneers;
}

}  // namespace

// Works with three lists: landing keeps the given order and duplicates, unique is landing sorted
// without repeats, and wanted adds the veneers' addresses. Hits are matched against wanted,
// counted per entry of unique, and handed back in the order of landing.
FoundBranches FindBranches(const CodeSearch& search, std::span<const std::uint64_t> destinations,
                           bool calls_only, bool through_veneers,
                           const FindProgress& progress) {
    FoundBranches found;
    std::vector<std::uint64_t> landing;
    landing.reserve(destinations.size());
    for (const std::uint64_t given : destinations)
        landing.push_back(search.width == Isa::A64 ? given : given & ~std::uint64_t{1});
    // In 32-bit code, bit 0 of an address marks Thumb state and is no part of the place, so 0x8001
    // and 0x8000 have become one entry by now.
    std::vector<std::uint64_t> unique = landing;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

    // With veneers, their places are destinations too; a branch to one
    // counts for the veneer's target.
    std::vector<VeneerHit> veneers;
    // Veneers are sought for the entries of unique, which is why a veneer's target can later be
    // looked up there without testing for the end.
    if (through_veneers) veneers = FindVeneers(search, unique);
    std::vector<std::uint64_t> wanted = unique;
    for (const VeneerHit& veneer : veneers) wanted.push_back(veneer.address);
    std::sort(wanted.begin(), wanted.end());
    // A veneer's address may itself be a given destination, so joining the lists can bring in
    // repeats.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    std::vector<std::uint64_t> counts(unique.size());
    std::vector<ScanHit> hits;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    for (const CodeRun& run : search.runs) total += run.bytes.size();
    for (const CodeRun& run : search.runs) {
        ScanRequest request;
        request.isa = run.isa;
        request.arch = run.arch;
        request.address = run.address;
        request.bytes = run.bytes;
        request.destinations = wanted;
        request.callsOnly = calls_only;
        // Cleared once per run and not per stretch, as the hits of a run's stretches gather here
        // before they are handled below.
        hits.clear();
        if (!progress) {
            ScanBranchesInBlocks(request, 0, hits);
        } else {
            // In stretches, each with the three bytes past it that a form
            // starting in it may reach.
            constexpr std::size_t kStretch = std::size_t{4} << 20;
            // A run of 10 MiB is scanned from 0, 4 and 8 MiB. The stretch size is a multiple of 4,
            // so instruction alignment is the same in each stretch as in the run.
            for (std::size_t start = 0; start < run.bytes.size(); start += kStretch) {
                ScanRequest stretch = request;
                stretch.address = run.address + start;
                stretch.bytes =
                    run.bytes.subspan(start, std::min(kStretch + 3, run.bytes.size() - start));
                // Limits where a form may start, so one that begins in the three extra bytes is
                // left to the next stretch and isn't reported twice.
                stretch.placesEnd = std::min(kStretch, run.bytes.size() - start);
                ScanBranchesInBlocks(stretch, 0, hits);
                // Adds the places and not the bytes viewed; the overlap would otherwise push done
                // past total.
                done += stretch.placesEnd;
                progress(done, total);
            }
        }
        for (const ScanHit& hit : hits) {
            // A hit names its destination by index into wanted, so that list must not change after
            // the scan.
            const std::uint64_t to = wanted[hit.destination];
            const auto direct = std::lower_bound(unique.begin(), unique.end(), to);
            std::optional<std::uint64_t> through;
            // An address that is both a given destination and a veneer counts as a direct hit, and
            // the hit then carries no veneer target.
            if (direct != unique.end() && *direct == to) {
                ++counts[static_cast<std::size_t>(direct - unique.begin())];
            } else {
                // An address that isn't in unique can have come into wanted from a veneer alone,
                // so this search is sure to find one.
                const VeneerHit& veneer = *std::lower_bound(
                    veneers.begin(), veneers.end(), to,
                    [](const VeneerHit& v, std::uint64_t address) { return v.address < address; });
                // A halfword of the veneer's own (a BX PC stub's never-run
                // B back to it) is no caller.
                if (hit.origin >= veneer.address && hit.origin - veneer.address < veneer.size)
                    continue;
                const auto target = std::lower_bound(unique.begin(), unique.end(), veneer.target);
                ++counts[static_cast<std::size_t>(target - unique.begin())];
                through = veneer.target;
            }
            found.hits.push_back(
                {run.isa, run.arch, hit.origin,
                 run.bytes.subspan(static_cast<std::size_t>(hit.origin - run.address), hit.size),
                 to, through});
        }
    }
    found.total = found.hits.size();
    found.counts.reserve(destinations.size());
    // Given 0x8001 and 0x8000 in 32-bit code, both receive the full count of the one place, while
    // each branch is in hits once. The counts can therefore add up to more than total.
    for (const std::uint64_t at : landing) {
        const auto index = std::lower_bound(unique.begin(), unique.end(), at) - unique.begin();
        found.counts.push_back(counts[static_cast<std::size_t>(index)]);
    }
    return found;
}

// The destinations must be the list that FindBranches was given, in the same order, because counts
// are matched to them by position. They are printed as given, with bit 0 still in place.
std::string HitLines(const CodeSearch& search, std::span<const std::uint64_t> destinations,
                     const FoundBranches& found, bool count) {
    std::string text;
    if (count) {
        for (std::size_t i = 0; i < destinations.size(); ++i) {
            text.append(AddressText(search.width, destinations[i]))
                .append(" ")
                .append(std::to_string(found.counts[i]))
                .append("\n");
        }
    } else {
        for (const BranchHit& hit : found.hits) {
            // Names are made only for what is shown.
            const DecodedBranch decoded = DecodeBranch(hit.isa, hit.arch, hit.origin, hit.bytes);
            text.append(AddressText(hit.isa, hit.origin)).append(" ").append(decoded.mnemonic);
            if (!decoded.operands.empty()) text.append(" ").append(decoded.operands);
            // For a hit through a veneer this is the veneer's address, where the branch itself
            // goes; the final target follows in parentheses.
            text.append(" ").append(AddressText(hit.isa, decoded.destination));
            if (hit.through)
                text.append(" (veneer to ").append(AddressText(hit.isa, *hit.through)).append(")");
            text.append("\n");
        }
    }
    return text;
}

// An empty string means there is no problem. image_name is used in the big-endian message alone.
std::string DescribeSearchProblem(const SearchProblem& problem, std::string_view image_name) {
    switch (problem.kind) {
        case SearchProblemKind::None:
            return {};
        case SearchProblemKind::BigEndianCode:
            return Join({image_name,
                         " holds big-endian (BE32) instructions, which find does not search; a "
                         "BE8 image (little-endian code) it does"});
        case SearchProblemKind::BothWidths:
            return "the image holds both 32-bit ARM and AArch64 code; give --isa";
        case SearchProblemKind::CoreLacks:
            return problem.text;
        case SearchProblemKind::PastAddressSpace:
            // Formatted at the A64 width although the code is 32-bit, because the address may lie
            // above FFFFFFFF.
            return Join({"the image's code at ", AddressText(Isa::A64, problem.address),
                         " runs past FFFFFFFF, the end of the 32-bit address space of ",
                         IsaName(problem.isa)});
    }
    return {};
}

}  // namespace brantix::image
