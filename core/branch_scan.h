// Every place in a run of code bytes that is a branch to one of a set of
// destinations: one pass, nothing allocated per place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "branch_encodings.h"

namespace brantix {

struct ScanHit {
    std::uint64_t origin = 0;
    std::uint32_t size = 0;         // 2 or 4 bytes
    std::uint32_t destination = 0;  // index into ScanRequest::destinations
    friend bool operator==(const ScanHit&, const ScanHit&) = default;
};

struct ScanRequest {
    Isa isa = Isa::Arm;
    Arch arch = Arch::V7;
    std::uint64_t address = 0;  // of bytes[0]
    std::span<const std::uint8_t> bytes;
    // Only places that start before this offset are looked at; the bytes
    // after it can still complete a form that starts before.
    // A caller reading in blocks passes three bytes more than the block, the
    // most a form that starts inside it can reach past it.
    std::size_t placesEnd = std::numeric_limits<std::size_t>::max();
    std::span<const std::uint64_t> destinations;  // ascending, no repeats
    bool callsOnly = false;                       // BL and BLX only
};

// Places are the 4-byte (A32, A64) or 2-byte (Thumb) boundaries of the
// address space inside bytes, so a hit inside another instruction or in data
// is reported too. A place is a hit when the core's exact decode of its
// bytes on arch is a branch to a destination; hits are appended in address
// order. An address beyond the ISA's width is no place.
void ScanBranches(const ScanRequest& request, std::vector<ScanHit>& hits);

// The same over the request's bytes in blocks on up to `threads` threads (0:
// as many as the machine has). The hits do not depend on the count.
void ScanBranchesInBlocks(const ScanRequest& request, unsigned threads, std::vector<ScanHit>& hits);

}  // namespace brantix
