/*
 * Finds veneers, short stubs that build an address in a register and jump to it, by following
 * their instructions rather than comparing whole patterns. ScanVeneersInBlocks shares the places
 * out among threads, and ScanVeneers rejects most places by their first instruction and passes the
 * rest to MatchVeneer. That runs a Follower, which steps through the code until it jumps, meets
 * something it does not model or runs out of steps. A jump counts as a hit when its target is
 * among the destinations, which have to be sorted.
 */
#include "veneer_shapes.h"

#include <algorithm>
#include <array>
#include <optional>

#include "bits.h"
#include "block_threads.h"

namespace brantix {

namespace {

constexpr std::uint64_t kMask32 = 0xFFFFFFFFu;

// a + b modulo 2^64, as the core adds, without an unsigned wrap.
std::uint64_t Add64(std::uint64_t a, std::uint64_t b) {
    return AdvanceAddress(a, static_cast<std::int64_t>(b), ~std::uint64_t{0});
}

// The longest veneer followed: BX PC, the never-run halfword, and up to four
// ARM or A64 instructions.
constexpr int kMaxSteps = 6;

// The registers veneers load: IP (r12) in 32-bit code, IP0 and IP1 (X16,
// X17) in A64.
struct Registers {
    // Empty until the followed code sets it. An instruction that reads an empty one ends the
    // follow, because the value held before the veneer is unknown.
    std::optional<std::uint64_t> ip, x16, x17;

    std::optional<std::uint64_t>* Of(unsigned reg, bool a64) {
        // Null for a register that is not tracked, which the callers turn into Stop.
        if (!a64) return reg == 12 ? &ip : nullptr;
        return reg == 16 ? &x16 : reg == 17 ? &x17 : nullptr;
    }
};

// Follows one veneer from one place. Run does not clear the registers, so each place needs a new
// Follower, or values from the last one would leak in. The window is held by reference and must
// outlive it.
class Follower {
   public:
    explicit Follower(const VeneerWindow& window) : w_(window) {}

    VeneerMatch Run(std::size_t at) {
        isa_ = w_.isa;
        pc_ = w_.address + at;
        const std::uint64_t start = pc_;
        for (int step = 0; step < kMaxSteps; ++step) {
            // Chosen anew at each step, since a Thumb BX PC switches isa_ to ARM in the middle of
            // a veneer.
            const Step result = isa_ == Isa::Arm     ? ArmStep(step)
                                : isa_ == Isa::Thumb ? ThumbStep(step)
                                                     : A64Step();
            if (result == Step::Stop) return {};
            if (result == Step::Jumped) {
                VeneerMatch m;
                m.found = true;
                m.target = target_;
                m.targetIsa = targetIsa_;
                // From the start to the end of the jump, with the halfword skipped after BX PC but
                // without a literal behind the jump. At most six steps of 4 bytes, so it fits a
                // byte.
                m.size = static_cast<std::uint8_t>(end_ - start);
                return m;
            }
        }
        return {};
    }

   private:
    enum class Step { Next, Jumped, Stop };

    // The bytes at an address inside the window, or nullopt.
    std::optional<std::uint64_t> Load(std::uint64_t address, unsigned size) const {
        // The size is compared with what remains instead of being added to the address, so nothing
        // can wrap. Two bytes before the end, a 4-byte load finds 2 < 4 and gives nullopt.
        if (address < w_.address || address - w_.address > w_.bytes.size() ||
            w_.bytes.size() - (address - w_.address) < size)
            return std::nullopt;
        const std::span<const std::uint8_t> at =
            w_.bytes.subspan(static_cast<std::size_t>(address - w_.address), size);
        if (size == 2) return LoadLe16(at);
        if (size == 4) return LoadLe32(at);
        return LoadLe32(at) | std::uint64_t{LoadLe32(at.subspan(4))} << 32;
    }

