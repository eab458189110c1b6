#include "branch_scan.h"

#include <algorithm>
#include <array>
#include <bit>

#include "bits.h"
#include "block_threads.h"

namespace brantix {

namespace {

// Whether an instruction with this top byte can pass one of the table's
// opcode filters. Random bytes pass one place in seven (Thumb), eight
// (A32) or fifteen (A64); the exact decode does the rest.
std::array<bool, 256> CandidateTopBytes(Isa isa) {
    std::array<bool, 256> candidate{};
    for (const OpcodeFilter& f : OpcodeFilters(isa)) {
        for (std::uint32_t top = 0; top < 256; ++top) {
            if ((top & f.mask >> 24) == f.match >> 24) candidate[top] = true;
        }
    }
    return candidate;
}

// Membership of a decoded destination. Many destinations: a bitmap of a few
// address bits first, so that most misses cost one load.
class Destinations {
   public:
    explicit Destinations(std::span<const std::uint64_t> sorted) : sorted_(sorted) {
        if (sorted_.size() <= kLinear) return;
        for (std::uint64_t d : sorted_) bits_[Slot(d) >> 6] |= std::uint64_t{1} << (Slot(d) & 63);
    }

    // The index of destination d, or -1.
    std::int64_t Find(std::uint64_t d) const {
        if (sorted_.size() <= kLinear) {
            for (std::size_t i = 0; i < sorted_.size(); ++i) {
                if (sorted_[i] == d) return static_cast<std::int64_t>(i);
            }
            return -1;
        }
        if ((bits_[Slot(d) >> 6] >> (Slot(d) & 63) & 1) == 0) return -1;
        const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), d);
        if (at == sorted_.end() || *at != d) return -1;
        return at - sorted_.begin();
    }

   private:
    static constexpr std::size_t kLinear = 4;
    static constexpr unsigned kSlotBits = 16;

    // Destinations are halfword-aligned: bit 0 carries nothing.
    static std::size_t Slot(std::uint64_t d) {
        return static_cast<std::size_t>(((d >> 1) ^ (d >> (1 + kSlotBits)) ^ (d >> 33)) &
                                        ((std::uint64_t{1} << kSlotBits) - 1));
    }

    std::span<const std::uint64_t> sorted_;
    std::array<std::uint64_t, (std::size_t{1} << kSlotBits) / 64> bits_{};
};

// The rows that can make a hit, and which top bytes each passes. A row
// lands within its reach of its PC, so over a stretch of places far from
// every destination it cannot hit: the stretch's filter leaves its bytes
// out (most Thumb and A64 forms reach a few KiB; random bytes are full of
// them). The exact decode still decides every hit.
class ReachFilter {
   public:
    ReachFilter(const ScanRequest& request, std::uint64_t top) : request_(request), top_(top) {
        for (const BranchEncoding& row : BranchEncodings(request.isa)) {
            if (!RowOnCore(row, request.arch)) continue;
            const auto call = [](BranchOp op) { return op == BranchOp::BL || op == BranchOp::BLX; };
            if (request.callsOnly && !call(row.op) && !call(row.opBitSet)) continue;
            if (rows_.size() == kMaxRows) break;
            rows_.push_back(&row);
        }
        // More rows than the mask holds: every row, always.
        whole_ = rows_.size() == kMaxRows;
        if (whole_) rows_.clear();
    }

    // The filter for places from address `first` to `last`: true for a top
    // byte some row that can reach a destination from there passes.
    const std::array<bool, 256>& For(std::uint64_t first, std::uint64_t last) {
        std::uint32_t reaching = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (Reaches(*rows_[i], first, last)) reaching |= 1u << i;
        }
        if (whole_ || reaching != cached_) {
            cached_ = reaching;
            if (whole_) {
                candidate_ = CandidateTopBytes(request_.isa);
            } else {
                candidate_.fill(false);
                for (std::size_t i = 0; i < rows_.size(); ++i) {
                    if ((reaching >> i & 1) == 0) continue;
                    const BranchEncoding& row = *rows_[i];
                    for (std::uint32_t byte = 0; byte < 256; ++byte) {
                        if ((byte & row.mask >> 24) == row.match >> 24) candidate_[byte] = true;
                    }
                }
            }
        }
        return candidate_;
    }

   private:
    static constexpr std::size_t kMaxRows = 32;

    bool Reaches(const BranchEncoding& row, std::uint64_t first, std::uint64_t last) const {
        // Where the row's PC runs over the stretch, and the reach around it;
        // a window that would wrap past either end of the addresses is taken
        // whole rather than worked out.
        const std::uint64_t pcFirst = first + row.pcOffset - (row.alignPc ? 3 : 0);
        const std::uint64_t pcLast = last + row.pcOffset;
        if (pcLast < last || pcLast > top_ || pcFirst > pcLast) return true;
        const RowReach reach = ReachOfRow(row);
        if (reach.min < 0 && pcFirst < static_cast<std::uint64_t>(-reach.min)) return true;
        if (reach.max > 0 && top_ - pcLast < static_cast<std::uint64_t>(reach.max)) return true;
        // Checked above not to wrap; worked out without a wrap-around too.
        const auto offset = [](std::uint64_t pc, std::int64_t by) {
            return by < 0 ? pc - static_cast<std::uint64_t>(-by)
                          : pc + static_cast<std::uint64_t>(by);
        };
        const std::uint64_t low = offset(pcFirst, reach.min);
        const std::uint64_t high = offset(pcLast, reach.max);
        const auto at =
            std::lower_bound(request_.destinations.begin(), request_.destinations.end(), low);
        return at != request_.destinations.end() && *at <= high;
    }

    const ScanRequest& request_;
    std::uint64_t top_;
    std::vector<const BranchEncoding*> rows_;
    bool whole_ = false;
    std::uint32_t cached_ = ~std::uint32_t{0};
    std::array<bool, 256> candidate_{};
};

}  // namespace

