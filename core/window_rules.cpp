#include "window_rules.h"

#include "bits.h"
#include "branch_offset.h"
#include "text_util.h"

namespace brantix {

namespace {

constexpr MnemonicIndex kBlxIndex = 15;
constexpr MnemonicIndex kFirstBlIndex = 16;
constexpr std::uint64_t kLow32 = 0xFFFFFFFFu;

void AddAlignment(std::vector<std::string>& findings, std::string_view role, std::int32_t value,
                  std::int32_t multiple, bool rounded) {
    if ((value & (multiple - 1)) == 0) return;
    findings.push_back(Join({role, " ", FormatHex32(value), " is not a multiple of ",
                             std::to_string(multiple), rounded ? ": the offset was rounded" : ""}));
}

}  // namespace

MnemonicIndex ArmMnemonicIndex(const BranchForm& form) {
    if (form.op == BranchOp::BLX) return kBlxIndex;
    const MnemonicIndex condition =
        form.condition > kConditionAlways ? kConditionAlways : form.condition;
    return form.op == BranchOp::BL ? condition + kFirstBlIndex : condition;
}

WindowArmEncoding EncodeWindowArm(std::int32_t origin, std::int32_t destination,
                                  MnemonicIndex index) {
    WindowArmEncoding w;
    w.offset = ComputeBranchOffset(origin, destination);
    const auto offsetBits = static_cast<std::uint32_t>(w.offset);
    // The top byte's digits: the condition (15 for BLX), then A for B, B for
    // BL; BLX takes B when the H bit is set.
    const bool bl = index >= kFirstBlIndex;
    const auto condition = static_cast<std::uint32_t>(bl ? index - kFirstBlIndex : index) & 0xFu;
    bool link = bl;
    if (index == kBlxIndex) {
        // The difference modulo 4, without unsigned wrap-around.
        const std::uint32_t low = (static_cast<std::uint32_t>(destination) & 3u) + 4u -
                                  (static_cast<std::uint32_t>(origin) & 3u);
        link = low % 4u == 2u;
    }
    StoreLe32(w.bytes,
              Field(offsetBits, 0, 24) | condition << 28 | (link ? 0x0B000000u : 0x0A000000u));
    return w;
}

std::vector<std::string> CheckArmOrigin(std::int32_t origin) {
    std::vector<std::string> findings;
    AddAlignment(findings, "origin", origin, 4, false);
    return findings;
}

std::vector<std::string> CheckArmBranch(std::int32_t origin, std::int32_t destination,
                                        MnemonicIndex index) {
    std::vector<std::string> findings;
    const WindowArmEncoding w = EncodeWindowArm(origin, destination, index);
    // Where the bytes go, modulo 2^32 as the processor adds: a branch across
    // the ends of the address space that still lands right is in reach.
    // BLX's H bit (bit 24, bit 0 of the top byte) adds a halfword.
    const std::int64_t halfword = index == kBlxIndex ? 2 * (w.bytes[3] & 1) : 0;
    const auto landing = [origin, halfword](std::int64_t words) {
        return AdvanceAddress(std::uint64_t{static_cast<std::uint32_t>(origin)} + 8,
                              words * 4 + halfword, kLow32);
    };
    const std::uint64_t meant = landing(w.offset);
    const bool rounded = meant != static_cast<std::uint32_t>(destination);
    AddAlignment(findings, "origin", origin, 4, rounded);
    AddAlignment(findings, "destination", destination, index == kBlxIndex ? 2 : 4, rounded);
    const std::uint64_t encoded = landing(SignExtend(static_cast<std::uint32_t>(w.offset), 24));
    if (meant != encoded) {
        findings.push_back(
            Join({"offset ", FormatHex32(w.offset),
                  " does not fit in 24 signed bits: the opcode keeps its low 24 "
                  "bits, so the branch lands at ",
                  FormatHex32(static_cast<std::int32_t>(static_cast<std::uint32_t>(encoded)))}));
    }
    return findings;
}

}  // namespace brantix