    // A register or loaded PC names the state by bit 0 (an interworking
    // jump); a64 has one state.
    Step JumpTo(std::uint64_t address, std::uint64_t end) {
        end_ = end;
        if (isa_ == Isa::A64) {
            target_ = address;
            targetIsa_ = Isa::A64;
        } else {
            // 0x8001 is Thumb code at 0x8000 and 0x8004 is ARM code; 0x8002 is neither, as ARM
            // code is word-aligned, and is refused.
            target_ = address & 0xFFFFFFFEu;
            targetIsa_ = (address & 1) != 0 ? Isa::Thumb : Isa::Arm;
            if (targetIsa_ == Isa::Arm && (address & 2) != 0) return Step::Stop;
        }
        return Step::Jumped;
    }

    Step Direct(Isa isa, std::uint32_t instruction, std::size_t size) {
        const BranchMatch m = MatchBranch(isa, w_.arch, pc_, instruction);
        // A conditional branch may fall through and a call comes back, so neither ends a veneer. A
        // plain B keeps the instruction set, hence targetIsa_ is the one passed in.
        if (!m || m.form.op != BranchOp::B || m.form.condition != kConditionAlways ||
            m.size != size)
            return Step::Stop;
        end_ = pc_ + size;
        target_ = m.destination;
        targetIsa_ = isa;
        return Step::Jumped;
    }

    Step ArmStep(int step) {
        if (pc_ % 4 != 0) return Step::Stop;
        const std::optional<std::uint64_t> word = Load(pc_, 4);
        if (!word) return Step::Stop;
        const auto w = static_cast<std::uint32_t>(*word);
        const std::uint64_t pc = pc_ + 8;  // what an A32 instruction reads as PC
        const std::uint64_t next = pc_ + 4;
        if ((w & 0xFF7F0000u) == 0xE51F0000u) {  // LDR Rt,[PC,#+/-imm12]
            const auto imm = static_cast<std::int64_t>(w & 0xFFFu);
            // Bit 23 chooses between adding and subtracting. E51FF004 at 0x1000 reads PC as 0x1008
            // and subtracts 4, so the target is the word at 0x1004, right behind the instruction.
            const std::uint64_t literal =
                AdvanceAddress(pc, (w >> 23 & 1) != 0 ? imm : -imm, kMask32);
            const std::optional<std::uint64_t> value = Load(literal, 4);
            if (!value) return Step::Stop;
            const unsigned rt = w >> 12 & 15;
            if (rt == 15) return JumpTo(*value, next);
            return Set(rt, *value);
        }
        // The top four bits of the immediate sit at bits 16 to 19: E301C234 gives 0x1000 | 0x234 =
        // 0x1234. The upper half of IP becomes zero.
        if ((w & 0xFFF0F000u) == 0xE300C000u) return Set(12, (w >> 4 & 0xF000) | (w & 0xFFF));
        if ((w & 0xFFF0F000u) == 0xE340C000u) {  // MOVT IP: after its MOVW
            if (!regs_.ip) return Step::Stop;
            // Replaces the upper half and keeps the lower: after 0x1234, E345C678 makes IP
            // 0x56781234.
            regs_.ip = (*regs_.ip & 0xFFFF) | std::uint64_t{(w >> 4 & 0xF000) | (w & 0xFFF)} << 16;
            return Advance(next);
        }
        if ((w & 0xFFF00FF0u) == 0xE0800000u) {  // ADD Rd,Rn,Rm: PC and IP, either order
            const unsigned rn = w >> 16 & 15, rm = w & 15;
            if (!((rn == 15 && rm == 12) || (rn == 12 && rm == 15)) || !regs_.ip) return Step::Stop;
            // The wrap lets IP hold a negative distance: at 0x8000, 0x8008 + 0xFFFFF000 gives
            // 0x7008. With PC as Rd the sum is the jump; with any other Rd but IP, Set stops.
            const std::uint64_t sum = (pc + *regs_.ip) & kMask32;
            if ((w >> 12 & 15) == 15) return JumpTo(sum, next);
            return Set(w >> 12 & 15, sum);
        }
        if (w == 0xE12FFF1Cu) {  // BX IP
            if (!regs_.ip) return Step::Stop;
            return JumpTo(*regs_.ip, next);
        }
        // A plain B ends a BX PC stub; alone it is a branch, not a veneer.
        if (step > 0) return Direct(Isa::Arm, w, 4);
        return Step::Stop;
    }

