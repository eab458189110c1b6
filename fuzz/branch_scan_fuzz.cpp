// ScanBranches on any bytes, ISA, core and address: its hits are exactly the
// places whose bytes alone DecodeBranch reads as a branch to a destination,
// whole, in blocks on threads, and cut in two anywhere with three bytes to
// spare.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "branch_forms.h"
#include "branch_offset.h"
#include "branch_scan.h"
#include "fuzz_check.h"

namespace {

using brantix::Isa;
using brantix::ScanHit;
using brantix::ScanRequest;
using brantix::fuzz::Expect;
using brantix::fuzz::Reader;

// A decoded branch before filtering. It holds the destination address itself, where a ScanHit
// holds an index into the request's destinations.
struct Landed {
    std::uint64_t origin;
    std::uint32_t size;
    std::uint64_t destination;
    bool call;
};

// Every place on its own, with no filter: Thumb tried as 2 and as 4 bytes.
std::vector<Landed> DecodeEveryPlace(const ScanRequest& r) {
    std::vector<Landed> landed;
    const std::size_t step = r.isa == Isa::Thumb ? 2 : 4;
    const std::uint64_t top = r.isa == Isa::A64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    // Past the top there are no places, and top - r.address below would wrap.
    if (r.address > top) return landed;
    // placesEnd limits where an instruction may start, not how far its bytes may run.
    const std::size_t end = std::min(r.placesEnd, r.bytes.size());
    // Starts at the first aligned address, not the first byte: address 0x1003 with step 4 gives
    // offset 1, hence 0x1004. The outer remainder turns a full step into 0 when the address is
    // already aligned.
    for (std::size_t at = (step - r.address % step) % step; at < end; at += step) {
        if (at > top - r.address) break;
        for (std::size_t size : {std::size_t{2}, std::size_t{4}}) {
            // Since at is below the byte count, the subtraction cannot wrap; a size that runs past
            // the end is skipped.
            if ((r.isa != Isa::Thumb && size == 2) || r.bytes.size() - at < size) continue;
            const brantix::DecodedBranch d =
                brantix::DecodeBranch(r.isa, r.arch, r.address + at, r.bytes.subspan(at, size));
            if (!d.error.empty()) continue;
            const bool call =
                d.form.op == brantix::BranchOp::BL || d.form.op == brantix::BranchOp::BLX;
            // Results come out by rising origin, 2 bytes before 4 at the same place. The scans are
            // compared as whole vectors, so they must keep this order too.
            landed.push_back(
                {r.address + at, static_cast<std::uint32_t>(size), d.destination, call});
        }
    }
    return landed;
}

// The last number of each hit is the destination's index, not its address.
std::string Show(const std::vector<ScanHit>& hits) {
    std::string text;
    for (const ScanHit& h : hits) {
        text += brantix::FormatHex64(h.origin) + "/" + std::to_string(h.size) + "/" +
                std::to_string(h.destination) + " ";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const unsigned pick = static_cast<unsigned>(in.Take(1));
    ScanRequest request;
    request.isa = static_cast<Isa>(pick % 3);
    request.arch = static_cast<brantix::Arch>((pick >> 2) % 4);
    request.callsOnly = ((pick >> 4) & 1) != 0;
    request.address = in.Take(8);
    const std::size_t chosen = static_cast<std::size_t>(in.Take(1) % 16);
    std::vector<std::uint8_t> choices;
    for (std::size_t i = 0; i < chosen; ++i)
        choices.push_back(static_cast<std::uint8_t>(in.Take(1)));
    std::vector<std::uint64_t> destinations;
    for (std::uint64_t given = in.Take(1) % 4; given > 0; --given)
        destinations.push_back(in.Take(8));
    const std::size_t cut = static_cast<std::size_t>(in.Take(2));
    // The bytes to scan are what the choices above left over, so this has to follow the last Take.
    request.bytes = std::span(in.data, in.size);

    // Destinations: some landed on, chosen by the input, and its own.
    const std::vector<Landed> landed = DecodeEveryPlace(request);
    // Scales a byte to an index below the count: with 10 landings, 128 picks 5 and 255 picks 9.
    for (std::uint8_t c : choices) {
        if (!landed.empty()) destinations.push_back(landed[c * landed.size() / 256].destination);
    }
    // Sorted and without duplicates, so the binary search below works and each destination has one
    // index. The list must not change after this, as hits refer to positions in it.
    std::sort(destinations.begin(), destinations.end());
    destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());
    request.destinations = destinations;

    std::vector<ScanHit> expected;
    for (const Landed& l : landed) {
        if (request.callsOnly && !l.call) continue;
        // lower_bound gives the first entry not below the destination, so equality still has to be
        // tested. With destinations 0x100 and 0x200, landing on 0x200 gives index 1, while 0x180
        // finds the same entry and is dropped.
        const auto at = std::lower_bound(destinations.begin(), destinations.end(), l.destination);
        if (at == destinations.end() || *at != l.destination) continue;
        expected.push_back(
            {l.origin, l.size, static_cast<std::uint32_t>(at - destinations.begin())});
    }

    std::vector<ScanHit> whole;
    brantix::ScanBranches(request, whole);
    Expect(whole == expected, [&] { return "scan " + Show(whole) + "; decode " + Show(expected); });

    std::vector<ScanHit> blocks;
    // Splitting the work must change neither the hits nor their order.
    brantix::ScanBranchesInBlocks(request, 3, blocks);
    Expect(blocks == expected,
           [&] { return "in blocks " + Show(blocks) + "; decode " + Show(expected); });

    // Two parts, the first with three bytes past the cut.
    if (cut < request.bytes.size() && request.address <= ~std::uint64_t{0} - cut) {
        // Both scans append to this one vector, lower part first, so the result can be compared
        // with the whole scan directly.
        std::vector<ScanHit> parts;
        ScanRequest first = request;
        // A 4-byte instruction starting at cut - 1 needs the bytes up to cut + 2, hence three
        // extra; min keeps the span inside the input.
        first.bytes = request.bytes.first(std::min(cut + 3, request.bytes.size()));
        // Without this limit, places in the three extra bytes could be reported by both parts.
        first.placesEnd = cut;
        brantix::ScanBranches(first, parts);
        ScanRequest second = request;
        // The cut need not be aligned. From address 0x1000 with step 4 and a cut of 5, the first
        // part tries 0x1000 and 0x1004, and the second starts at 0x1005 and first tries 0x1008.
        second.address = request.address + cut;
        second.bytes = request.bytes.subspan(cut);
        brantix::ScanBranches(second, parts);
        Expect(parts == expected, [&] {
            return "cut at " + std::to_string(cut) + ": " + Show(parts) + "; decode " +
                   Show(expected);
        });
    }
    return 0;
}
