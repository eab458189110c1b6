#include "branch_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "bits.h"

namespace brantix {

namespace {

struct Landing {
    bool branch = false;
    bool call = false;
    std::uint64_t destination = 0;
};

// The core's exact decode of the instruction at one place: the only step
// that knows what the bits mean.
Landing DecodeAt(Isa isa, Arch arch, std::uint64_t origin, std::uint32_t instruction) {
    const BranchMatch m = MatchBranch(isa, arch, origin, instruction);
    if (!m) return {};
    return {true, m.form.op == BranchOp::BL || m.form.op == BranchOp::BLX, m.destination};
}

// Which of the table's opcode filters a place can still pass, from the
// instruction's top byte alone: bit i stands for filter i. Random bytes pass
// one place in eight (A32) to one in sixteen (A64).
struct Filter {
    std::array<std::uint16_t, 256> byTopByte{};
    std::span<const OpcodeFilter> rows;
};

Filter MakeFilter(Isa isa) {
    Filter f;
    f.rows = OpcodeFilters(isa);
    for (std::size_t i = 0; i < f.rows.size() && i < 16; ++i) {
        const std::uint32_t mask = f.rows[i].mask >> 24;
        const std::uint32_t match = f.rows[i].match >> 24;
        for (std::uint32_t top = 0; top < 256; ++top) {
            if ((top & mask) == match) f.byTopByte[top] |= static_cast<std::uint16_t>(1u << i);
        }
    }
    return f;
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

    const Filter filter = MakeFilter(isa);
    const Destinations destinations(request.destinations);
    const std::uint8_t* bytes = request.bytes.data();
    const bool thumb = isa == Isa::Thumb;
    for (std::size_t at = first; at < end && size - at >= 2; at += step) {
        const bool four = size - at >= 4;
        if (!thumb && !four) break;
        // Little-endian: the instruction's top byte is the first unit's last.
        const unsigned candidates = filter.byTopByte[bytes[at + (thumb ? 1 : 3)]];
        if (candidates == 0) continue;
        const std::span<const std::uint8_t> place = request.bytes.subspan(at, four ? 4 : 2);
        const std::uint32_t instruction = thumb ? LoadThumb(place) : LoadLe32(place);
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < filter.rows.size(); ++i) {
            const OpcodeFilter& row = filter.rows[i];
            if ((candidates >> i & 1u) == 0 || (row.size == 4 && !four)) continue;
            if ((instruction & row.mask) == row.match) {
                length = row.size;
                break;
            }
        }
        if (length == 0) continue;
        const std::uint64_t origin = request.address + at;
        const Landing landing = DecodeAt(isa, request.arch, origin, instruction);
        if (!landing.branch || (request.callsOnly && !landing.call)) continue;
        const std::int64_t index = destinations.Find(landing.destination);
        if (index < 0) continue;
        hits.push_back({origin, length, static_cast<std::uint32_t>(index)});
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
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, blocks));
    if (threads <= 1) {
        ScanBranches(request, hits);
        return;
    }

    std::vector<std::vector<ScanHit>> found(blocks);
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        try {
            for (std::size_t k; (k = next.fetch_add(1)) < blocks;) {
                const std::size_t start = k * kBlock;
                if (start > top - request.address) continue;  // beyond the ISA's addresses
                ScanRequest block = request;
                block.address = request.address + start;
                // Two bytes past the block: a 32-bit Thumb form at its last
                // halfword is the block's.
                block.bytes = request.bytes.subspan(
                    start, std::min(kBlock + 2, request.bytes.size() - start));
                block.placesEnd = std::min(kBlock, end - start);
                ScanBranches(block, found[k]);
            }
        } catch (...) {
            const std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
            next = blocks;
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer threads: this one takes what is left.
    }
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    std::size_t total = hits.size();
    for (const auto& block : found) total += block.size();
    hits.reserve(total);
    for (const auto& block : found) hits.insert(hits.end(), block.begin(), block.end());
}

}  // namespace brantix
