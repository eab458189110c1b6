// Every form against Capstone's cstool: a fixed-seed sample over the whole
// reach, ends included, encoded by the core and disassembled in one cstool
// run per batch; the mnemonic, register and destination cstool prints must
// be the decode's and the case's.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "hex.h"
#include "oracle_run.h"
#include "../support/missing_oracle.h"
#include "oracle_support.h"

namespace brantix {
namespace {

using oracle::BytesOf;
using oracle::Have;
using oracle::Hex;
using oracle::Number;
using oracle::Run;
using oracle::Upper;
using oracle::Words;

// Per batch; each form runs two. A batch is one argument of cstool, and
// Linux takes at most 128 KiB in one: 8,000 characters here.
constexpr int kCasesPerBatch = 1000;

// One line of cstool: "1000  00 f0 00 b8  b.w\t#0x1004".
struct Seen {
    std::uint64_t address = 0;
    std::string mnemonic;  // upper-case, as cstool spells it
    std::string operands;  // the registers before the target, as FormOperands
    std::optional<std::uint64_t> destination;
};

// cstool's spellings where they differ from the window's: HS and LO for CS
// and CC, and no .N on a narrow Thumb B.
std::string AsWindowSpells(std::string mnemonic, Isa isa, std::size_t size) {
    std::string width;
    if (mnemonic.ends_with(".W") || mnemonic.ends_with(".N")) {
        width = mnemonic.substr(mnemonic.size() - 2);
        mnemonic.resize(mnemonic.size() - 2);
    }
    if (mnemonic.ends_with("HS")) mnemonic.replace(mnemonic.size() - 2, 2, "CS");
    if (mnemonic.ends_with("LO")) mnemonic.replace(mnemonic.size() - 2, 2, "CC");
    if (isa == Isa::Thumb && size == 2 && mnemonic.starts_with("B")) width = ".N";
    return mnemonic + width;
}

// "x12, #0x35" as FormOperands spells it: "X12 #53".
std::string AsWindowOperands(std::string_view operands) {
    std::string text;
    while (!operands.empty()) {
        const std::size_t comma = operands.find(", ");
        const std::string_view word = operands.substr(0, comma);
        if (!text.empty()) text += ' ';
        const std::optional<std::uint64_t> n =
            word.starts_with('#') ? Number(word.substr(1)) : std::nullopt;
        if (n)
            text.append("#").append(std::to_string(*n));
        else
            text += Upper(std::string(word));
        if (comma == std::string_view::npos) break;
        operands.remove_prefix(comma + 2);
    }
    return text;
}

std::vector<Seen> Disassemble(Isa isa, std::uint64_t base, const std::string& hex) {
    const char* mode = isa == Isa::A64 ? "arm64" : isa == Isa::Thumb ? "thumb" : "arm";
    const std::string out =
        Run(std::string("cstool ") + mode + " " + hex + " " + Hex(base) + " 2>&1");
    std::vector<Seen> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::istringstream head(line.substr(0, tab));
        std::string address, word, last;
        head >> address;
        while (head >> word) last = word;
        const std::optional<std::uint64_t> at = Number("0x" + address);
        if (!at) continue;
        Seen s;
        s.address = *at;
        s.mnemonic = Upper(last);
        // "r3, #0x1004", "w5, #3, #0x1010": the last operand is the target.
        const std::string_view operands = std::string_view(line).substr(tab + 1);
        const std::size_t hash = operands.rfind('#');
        if (hash != std::string_view::npos) s.destination = Number(operands.substr(hash + 1));
        const std::size_t target = operands.rfind(", ");
        s.operands =
            AsWindowOperands(operands.substr(0, target == std::string_view::npos ? 0 : target));
        seen.push_back(s);
    }
    return seen;
}

struct FormRow {
    Isa isa;
    std::string mnemonic;  // for ParseBranchForm
    std::string operands;  // "r3", "x5 #40"
    bool randomCondition = false;
    bool randomOperands = false;  // register, width and bit drawn per case
};

void PrintTo(const FormRow& row, std::ostream* out) {
    *out << IsaName(row.isa) << " " << row.mnemonic << " " << row.operands;
}

// clang-format off
const std::vector<FormRow> kForms = {
    {Isa::Arm,   "b",    "",      false, false},
    {Isa::Arm,   "b",    "",      true,  false},
    {Isa::Arm,   "bl",   "",      false, false},
    {Isa::Arm,   "bl",   "",      true,  false},
    {Isa::Arm,   "blx",  "",      false, false},
    {Isa::Thumb, "b.n",  "",      true,  false},
    {Isa::Thumb, "b.n",  "",      false, false},
    {Isa::Thumb, "b.w",  "",      true,  false},
    {Isa::Thumb, "b.w",  "",      false, false},
    {Isa::Thumb, "bl",   "",      false, false},
    {Isa::Thumb, "blx",  "",      false, false},
    {Isa::Thumb, "cbz",  "r0",    false, true},
    {Isa::Thumb, "cbnz", "r0",    false, true},
    {Isa::A64,   "b",    "",      false, false},
    {Isa::A64,   "bl",   "",      false, false},
    {Isa::A64,   "b.eq", "",      true,  false},
    {Isa::A64,   "cbz",  "w0",    false, true},
    {Isa::A64,   "cbnz", "w0",    false, true},
    {Isa::A64,   "tbz",  "w0 #0", false, true},
    {Isa::A64,   "tbnz", "w0 #0", false, true},
};
// clang-format on

struct Case {
    BranchForm form;
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
    EncodedBranch encoded;
};

class CapstoneTest : public ::testing::TestWithParam<FormRow> {};

TEST_P(CapstoneTest, DecodesAsCstool) {
    if (!Have("cstool")) BRANTIX_MISSING_ORACLE("cstool is not installed");
    const FormRow& row = GetParam();
    const std::vector<std::string_view> operandWords = Words(row.operands);
    const ParsedForm parsed = ParseBranchForm(row.isa, row.mnemonic, operandWords);
    ASSERT_EQ(parsed.error, "");
    const Arch arch = DefaultArch(row.isa);
    const bool a64 = row.isa == Isa::A64;
    const std::uint64_t pcOffset = a64 ? 0 : row.isa == Isa::Thumb ? 4 : 8;
    const std::uint64_t wrap = a64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;

    std::uint64_t seed =
        0xCA9570u + static_cast<unsigned>(row.isa) * 7u + (row.randomCondition ? 3u : 0u);
    for (char ch : row.mnemonic) seed = seed * 31u + static_cast<unsigned char>(ch);
    std::mt19937_64 random(seed);
    // Two batches: one in the middle of the address space, one at its
    // bottom, where backward branches wrap past zero. In Thumb the second
    // starts at 2 mod 4, so BLX aligns its PC down.
    for (int batch = 0; batch < 2; ++batch) {
        std::vector<Case> cases;
        std::string hex;
        std::size_t size = 0;
        const std::uint64_t room = std::uint64_t{1} << 28;
        std::uint64_t base = batch == 0 ? room + random() % (wrap - 2 * room)
                                        : (random() % 4096) & ~std::uint64_t{3};
        base &= ~std::uint64_t{3};
        if (row.isa == Isa::Thumb && batch == 1) base += 2;
        for (int i = 0; i < kCasesPerBatch; ++i) {
            Case c;
            c.form = parsed.form;
            if (row.randomCondition) {
                // A64 B.cond takes all sixteen; A32 and Thumb keep 14 for the unconditional rows.
                c.form.condition = static_cast<std::uint8_t>(random() % (a64 ? 16 : 14));
            }
            if (row.randomOperands) {
                c.form.xRegister = a64 && random() % 2 == 1;
                c.form.reg = static_cast<std::uint8_t>(random() % (a64 ? 32 : 8));
                c.form.bit = static_cast<std::uint8_t>(random() % (c.form.xRegister ? 64 : 32));
            }
            const BranchReach reach = ReachOf(arch, c.form);
            ASSERT_TRUE(reach.available);
            const std::uint64_t steps =
                static_cast<std::uint64_t>(reach.max - reach.min) / reach.multiple + 1;
            // The ends, zero and one step in from each end, then uniform.
            const std::int64_t fixed[] = {reach.min, reach.max, 0, reach.min + reach.multiple,
                                          reach.max - reach.multiple};
            const std::int64_t distance =
                i < 5 ? fixed[i]
                      : reach.min + static_cast<std::int64_t>(random() % steps) * reach.multiple;
            c.origin = base + static_cast<std::uint64_t>(i) * size;
            std::uint64_t pc = c.origin + pcOffset;
            if (row.isa == Isa::Thumb && c.form.op == BranchOp::BLX) pc &= ~std::uint64_t{3};
            c.destination = (pc + static_cast<std::uint64_t>(distance)) & wrap;
            c.encoded = EncodeBranch(arch, c.form, c.origin, c.destination);
            ASSERT_EQ(c.encoded.error, "") << FormMnemonic(c.form) << " from " << Hex(c.origin)
                                           << " to " << Hex(c.destination);
            if (i == 0) size = c.encoded.size;  // every case of a form has one size
            ASSERT_EQ(c.encoded.size, size);
            hex += BytesOf(c.encoded);
            cases.push_back(c);
        }

        const std::vector<Seen> seen = Disassemble(row.isa, base, hex);
        ASSERT_EQ(seen.size(), cases.size()) << "cstool stopped early at base " << Hex(base);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const Seen& s = seen[i];
            const std::string where = FormMnemonic(c.form) + " " + FormOperands(c.form) + " from " +
                                      Hex(c.origin) + " to " + Hex(c.destination) + " (" +
                                      BytesOf(c.encoded) + ")";
            ASSERT_EQ(s.address, c.origin) << where;
            const std::vector<std::uint8_t> bytes = *ReadHexBytes(BytesOf(c.encoded));
            const DecodedBranch d = DecodeBranch(row.isa, arch, c.origin, bytes);
            ASSERT_EQ(d.error, "") << where;
            EXPECT_EQ(d.destination, c.destination) << where;
            EXPECT_EQ(AsWindowSpells(s.mnemonic, row.isa, size), d.mnemonic) << where;
            EXPECT_EQ(s.operands, d.operands) << where;
            ASSERT_TRUE(s.destination.has_value()) << where;
            EXPECT_EQ(*s.destination, c.destination) << where << ": cstool disagrees with the case";
        }
    }
}

std::string FormName(const ::testing::TestParamInfo<FormRow>& info) {
    const FormRow& row = info.param;
    return oracle::TestName({IsaName(row.isa), row.mnemonic, row.randomCondition ? "cond" : ""});
}

INSTANTIATE_TEST_SUITE_P(EveryForm, CapstoneTest, ::testing::ValuesIn(kForms), FormName);

}  // namespace
}  // namespace brantix