void ScanBranches(const ScanRequest& request, std::vector<ScanHit>& hits) {
    if (request.destinations.empty() || request.bytes.empty()) return;
    const Isa isa = request.isa;
    const std::size_t step = isa == Isa::Thumb ? 2 : 4;
    const std::uint64_t top = isa == Isa::A64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    if (request.address > top) return;

    // Places: offsets whose address is a multiple of step, below placesEnd,
    // and whose address fits the ISA.
    const std::size_t size = request.bytes.size();
    std::size_t end = std::min(request.placesEnd, size);
    if (end == 0) return;
    if (top - request.address < end - 1) end = static_cast<std::size_t>(top - request.address) + 1;
    const std::size_t first = (step - static_cast<std::size_t>(request.address % step)) % step;

    // Little-endian: the instruction's top byte is its first unit's last.
    const bool thumb = isa == Isa::Thumb;
    const std::size_t topByte = thumb ? 1 : 3;
    if (size <= topByte) return;
    end = std::min(end, size - topByte);  // the last place holds a whole unit

    ReachFilter reach(request, top);
    const Destinations destinations(request.destinations);
    const std::uint8_t* bytes = request.bytes.data();
    constexpr std::size_t kChunk = 64;      // places, one bit each
    constexpr std::size_t kStretch = 4096;  // places that share one reach filter
    for (std::size_t stretch = first; stretch < end; stretch += kStretch * step) {
        const std::size_t stretchEnd = std::min(end, stretch + kStretch * step);
        // The stretch's last place: stretchEnd may lie less than a step past it.
        const std::size_t last = stretch + (stretchEnd - 1 - stretch) / step * step;
        const std::array<bool, 256>& candidate =
            reach.For(request.address + stretch, request.address + last);
        for (std::size_t chunk = stretch; chunk < stretchEnd; chunk += kChunk * step) {
            // Marked first without a branch: most places fail the filter, and
            // which ones cannot be foretold.
            const std::size_t chunkEnd = std::min(stretchEnd, chunk + kChunk * step);
            std::uint64_t marks = 0;
            unsigned bit = 0;
            for (std::size_t at = chunk; at < chunkEnd; at += step, ++bit)
                marks |= std::uint64_t{candidate[bytes[at + topByte]]} << bit;
            for (; marks != 0; marks &= marks - 1) {
                const std::size_t at =
                    chunk + static_cast<std::size_t>(std::countr_zero(marks)) * step;
                const bool four = size - at >= 4;
                const std::span<const std::uint8_t> place = request.bytes.subspan(at, four ? 4 : 2);
                const std::uint32_t instruction = thumb ? LoadThumb(place) : LoadLe32(place);
                // The core's exact decode: the only step that knows what the bits mean.
                const std::uint64_t origin = request.address + at;
                const BranchMatch m = MatchBranch(isa, request.arch, origin, instruction);
                if (!m || m.size > size - at) continue;
                if (request.callsOnly && m.form.op != BranchOp::BL && m.form.op != BranchOp::BLX)
                    continue;
                const std::int64_t index = destinations.Find(m.destination);
                if (index < 0) continue;
                hits.push_back({origin, m.size, static_cast<std::uint32_t>(index)});
            }
        }
    }
}

void ScanBranchesInBlocks(const ScanRequest& request, unsigned threads,
                          std::vector<ScanHit>& hits) {
    // Large enough that a block's start-up is noise, small enough that the
    // last blocks even out the threads' work.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    const std::size_t end = std::min(request.placesEnd, request.bytes.size());
    const std::uint64_t top = request.isa == Isa::A64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    if (request.address > top) return;
    const std::size_t blocks = (end + kBlock - 1) / kBlock;
    threads = ThreadsForBlocks(threads, blocks);
    if (threads <= 1) {
        ScanBranches(request, hits);
        return;
    }
    RunBlocks(blocks, threads, hits, [&](std::size_t k, std::vector<ScanHit>& found) {
        const std::size_t start = k * kBlock;
        if (start > top - request.address) return;  // beyond the ISA's addresses
        ScanRequest block = request;
        block.address = request.address + start;
        // Three bytes past the block: a form that starts in it is the block's.
        block.bytes =
            request.bytes.subspan(start, std::min(kBlock + 3, request.bytes.size() - start));
        block.placesEnd = std::min(kBlock, end - start);
        ScanBranches(block, found);
    });
}

}  // namespace brantix
