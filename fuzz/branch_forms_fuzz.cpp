// EncodeBranch and DecodeBranch on any form, core, origin and distance:
// every distance in reach encodes, and decodes back to its destination;
// every other one is an error. Any bytes that decode encode back to
// themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "fuzz_check.h"
#include "hex.h"

namespace {

using brantix::Arch;
using brantix::BranchForm;
using brantix::BranchOp;
using brantix::Isa;
using brantix::fuzz::Expect;
using brantix::fuzz::Reader;

// On an error size is 0, so the text is empty; the check on refused branches counts on that.
std::string BytesOf(const brantix::EncodedBranch& e) {
    return brantix::HexBytesText(std::span(e.bytes).first(e.size));
}

std::string Describe(Arch arch, const BranchForm& f, std::uint64_t origin,
                     std::uint64_t destination) {
    return std::string(brantix::ArchName(arch)) + " " + std::string(brantix::IsaName(f.isa)) + " " +
           brantix::FormMnemonic(f) + " " + brantix::FormOperands(f) + " from " +
           brantix::HexText(origin) + " to " + brantix::HexText(destination);
}

// Decoded bytes name a form that encodes to the same bytes again.
void CheckDecodeEncode(Isa isa, Arch arch, std::uint64_t origin,
                       std::span<const std::uint8_t> bytes) {
    // Bytes that do not decode are a valid outcome and leave nothing to compare.
    const brantix::DecodedBranch d = brantix::DecodeBranch(isa, arch, origin, bytes);
    if (!d.error.empty()) return;
    // A32 decodes from any origin, as the window's rules do; encoding wants
    // a word.
    if (isa == Isa::Arm && origin % 4 != 0) return;
    const brantix::EncodedBranch e = brantix::EncodeBranch(arch, d.form, origin, d.destination);
    // The size is compared before the bytes, so std::equal walks e.bytes only when the encoder
    // filled as many bytes as were decoded. The comparison is on bytes, not on forms.
    Expect(e.error.empty() && e.size == bytes.size() &&
               std::equal(bytes.begin(), bytes.end(), e.bytes.begin()),
           [&] {
               return Describe(arch, d.form, origin, d.destination) + ": decoded bytes encode as " +
                      BytesOf(e) + " (" + e.error + ")";
           });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each Take moves the reader on, so the order of these reads is the input's layout: 21 bytes
    // of choices, then whatever is left for the checks at the end. Reordering them changes what a
    // stored corpus input means.
    Reader in{data, size};
    const std::uint64_t pick = in.Take(1);
    const std::uint64_t shape = in.Take(4);
    const std::uint64_t originBits = in.Take(8);
    const std::uint64_t distanceBits = in.Take(8);

    BranchForm f;
    // The set comes from the whole byte modulo 3, the core from bits 2-3, the operation from bits
    // 4-6. Bits 0-1 belong to the set alone, so every core and operation can meet all three sets.
    // For example, 0x5A (90) gives set 0, core 2, operation 5.
    f.isa = static_cast<Isa>(pick % 3);
    const Arch arch = static_cast<Arch>((pick >> 2) % 4);
    f.op = static_cast<BranchOp>((pick >> 4) % 8);
    // All fields are filled whatever the operation is, so the encoder also sees values in fields
    // that a form may have no use for.
    f.condition = static_cast<std::uint8_t>(shape % 16);
    f.width = static_cast<brantix::ThumbWidth>((shape >> 4) % 3);
    f.reg = static_cast<std::uint8_t>((shape >> 8) % 32);
    f.xRegister = ((shape >> 13) & 1) != 0;
    f.bit = static_cast<std::uint8_t>((shape >> 16) % 64);
    const bool wild = ((shape >> 24) & 1) != 0;  // addresses as they come

    const bool a64 = f.isa == Isa::A64;
    // Unless the input is wild, the origin is made valid: cut to 32 bits outside A64, then rounded
    // down to a halfword for Thumb or a word otherwise. A wild one keeps its high and low bits, to
    // exercise refusals.
    std::uint64_t origin = wild || a64 ? originBits : originBits & 0xFFFFFFFFu;
    if (!wild) origin &= f.isa == Isa::Thumb ? ~std::uint64_t{1} : ~std::uint64_t{3};

    const brantix::BranchReach reach = brantix::ReachOf(arch, f);
    if (!reach.available) {
        // With no reach to measure against, the origin serves as its own destination; the form
        // must be refused whatever the distance.
        const brantix::EncodedBranch e = brantix::EncodeBranch(arch, f, origin, origin);
        Expect(!e.error.empty() && e.size == 0, [&] {
            return Describe(arch, f, origin, origin) + ": encoded on a core without it";
        });
    } else {
        // Mostly near and within the reach, so both sides of each end are hit.
        const std::uint64_t width = static_cast<std::uint64_t>(reach.max - reach.min) + 17;
        // Tame distances run from min - 8 to max + 8, both included, which is why width adds 17.
        // With a reach of -256 to 254, width is 527 and distances go from -264 to 262.
        const std::int64_t distance =
            wild ? static_cast<std::int64_t>(distanceBits)
                 : reach.min - 8 + static_cast<std::int64_t>(distanceBits % width);
        const std::uint64_t mask = a64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
        // Distances count from the PC as the instruction reads it: 8 past the origin in A32, 4 in
        // Thumb, the origin itself in A64. Thumb BLX also rounds it down to a word, so origin
        // 0x1002 gives 0x1006 and then 0x1004.
        std::uint64_t pc = origin + (f.isa == Isa::Arm ? 8 : f.isa == Isa::Thumb ? 4 : 0);
        if (f.isa == Isa::Thumb && f.op == BranchOp::BLX) pc &= ~std::uint64_t{3};
        // The sum wraps at the address width, so a branch near either end of memory may land at
        // the other.
        std::uint64_t destination = (pc + static_cast<std::uint64_t>(distance)) & mask;
        if (wild) destination = distanceBits;

        // What is in reach, worked out here from the reach alone.
        const bool evens = f.isa == Isa::Thumb && (f.op == BranchOp::B || f.op == BranchOp::BL);
        // Thumb B and BL ignore bit 0 of the destination, so 0x1001 is expected to encode and
        // decode as 0x1000. BLX gets no such allowance.
        const std::uint64_t target = evens ? destination & ~std::uint64_t{1} : destination;
        const std::uint64_t originAlign = f.isa == Isa::Thumb ? 2 : 4;
        // Subtracting modulo the address width and then reading the result as signed gives the
        // short way round. With a 32-bit PC of 0x1008 and target 0x1000, d is 0xFFFFFFF8, which
        // becomes -8.
        const std::uint64_t d = (target - (pc & mask)) & mask;
        const std::int64_t signedD = a64 ? static_cast<std::int64_t>(d)
                                         : static_cast<std::int64_t>(static_cast<std::int32_t>(
                                               static_cast<std::uint32_t>(d)));
        // Addresses wider than the set allows are out of reach even when their low 32 bits would
        // fit.
        const bool inReach = (origin & ~mask) == 0 && (destination & ~mask) == 0 &&
                             origin % originAlign == 0 && target % reach.multiple == 0 &&
                             signedD >= reach.min && signedD <= reach.max;

        const brantix::EncodedBranch e = brantix::EncodeBranch(arch, f, origin, destination);
        const auto where = [&] { return Describe(arch, f, origin, destination); };
        // Checked both ways: refusing a reachable destination fails just as encoding an
        // unreachable one does.
        Expect(e.error.empty() == inReach, [&] {
            return where() + (inReach ? ": in reach but refused: " + e.error
                                      : ": out of reach but encoded as " + BytesOf(e));
        });
        if (inReach) {
            Expect(e.size == 4 || (f.isa == Isa::Thumb && e.size == 2),
                   [&] { return where() + ": " + std::to_string(e.size) + " bytes"; });
            // Only the bytes written are handed over, and the result is held against target rather
            // than destination, because a dropped bit 0 cannot come back.
            const brantix::DecodedBranch back =
                brantix::DecodeBranch(f.isa, arch, origin, std::span(e.bytes).first(e.size));
            Expect(back.error.empty() && back.destination == target, [&] {
                return where() + ": " + BytesOf(e) + " decodes to " +
                       brantix::HexText(back.destination) + " (" + back.error + ")";
            });
            CheckDecodeEncode(f.isa, arch, origin, std::span(e.bytes).first(e.size));
        } else {
            Expect(e.size == 0 && BytesOf(e).empty(),
                   [&] { return where() + ": bytes with an error"; });
        }
    }

    // Whatever bytes remain, read as an instruction of each set.
    const std::span<const std::uint8_t> rest(in.data, in.size < 4 ? in.size : 4);
    // The rest may be shorter than an instruction, even empty. A length that decodes must be the
    // length the encoder writes, or the size comparison fails.
    CheckDecodeEncode(f.isa, arch, origin, rest);
    // The mask makes the origin even and 32 bits wide, since it may come from an A64 or wild pick.
    if (rest.size() >= 2) CheckDecodeEncode(Isa::Thumb, arch, origin & 0xFFFFFFFEu, rest.first(2));

    // And as mnemonic and operand words: a form read from words reads back
    // from its own spelling.
    const std::string_view text(reinterpret_cast<const char*>(in.data), in.size);
    const std::size_t space = text.find(' ');
    // Without a space the whole text is the mnemonic and the operand word is empty. Later spaces
    // stay inside that one operand word.
    const std::vector<std::string_view> words = {
        text.substr(0, space), space == text.npos ? std::string_view() : text.substr(space + 1)};
    const brantix::ParsedForm parsed =
        brantix::ParseBranchForm(f.isa, words[0], std::span(words).subspan(1));
    if (parsed.error.empty()) {
        // These strings must outlive again, which only views operands.
        const std::string mnemonic = brantix::FormMnemonic(parsed.form);
        const std::string operands = brantix::FormOperands(parsed.form);
        const std::vector<std::string_view> again = {operands};
        const brantix::ParsedForm reread = brantix::ParseBranchForm(f.isa, mnemonic, again);
        Expect(reread.error.empty() && reread.form == parsed.form, [&] {
            return brantix::fuzz::Quoted(text) + " reads as " + mnemonic + " " + operands +
                   ", which reads back differently: " + reread.error;
        });
    }
    return 0;
}
