#include "branch_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace brantix {

namespace {

// The bits that recognise each encoding, as the filter needs them; the exact
// decode decides. A 32-bit Thumb value is its first halfword over its second.
struct Recogniser {
    Isa isa;
    std::uint32_t size;  // bytes
    bool call;           // BL or BLX
    std::uint32_t mask;
    std::uint32_t match;
};

// clang-format off
constexpr Recogniser kRecognisers[] = {
    {Isa::Arm,   4, false, 0x0F000000u, 0x0A000000u},  // B<c>
    {Isa::Arm,   4, true,  0x0F000000u, 0x0B000000u},  // BL<c>
    {Isa::Arm,   4, true,  0xFE000000u, 0xFA000000u},  // BLX
    {Isa::Thumb, 2, false, 0xF000u,     0xD000u},      // B<c>.N
    {Isa::Thumb, 2, false, 0xF800u,     0xE000u},      // B.N
    {Isa::Thumb, 2, false, 0xF500u,     0xB100u},      // CBZ, CBNZ
    {Isa::Thumb, 4, false, 0xF800D000u, 0xF0008000u},  // B<c>.W
    {Isa::Thumb, 4, false, 0xF800D000u, 0xF0009000u},  // B.W
    {Isa::Thumb, 4, true,  0xF800D000u, 0xF000D000u},  // BL
    {Isa::Thumb, 4, true,  0xF800D001u, 0xF000C000u},  // BLX
    {Isa::A64,   4, false, 0xFC000000u, 0x14000000u},  // B
    {Isa::A64,   4, true,  0xFC000000u, 0x94000000u},  // BL
    {Isa::A64,   4, false, 0xFF000010u, 0x54000000u},  // B.<c>
    {Isa::A64,   4, false, 0x7E000000u, 0x34000000u},  // CBZ, CBNZ
    {Isa::A64,   4, false, 0x7E000000u, 0x36000000u},  // TBZ, TBNZ
};
// clang-format on

struct Landing {
    bool branch = false;
    bool call = false;
    std::uint64_t destination = 0;
};

// The core's exact decode at one place: the only step that knows what the
// bytes mean.
Landing DecodeAt(Isa isa, Arch arch, std::uint64_t origin, std::span<const std::uint8_t> bytes) {
    const DecodedBranch d = DecodeBranch(isa, arch, origin, bytes);
    if (!d.error.empty()) return {};
    return {true, d.form.op == BranchOp::BL || d.form.op == BranchOp::BLX, d.destination};
}

// The encodings a place can still be, from the top byte of its first unit
// alone: bit i stands for the i-th recogniser of the ISA. Random bytes pass
// one place in eight (A32) to one in sixteen (A64).
struct Filter {
    std::array<std::uint8_t, 256> byTopByte{};
    std::array<const Recogniser*, 8> rows{};
    std::size_t count = 0;
};

Filter MakeFilter(Isa isa, bool callsOnly) {
    Filter f;
    for (const Recogniser& r : kRecognisers) {
        if (r.isa != isa || (callsOnly && !r.call)) continue;
        f.rows[f.count] = &r;
        // The top byte of a 16-bit unit is bits 15-8, of a 32-bit one 31-24.
        const unsigned shift = r.size == 2 ? 8u : 24u;
        const std::uint32_t mask = (r.mask >> shift) & 0xFFu;
        const std::uint32_t match = (r.match >> shift) & 0xFFu;
        for (std::uint32_t top = 0; top < 256; ++top) {
            if ((top & mask) == match) f.byTopByte[top] |= static_cast<std::uint8_t>(1u << f.count);
        }
        ++f.count;
    }
    return f;
}

std::uint32_t Little16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t Little32(const std::uint8_t* p) {
    return Little16(p) | Little16(p + 2) << 16;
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

    const Filter filter = MakeFilter(isa, request.callsOnly);
    const Destinations destinations(request.destinations);
    const std::uint8_t* bytes = request.bytes.data();
    for (std::size_t at = first; at < end && size - at >= 2; at += step) {
        if (isa != Isa::Thumb && size - at < 4) break;
        const std::uint8_t* p = bytes + at;
        // Little-endian: the top byte of the place's first unit.
        const unsigned candidates = filter.byTopByte[isa == Isa::Thumb ? p[1] : p[3]];
        if (candidates == 0) continue;
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < filter.count; ++i) {
            if ((candidates >> i & 1u) == 0) continue;
            const Recogniser& r = *filter.rows[i];
            std::uint32_t value = 0;
            if (r.size == 2) {
                value = Little16(p);
            } else if (isa == Isa::Thumb) {
                if (size - at < 4) continue;
                value = Little16(p) << 16 | Little16(p + 2);
            } else {
                value = Little32(p);
            }
            if ((value & r.mask) == r.match) {
                length = r.size;
                break;
            }
        }
        if (length == 0) continue;
        const std::uint64_t origin = request.address + at;
        const Landing landing =
            DecodeAt(isa, request.arch, origin, request.bytes.subspan(at, length));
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