    Step ThumbStep(int step) {
        const std::optional<std::uint64_t> first = Load(pc_, 2);
        if (!first) return Step::Stop;
        const auto hw1 = static_cast<std::uint32_t>(*first);
        if (hw1 == 0x4778) {  // BX PC: ARM at Align(PC, 4); the next halfword is never run
            if (pc_ % 4 != 0) return Step::Stop;
            isa_ = Isa::Arm;
            // Skips the BX PC itself and the halfword after it: from 0x1000 the ARM code starts at
            // 0x1004. The alignment test above ensures that ArmStep finds a word boundary.
            pc_ += 4;
            return Step::Next;
        }
        if (hw1 == 0x4760) {  // BX IP
            if (!regs_.ip) return Step::Stop;
            return JumpTo(*regs_.ip, pc_ + 2);
        }
        if (hw1 == 0x44FC) {  // ADD IP,PC
            if (!regs_.ip) return Step::Stop;
            // PC reads as this instruction's address plus 4, without the rounding down to a word
            // that the literal load below applies.
            return Set(12, (*regs_.ip + pc_ + 4) & 0xFFFFFFFFu, 2);
        }
        if (!IsThumb32(hw1)) return Step::Stop;
        const std::optional<std::uint64_t> second = Load(pc_ + 2, 2);
        if (!second) return Step::Stop;
        const auto hw2 = static_cast<std::uint32_t>(*second);
        const std::uint64_t next = pc_ + 4;
        if (hw1 == 0xF8DF || hw1 == 0xF85F) {  // LDR.W Rt,[PC,#+/-imm12]
            // Rounded down to a word: at 0x1002 the base is 0x1004, not 0x1006, so an offset of 4
            // loads from 0x1008.
            const std::uint64_t base = (pc_ + 4) & ~std::uint64_t{3};
            const auto imm = static_cast<std::int64_t>(hw2 & 0xFFFu);
            const std::uint64_t literal = AdvanceAddress(base, hw1 == 0xF8DF ? imm : -imm, kMask32);
            const std::optional<std::uint64_t> value = Load(literal, 4);
            if (!value) return Step::Stop;
            const unsigned rt = hw2 >> 12;
            if (rt == 15) return JumpTo(*value, next);
            return Set(rt, *value, 4);
        }
        // MOVW and MOVT IP, T3 and T1: i:imm4 in hw1, imm3:Rd:imm8 in hw2.
        if ((hw1 & 0xFB70) == 0xF240 && (hw2 & 0x8F00) == 0x0C00) {
            // F241 2C34 gives 0x1000 | 0x200 | 0x34 = 0x1234. With bit 10 of hw1 set as well
            // (F641) 0x800 is added, giving 0x1A34.
            const std::uint32_t imm16 =
                (hw1 & 0xF) << 12 | (hw1 >> 10 & 1) << 11 | (hw2 >> 12 & 7) << 8 | (hw2 & 0xFF);
            // Bit 7 of hw1 is clear for MOVW and set for MOVT, which needs a lower half to keep.
            if ((hw1 & 0x0080) == 0) return Set(12, imm16, 4);
            if (!regs_.ip) return Step::Stop;
            regs_.ip = (*regs_.ip & 0xFFFF) | std::uint64_t{imm16} << 16;
            return Advance(next);
        }
        // A 16-bit B does not get here, as IsThumb32 has already turned it away.
        if (step > 0) return Direct(Isa::Thumb, hw1 << 16 | hw2, 4);
        return Step::Stop;
    }

