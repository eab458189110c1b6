// The scan against a brute force it shares nothing with: random bytes with
// branches of every form planted at the ends of their reach, every place
// then disassembled on its own by Capstone's cstool. The places cstool calls
// a branch to one of the destinations are the scan's hits, for every ISA
// and core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "branch_scan.h"
#include "landed_branches.h"
#include "oracle_run.h"
#include "../support/missing_oracle.h"
#include "oracle_support.h"

namespace brantix {
namespace {

using oracle::HitsAmong;
using oracle::Landed;

using oracle::Hex;
using oracle::Number;

// Thumb places go to cstool one to a slot: the place's four bytes, then five
// NOPs (00BF), so that whatever the bytes start (a 32-bit form, an IT block
// of four) it ends inside the slot and the next slot starts afresh. Fourteen
// bytes keep each slot at its place's address modulo 4, as BLX's Align(PC, 4)
// needs.
constexpr std::size_t kThumbSlot = 14;
// Linux takes at most 128 KiB in one argument: this many slots per run.
constexpr std::size_t kSlotsPerRun = 2000;

struct Seen {
    std::uint32_t size = 0;
    std::string mnemonic;                 // lower-case, as cstool prints it
    std::uint64_t destination = 0;        // the last operand's number
    std::array<std::uint8_t, 4> bytes{};  // as cstool shows them
};

// "1000  ff f7 fe bf  b.w\t#0x1002" by address; lines without a "#number"
// last operand are no PC-relative branch and left out.
std::map<std::uint64_t, Seen> Cstool(const char* mode, std::uint64_t base, const std::string& hex) {
    const std::string out =
        oracle::Run(std::string("cstool -s ") + mode + " " + hex + " " + Hex(base) + " 2>&1");
    std::map<std::uint64_t, Seen> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::istringstream head(line.substr(0, tab));
        std::string address, word;
        head >> address;
        Seen s;
        std::vector<std::string> words;
        while (head >> word) words.push_back(word);
        if (words.empty()) continue;
        s.mnemonic = words.back();
        words.pop_back();
        s.size = static_cast<std::uint32_t>(words.size());
        for (std::size_t i = 0; i < words.size() && i < 4; ++i)
            s.bytes[i] = static_cast<std::uint8_t>(*Number("0x" + words[i]));
        const std::string_view operands = std::string_view(line).substr(tab + 1);
        const std::size_t hash = operands.rfind('#');
        if (hash == std::string_view::npos) continue;
        const std::optional<std::uint64_t> destination = Number(operands.substr(hash + 1));
        const std::optional<std::uint64_t> at = Number("0x" + address);
        if (!destination || !at) continue;
        s.destination = *destination;
        seen[*at] = s;
    }
    return seen;
}

// What the older cores lack, by the ARM ARM: armv4t has no BLX; in Thumb,
// armv4t and armv5 have no 32-bit form but the BL (and, from armv5, BLX)
// halfword pair, whose second halfword sets J1 and J2 (bits 13 and 11), and
// no CBZ or CBNZ.
bool OnCore(Isa isa, Arch arch, const Seen& s) {
    if (arch == Arch::V4T && s.mnemonic == "blx") return false;
    if (isa != Isa::Thumb || arch == Arch::V7 || arch == Arch::V8) return true;
    if (s.mnemonic.starts_with("cb")) return false;
    if (s.size == 2) return true;
    const bool pair = (s.bytes[3] & 0x28u) == 0x28u;
    return pair && (s.mnemonic == "bl" || s.mnemonic == "blx");
}

void AppendHex(std::string& hex, std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
}

// Every place of the image as cstool reads it alone.
std::vector<Landed> CstoolEveryPlace(Isa isa, Arch arch, std::uint64_t address,
                                     const std::vector<std::uint8_t>& bytes, bool callsOnly) {
    const std::uint64_t wrap = isa == Isa::A64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    std::vector<Landed> landed;
    const auto keep = [&](std::uint64_t origin, const Seen& s, std::uint64_t shift,
                          std::size_t room) {
        if (s.size > room || !oracle::IsBranchMnemonic(isa, s.mnemonic, callsOnly) ||
            !OnCore(isa, arch, s))
            return;
        landed.push_back({origin, s.size, (s.destination - shift) & wrap});
    };
    if (isa != Isa::Thumb) {
        // Words: a linear sweep is every place.
        std::string hex;
        for (std::uint8_t b : bytes) AppendHex(hex, b);
        const std::map<std::uint64_t, Seen> seen =
            Cstool(isa == Isa::A64 ? "arm64" : "arm", address, hex);
        for (const auto& [at, s] : seen) keep(at, s, 0, bytes.size() - (at - address));
        return landed;
    }
    const std::uint64_t base = 0x10000000u | (address & 3);
    for (std::size_t first = 0; first < bytes.size(); first += 2 * kSlotsPerRun) {
        std::string hex;
        for (std::size_t at = first; at < bytes.size() && at < first + 2 * kSlotsPerRun; at += 2) {
            for (std::size_t i = 0; i < 4; ++i) {
                const std::uint8_t b = at + i < bytes.size() ? bytes[at + i] : (i % 2 ? 0xBF : 0);
                AppendHex(hex, b);
            }
            hex += "00bf00bf00bf00bf00bf";
        }
        const std::map<std::uint64_t, Seen> seen = Cstool("thumb", base, hex);
        for (std::size_t at = first; at < bytes.size() && at < first + 2 * kSlotsPerRun; at += 2) {
            const std::uint64_t slot = base + (at - first) / 2 * kThumbSlot;
            const auto s = seen.find(slot);
            if (s == seen.end()) continue;
            // The slot stands at another address: shift the destination back.
            keep(address + at, s->second, slot - (address + at), bytes.size() - at);
        }
    }
    return landed;
}

struct FormRow {
    const char* mnemonic;
    const char* operands;
    bool randomCondition;
};

// BL first: every core has it, and it takes the last place.
// clang-format off
const std::vector<FormRow> kArmForms   = {{"b", "", true}, {"bl", "", true}, {"blx", "", false}};
const std::vector<FormRow> kThumbForms = {{"bl", "", false}, {"b.n", "", true}, {"b.n", "", false},
                                          {"b.w", "", true}, {"b.w", "", false}, {"blx", "", false},
                                          {"cbz", "r3", false}, {"cbnz", "r7", false}};
const std::vector<FormRow> kA64Forms   = {{"b", "", false}, {"bl", "", false}, {"b.eq", "", true},
                                          {"cbz", "x3", false}, {"cbnz", "w30", false},
                                          {"tbz", "x9 #40", false}, {"tbnz", "w2 #31", false}};
// clang-format on

struct CoreCase {
    Isa isa;
    Arch arch;
    std::uint64_t address;
};

void PrintTo(const CoreCase& c, std::ostream* out) {
    *out << IsaName(c.isa) << " " << ArchName(c.arch) << " at " << Hex(c.address);
}

// An image of random bytes with branches planted where they are hard: both
// ends of each form's reach on the widest core and on the oldest, the first
// and the last place, and for Thumb a 32-bit form across every 1,000-byte
// boundary. Destinations: every planted target and one step beyond each.
struct Planted {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> destinations;
};

Planted Plant(const CoreCase& c, std::size_t size, std::size_t block) {
    Planted p;
    std::mt19937_64 random(0x51A7u + static_cast<unsigned>(c.isa) * 10u +
                           static_cast<unsigned>(c.arch));
    p.bytes.resize(size);
    for (std::uint8_t& b : p.bytes) b = static_cast<std::uint8_t>(random());
    std::vector<bool> taken(size, false);
    const Isa isa = c.isa;
    const Arch widest = DefaultArch(isa);
    const std::vector<FormRow>& forms = isa == Isa::Arm     ? kArmForms
                                        : isa == Isa::Thumb ? kThumbForms
                                                            : kA64Forms;
    const std::uint64_t wrap = isa == Isa::A64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    const std::uint64_t pcOffset = isa == Isa::Arm ? 8 : isa == Isa::Thumb ? 4 : 0;

    const auto put = [&](const BranchForm& form, std::size_t at, std::int64_t distance) {
        const std::uint64_t origin = c.address + at;
        std::uint64_t pc = origin + pcOffset;
        if (isa == Isa::Thumb && form.op == BranchOp::BLX) pc &= ~std::uint64_t{3};
        const std::uint64_t target = (pc + static_cast<std::uint64_t>(distance)) & wrap;
        const EncodedBranch e = EncodeBranch(widest, form, origin, target);
        if (!e.error.empty() || at + e.size > size) return false;
        for (std::size_t i = 0; i < e.size; ++i) {
            if (taken[at + i]) return false;
        }
        for (std::size_t i = 0; i < e.size; ++i) {
            p.bytes[at + i] = e.bytes[i];
            taken[at + i] = true;
        }
        const std::uint64_t step = ReachOf(widest, form).multiple;
        p.destinations.push_back(target);
        p.destinations.push_back((target + (distance < 0 ? wrap + 1 - step : step)) & wrap);
        return true;
    };
    const auto formOf = [&](const FormRow& row) {
        const std::vector<std::string_view> words = oracle::Words(row.operands);
        BranchForm form = ParseBranchForm(isa, row.mnemonic, words).form;
        if (row.randomCondition)
            form.condition = static_cast<std::uint8_t>(random() % (isa == Isa::A64 ? 16 : 14));
        return form;
    };
    const std::size_t step = isa == Isa::Thumb ? 2 : 4;
    const std::size_t first = (step - c.address % step) % step;
    for (const FormRow& row : forms) {
        std::vector<std::int64_t> distances;
        for (Arch arch : {widest, Arch::V4T, Arch::V5}) {
            const BranchReach r = ReachOf(arch, formOf(row));
            if (!r.available) continue;
            distances.insert(distances.end(), {r.min, r.max, r.min + r.multiple, 0,
                                               r.max + r.multiple, r.min - r.multiple});
        }
        for (std::size_t i = 0; i < distances.size(); ++i) {
            // The first and the last place, then anywhere free.
            std::size_t at = first;
            if (i == 1) at = size - 4;
            if (i > 1 || !put(formOf(row), at, distances[i])) {
                for (int tries = 0; tries < 50; ++tries) {
                    at = first + random() % ((size - first) / step) * step;
                    if (put(formOf(row), at, distances[i])) break;
                }
            }
        }
        if (isa == Isa::Thumb) {
            const BranchForm form = formOf(row);
            if (form.op == BranchOp::CBZ || form.op == BranchOp::CBNZ) continue;
            if (form.width == ThumbWidth::Narrow) {
                put(form, size - 2, -4);  // the last halfword
                continue;
            }
            for (std::size_t end = block; end < size; end += block)
                put(form, end - 2, static_cast<std::int64_t>(random() % 4096) * 4 - 8192);
        }
    }
    std::sort(p.destinations.begin(), p.destinations.end());
    p.destinations.erase(std::unique(p.destinations.begin(), p.destinations.end()),
                         p.destinations.end());
    return p;
}

std::string Show(const std::vector<ScanHit>& hits, const std::vector<std::uint64_t>& to) {
    std::string text;
    for (const ScanHit& h : hits)
        text += Hex(h.origin) + "/" + std::to_string(h.size) + "->" + Hex(to[h.destination]) + " ";
    return text;
}

class ScanAgreesWithCstool : public ::testing::TestWithParam<CoreCase> {};

TEST_P(ScanAgreesWithCstool, OnEveryPlace) {
    if (!oracle::Have("cstool")) BRANTIX_MISSING_ORACLE("cstool is not installed");
    const CoreCase& c = GetParam();
    constexpr std::size_t kBlock = 1000;
    const Planted planted = Plant(c, c.isa == Isa::Thumb ? 8192 : 16384, kBlock);
    ASSERT_GE(planted.destinations.size(), 20u);
    for (bool callsOnly : {false, true}) {
        const std::vector<Landed> landed =
            CstoolEveryPlace(c.isa, c.arch, c.address, planted.bytes, callsOnly);
        // Every destination at once, and the first planted alone.
        for (const std::vector<std::uint64_t>& destinations :
             {planted.destinations, std::vector<std::uint64_t>{planted.destinations[0]}}) {
            const std::vector<ScanHit> expected = HitsAmong(landed, destinations);
            if (destinations.size() > 1) {
                ASSERT_GE(expected.size(), callsOnly ? 2u : 10u);
            }
            ScanRequest request;
            request.isa = c.isa;
            request.arch = c.arch;
            request.address = c.address;
            request.bytes = planted.bytes;
            request.destinations = destinations;
            request.callsOnly = callsOnly;
            std::vector<ScanHit> whole;
            ScanBranches(request, whole);
            EXPECT_EQ(Show(whole, destinations), Show(expected, destinations))
                << (callsOnly ? "calls, " : "") << destinations.size() << " destinations";
            std::vector<ScanHit> inBlocks;
            for (std::size_t start = 0; start < planted.bytes.size(); start += kBlock) {
                ScanRequest part = request;
                part.address = c.address + start;
                part.bytes =
                    std::span(planted.bytes)
                        .subspan(start, std::min(kBlock + 3, planted.bytes.size() - start));
                part.placesEnd = kBlock;
                ScanBranches(part, inBlocks);
            }
            EXPECT_EQ(Show(inBlocks, destinations), Show(expected, destinations))
                << "in blocks of " << kBlock;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryCore, ScanAgreesWithCstool, ::testing::Values(
    CoreCase{Isa::Arm,   Arch::V4T, 0x8000},
    CoreCase{Isa::Arm,   Arch::V5,  0x8000},
    CoreCase{Isa::Arm,   Arch::V7,  0x0},
    CoreCase{Isa::Thumb, Arch::V4T, 0x8000000},
    CoreCase{Isa::Thumb, Arch::V5,  0x2000002},
    CoreCase{Isa::Thumb, Arch::V7,  0x0},
    CoreCase{Isa::Thumb, Arch::V7,  0xFFFFE000},
    CoreCase{Isa::A64,   Arch::V8,  0x7100000000},
    CoreCase{Isa::A64,   Arch::V8,  0x0}
), [](const ::testing::TestParamInfo<CoreCase>& row) {
    return oracle::TestName({IsaName(row.param.isa), ArchName(row.param.arch),
                             Hex(row.param.address)});
});
// clang-format on

}  // namespace
}  // namespace brantix