    Step A64Step() {
        if (pc_ % 4 != 0) return Step::Stop;
        const std::optional<std::uint64_t> word = Load(pc_, 4);
        if (!word) return Step::Stop;
        const auto w = static_cast<std::uint32_t>(*word);
        const std::uint64_t next = pc_ + 4;
        const unsigned rd = w & 31;
        const unsigned rn = w >> 5 & 31;
        if ((w & 0xFF000000u) == 0x58000000u) {  // LDR Xt, literal
            // The offset counts words. 58000050 at 0x1000 holds 2, so X16 is loaded from 0x1008,
            // just behind a BR X16 at 0x1004.
            const std::int64_t offset = SignExtend(Field(w, 5, 19), 19) * 4;
            const std::optional<std::uint64_t> value =
                Load(AdvanceAddress(pc_, offset, ~std::uint64_t{0}), 8);
            if (!value) return Step::Stop;
            return Set(rd, *value, 4, true);
        }
        if ((w & 0x1F000000u) == 0x10000000u) {  // ADR, ADRP
            // The two low bits of the immediate are at bits 29 and 30, the other 19 at bit 5. ADRP
            // counts 4 KB pages from the page of PC: B0000010 at 0x1234 has an immediate of 1 and
            // sets X16 to 0x2000.
            const std::int64_t imm = SignExtend(Field(w, 5, 19) << 2 | Field(w, 29, 2), 21);
            const bool page = (w >> 31) != 0;
            const std::uint64_t value =
                page ? AdvanceAddress(pc_ & ~std::uint64_t{0xFFF}, imm * 4096, ~std::uint64_t{0})
                     : AdvanceAddress(pc_, imm, ~std::uint64_t{0});
            return Set(rd, value, 4, true);
        }
        // Null unless Rn is X16 or X17, so each use below tests the pointer before the value it
        // points to.
        std::optional<std::uint64_t>* source = regs_.Of(rn, true);
        if ((w & 0xFF800000u) == 0x91000000u) {  // ADD Xd,Xn,#imm12{,LSL #12}
            if (source == nullptr || !*source) return Step::Stop;
            // Bit 22 shifts the immediate by 12: 0x123 then adds 0x123000.
            const std::uint64_t imm = std::uint64_t{Field(w, 10, 12)} << ((w >> 22 & 1) * 12);
            return Set(rd, Add64(**source, imm), 4, true);
        }
        if ((w & 0xFFE0FC00u) == 0x8B000000u) {  // ADD Xd,Xn,Xm
            std::optional<std::uint64_t>* other = regs_.Of(w >> 16 & 31, true);
            if (source == nullptr || !*source || other == nullptr || !*other) return Step::Stop;
            return Set(rd, Add64(**source, **other), 4, true);
        }
        if ((w & 0xFFFFFC1Fu) == 0xD61F0000u) {  // BR Xn
            if (source == nullptr || !*source) return Step::Stop;
            return JumpTo(**source, next);
        }
        return Step::Stop;
    }

    Step Set(unsigned reg, std::uint64_t value, unsigned size = 4, bool a64 = false) {
        std::optional<std::uint64_t>* slot = regs_.Of(reg, a64);
        // A write to any other register ends the follow: the veneers matched here change nothing
        // but the registers tracked.
        if (slot == nullptr) return Step::Stop;
        *slot = value;
        return Advance(pc_ + size);
    }

    Step Advance(std::uint64_t next) {
        pc_ = next;
        return Step::Next;
    }

    const VeneerWindow& w_;
    Isa isa_ = Isa::Arm;
    std::uint64_t pc_ = 0;
    Registers regs_;
    // The target and end_ mean something only after a step has returned Jumped.
    std::uint64_t target_ = 0;
    Isa targetIsa_ = Isa::Arm;
    std::uint64_t end_ = 0;
};

// The top bytes (a Thumb halfword's high one) a veneer's first
// instruction can have: one look-up rejects most places.
std::array<bool, 256> StartTopBytes(Isa isa) {
    // Has to admit each first instruction that MayStart accepts, or its places would be skipped
    // unseen.
    std::array<bool, 256> top{};
    switch (isa) {
        case Isa::Arm:
            top[0xE5] = top[0xE3] = true;  // LDR literal, MOVW
            break;
        case Isa::Thumb:
            top[0x47] = top[0xF8] = top[0xF2] = top[0xF6] = true;  // BX PC, LDR.W, MOVW
            break;
        case Isa::A64:
            top[0x58] = true;  // LDR literal
            for (unsigned b = 0; b < 256; ++b) {
                // The three upper bits belong to the ADRP flag and the immediate, so 0x10, 0x30
                // and so on up to 0xF0 all qualify.
                if ((b & 0x1F) == 0x10) top[b] = true;  // ADR, ADRP
            }
            break;
    }
    return top;
}

// The first instructions a veneer can start with; most places fail here.
bool MayStart(Isa isa, std::span<const std::uint8_t> bytes, std::size_t at) {
    switch (isa) {
        case Isa::Arm: {
            const std::uint32_t w = LoadLe32(bytes.subspan(at));
            return (w & 0xFF7F0000u) == 0xE51F0000u || (w & 0xFFF0F000u) == 0xE300C000u;
        }
        case Isa::Thumb: {
            const std::uint32_t hw = LoadLe16(bytes.subspan(at));
            // The last test also lets a MOVT through; ThumbStep then stops on it because IP is
            // still empty.
            return hw == 0x4778 || hw == 0xF8DF || hw == 0xF85F || (hw & 0xFB70) == 0xF240;
        }
        case Isa::A64: {
            const std::uint32_t w = LoadLe32(bytes.subspan(at));
            // The mask leaves out bit 0 of the register number, so 16 and 17 both pass.
            return (w & 0xFF00001Eu) == 0x58000010u || (w & 0x1F00001Eu) == 0x10000010u;
        }
    }
    return false;
}

}  // namespace

VeneerMatch MatchVeneer(const VeneerWindow& window, std::size_t at) {
    Follower follower(window);
    return follower.Run(at);
}

void ScanVeneers(const VeneerWindow& window, std::size_t placesBegin, std::size_t placesEnd,
                 std::span<const std::uint64_t> destinations, std::vector<VeneerHit>& hits) {
    if (destinations.empty()) return;
    const std::size_t step = window.isa == Isa::Thumb ? 2 : 4;
    const std::size_t end = std::min(placesEnd, window.bytes.size());
    std::size_t first = placesBegin;
    // Places are aligned by address, not by offset: with the window at 0x1002 and a step of 4,
    // offset 0 moves to 2. The outer remainder keeps an aligned start where it is.
    first += static_cast<std::size_t>((step - (window.address + first) % step) % step);
    const std::array<bool, 256> top = StartTopBytes(window.isa);
    const std::uint8_t* bytes = window.bytes.data();
    // Code is little-endian, so the top byte is the last of the word or halfword.
    const std::size_t topByte = step - 1;
    // placesEnd limits where a veneer starts, while its later instructions and literals may lie
    // beyond. The second test keeps the first instruction's bytes inside the window.
    for (std::size_t at = first; at < end && at + step <= window.bytes.size(); at += step) {
        if (!top[bytes[at + topByte]] || !MayStart(window.isa, window.bytes, at)) continue;
        const VeneerMatch m = MatchVeneer(window, at);
        if (!m || !std::binary_search(destinations.begin(), destinations.end(), m.target)) continue;
        hits.push_back({window.address + at, m.target, m.size});
    }
}

void ScanVeneersInBlocks(const VeneerWindow& window, std::size_t placesBegin, std::size_t placesEnd,
                         std::span<const std::uint64_t> destinations, unsigned threads,
                         std::vector<VeneerHit>& hits) {
    // As the branch scan's blocks: a block's start-up is noise, the last
    // blocks even out the threads.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    const std::size_t end = std::min(placesEnd, window.bytes.size());
    // Returning here also keeps the subtraction below from wrapping when placesBegin lies past the
    // end.
    if (destinations.empty() || placesBegin >= end) return;
    const std::size_t blocks = (end - placesBegin + kBlock - 1) / kBlock;
    threads = ThreadsForBlocks(threads, blocks);
    if (threads <= 1) {
        ScanVeneers(window, placesBegin, end, destinations, hits);
        return;
    }
    RunBlocks(blocks, threads, hits, [&](std::size_t k, std::vector<VeneerHit>& found) {
        const std::size_t start = placesBegin + k * kBlock;
        // Each block gets the whole window, so a veneer that crosses into the next block is still
        // followed to its jump, and it is found once, by the block it starts in.
        ScanVeneers(window, start, std::min(end, start + kBlock), destinations, found);
    });
}

}  // namespace brantix
