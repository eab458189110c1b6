/*
 * Tests the table of branch encodings from three sides. Fixed instructions and a large random
 * sample go through MatchBranch, and the sample's results must agree with DecodeBranch. The rows
 * themselves are checked for masks and fields that together account for each instruction bit once.
 * Last, the reach table in the user docs is parsed and compared with the rows, with EncodingFor
 * choosing the row for each core; that test is skipped when no file is given.
 */
#include "branch_encodings.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "branch_forms.h"
#include "core_test_arguments.h"
#include "hex.h"
#include "text_util.h"

namespace brantix {
namespace {

// Oldest core first. OlderRowOf joins core names in this order, so the docs must list them the
// same way.
constexpr Arch kArchs[] = {Arch::V4T, Arch::V5, Arch::V7, Arch::V8};
constexpr Isa kIsas[] = {Isa::Arm, Isa::Thumb, Isa::A64};

// The destination includes the instruction set's PC offset: 0xEA0003FE at 0x1000 holds 0x3FE
// words, or 0xFF8 bytes, and 0x1000 + 8 + 0xFF8 is 0x2000. Thumb BLX also rounds its PC down to a
// multiple of 4, so from 0x8000002 it counts from 0x8000004. Where no match is expected, the
// destination is not compared.
struct MatchCase {
    Isa isa;
    Arch arch;
    std::uint64_t origin;
    std::uint32_t instruction;  // a word, or Thumb's hw1:hw2
    int encoding;               // -1: no match
    std::uint64_t destination;
    std::uint8_t size;
};

// As an int, a row's id can share a column with -1 for no match.
constexpr int Id(Encoding e) {
    return static_cast<int>(e);
}

// clang-format off
constexpr MatchCase kMatchCases[] = {
    {Isa::Arm,   Arch::V7,  0x1000,     0xEA0003FE, Id(Encoding::ArmB),        0x2000,     4},
    {Isa::Arm,   Arch::V7,  0x1000,     0xFB0003FE, Id(Encoding::ArmBlx),      0x2002,     4},
    {Isa::Arm,   Arch::V4T, 0x1000,     0xFB0003FE, -1,                        0,          4},
    {Isa::Arm,   Arch::V7,  0x1000,     0xE12FFF1E, -1,                        0,          4},
    {Isa::Thumb, Arch::V7,  0x8000000,  0xD0800000, Id(Encoding::ThumbBCondN), 0x7FFFF04,  2},
    {Isa::Thumb, Arch::V7,  0x8000000,  0xDE000000, -1,                        0,          2},  // UDF
    {Isa::Thumb, Arch::V7,  0x8000000,  0xE4000000, Id(Encoding::ThumbBN),     0x7FFF804,  2},
    {Isa::Thumb, Arch::V7,  0x8000000,  0xBB070000, Id(Encoding::ThumbCbz),    0x8000044,  2},
    {Isa::Thumb, Arch::V5,  0x8000000,  0xBB070000, -1,                        0,          2},
    {Isa::Thumb, Arch::V7,  0x68016578, 0xF04081B2, Id(Encoding::ThumbBCondW), 0x680168E0, 4},
    {Isa::Thumb, Arch::V7,  0x805A660,  0xF008BB44, Id(Encoding::ThumbBW),     0x8062CEC,  4},
    {Isa::Thumb, Arch::V7,  0x8000000,  0xF001F919, Id(Encoding::ThumbBlPair), 0x8001236,  4},
    {Isa::Thumb, Arch::V7,  0x8000000,  0xF400D000, Id(Encoding::ThumbBl),     0x7000004,  4},
    {Isa::Thumb, Arch::V5,  0x8000000,  0xF400D000, -1,                        0,          4},
    {Isa::Thumb, Arch::V7,  0xF400048A, 0xF7FFEE54, Id(Encoding::ThumbBlxPair), 0xF4000134, 4},
    {Isa::Thumb, Arch::V7,  0x8000002,  0xF400C000, Id(Encoding::ThumbBlx),    0x7000004,  4},
    {Isa::Thumb, Arch::V7,  0x8000000,  0xF000C001, -1,                        0,          4},  // H set
    {Isa::A64,   Arch::V8,  0x8000000,  0x95FFFFFF, Id(Encoding::A64B),        0xFFFFFFC,  4},
    {Isa::A64,   Arch::V8,  0x8000000,  0x5400002E, Id(Encoding::A64BCond),    0x8000004,  4},
    {Isa::A64,   Arch::V8,  0x8000000,  0xB400003F, Id(Encoding::A64Cbz),      0x8000004,  4},
    {Isa::A64,   Arch::V8,  0x8000000,  0xB71800A5, Id(Encoding::A64Tbz),      0x8000014,  4},
    {Isa::A64,   Arch::V8,  0x8000000,  0xD503201F, -1,                        0,          4},
    {Isa::A64,   Arch::V8,  0xFFFFFFFFFFFFFFFC, 0x14000002, Id(Encoding::A64B), 0x4,       4},
};
// clang-format on

TEST(MatchBranch, FindsTheRowAndTheDestination) {
    for (const MatchCase& c : kMatchCases) {
        const BranchMatch m = MatchBranch(c.isa, c.arch, c.origin, c.instruction);
        const std::string where = HexText(c.instruction, 8);
        // The size must be right without a match too, because the random test below uses it to
        // decide how many bytes to hand to DecodeBranch.
        EXPECT_EQ(m.size, c.size) << where;
        if (c.encoding < 0) {
            EXPECT_FALSE(m) << where;
            continue;
        }
        ASSERT_TRUE(m) << where;
        EXPECT_EQ(Id(m.row->id), c.encoding) << where;
        EXPECT_EQ(m.destination, c.destination) << where;
    }
}

// Lays the instruction out as it would stand in memory. For Thumb the first halfword is the upper
// half of the value, so size 2 drops the lower half.
std::vector<std::uint8_t> BytesOf(Isa isa, std::uint32_t instruction, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (isa == Isa::Thumb)
        StoreThumb(bytes, instruction, size);
    else
        StoreLe32(bytes, instruction);
    return bytes;
}

// Random words, half of them forced into some row's mask and match so that
// every row is hit often, at random aligned origins.
std::uint32_t RandomInstruction(Isa isa, std::mt19937_64& random) {
    auto instruction = static_cast<std::uint32_t>(random());
    if (random() % 2 == 0) {
        const std::span<const OpcodeFilter> filters = OpcodeFilters(isa);
        const OpcodeFilter& f = filters[static_cast<std::size_t>(random() % filters.size())];
        // Only the bits under the mask are replaced, so operands and offsets stay random. With
        // mask 0xFF000000 and match 0x54000000, for example, 0x12345678 would become 0x54345678.
        instruction = (instruction & ~f.mask) | f.match;
    }
    return instruction;
}

// Cuts the address to the instruction set's width, then aligns it. Thumb keeps bit 1, so origins
// at 2 mod 4 occur, where rounding the PC down makes a difference.
std::uint64_t RandomOrigin(Isa isa, std::mt19937_64& random) {
    const std::uint64_t origin = random() & AddressMask(isa);
    return isa == Isa::Thumb ? origin & ~std::uint64_t{1} : origin & ~std::uint64_t{3};
}

TEST(MatchBranch, AgreesWithDecodeBranchOnEveryInputOfALargeSample) {
    // The fixed seed makes a failure repeatable. All combinations draw from this one generator, so
    // reordering the loops or adding a draw changes every later sample.
    std::mt19937_64 random(15);
    for (Isa isa : kIsas) {
        for (Arch arch : kArchs) {
            for (int i = 0; i < 100000; ++i) {
                const std::uint32_t instruction = RandomInstruction(isa, random);
                const std::uint64_t origin = RandomOrigin(isa, random);
                const BranchMatch m = MatchBranch(isa, arch, origin, instruction);
                const std::vector<std::uint8_t> bytes = BytesOf(isa, instruction, m.size);
                const DecodedBranch d = DecodeBranch(isa, arch, origin, bytes);
                const std::string where = Join({IsaName(isa), " ", ArchName(arch), " ",
                                                HexBytesText(bytes), " at ", HexText(origin)});
                // Both sides must also agree on refusal: an empty error from DecodeBranch has to
                // go with a match. Pairs such as A64 on an older core are included, so the two
                // must treat those alike as well.
                ASSERT_EQ(static_cast<bool>(m), d.error.empty()) << where << ": " << d.error;
                if (!m) continue;
                ASSERT_EQ(m.form, d.form) << where;
                ASSERT_EQ(m.destination, d.destination) << where;
            }
        }
    }
}

// The filters are a parallel array to the rows: index i must mean the same encoding in both, hence
// the equal sizes asserted before indexing.
TEST(OpcodeFilters, AreTheRowsMasksInOrder) {
    for (Isa isa : kIsas) {
        const std::span<const BranchEncoding> rows = BranchEncodings(isa);
        const std::span<const OpcodeFilter> filters = OpcodeFilters(isa);
        ASSERT_EQ(rows.size(), filters.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(filters[i].mask, rows[i].mask);
            EXPECT_EQ(filters[i].match, rows[i].match);
            EXPECT_EQ(filters[i].size, rows[i].size);
            // A masked instruction has no bits outside the mask, so a match bit there could never
            // compare equal and the row would be dead.
            EXPECT_EQ(rows[i].match & ~rows[i].mask, 0u) << "match outside its mask, row " << i;
        }
    }
}

// Each row's fields: no two offset fields or operand fields share an
// instruction bit, and none lies under the mask.
TEST(BranchEncodings, FieldsNeitherOverlapNorTouchTheMask) {
    for (const BranchEncoding& row : BranchEncodings()) {
        std::uint64_t used = row.mask;
        // Claims width bits from bit at upwards and fails if the mask or an earlier field already
        // holds one of them. Width 4 at bit 28, for example, claims 0xF0000000.
        const auto take = [&](unsigned at, unsigned width) {
            const std::uint64_t bits = ((std::uint64_t{1} << width) - 1) << at;
            EXPECT_EQ(used & bits, 0u) << "row " << static_cast<int>(row.id) << " bit " << at;
            used |= bits;
        };
        for (std::size_t i = 0; i < row.fieldCount; ++i)
            take(row.fields[i].at, row.fields[i].width);
        // kNoField marks a part the row does not have; it must not reach take, where it would be
        // used as a shift count.
        if (row.opBit != kNoField) take(row.opBit, 1);
        if (row.condAt != kNoField) take(row.condAt, 4);
        // A64 register numbers take five bits; the Thumb compare-and-branch has room for three, so
        // only low registers.
        if (row.regAt != kNoField) take(row.regAt, row.isa == Isa::A64 ? 5 : 3);
        if (row.sfAt != kNoField) take(row.sfAt, 1);
        if (row.bitAt != kNoField) take(row.bitAt, 5);
        // Every bit of the instruction is the mask's or a field's.
        const std::uint64_t all = row.size == 4 ? 0xFFFFFFFFu : 0xFFFF0000u;
        // A bit left over would be one that matching and decoding both ignore, so two different
        // instructions would read as the same branch. A 16-bit row is held to the upper half only,
        // where its halfword sits.
        EXPECT_EQ(used & all, all) << "row " << static_cast<int>(row.id);
    }
}

// ---- The reach table of the user docs against the rows.

std::string Trim(std::string_view text) {
    // Strips spaces only, not tabs; a blank cell gives an empty string.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Splits a table line that starts with a bar, which the caller checks. The search begins after
// that bar, and text behind the last bar is dropped: "| A32 | BLX |" gives "A32" and "BLX".
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (at < line.size()) {
        const std::size_t bar = line.find('|', at);
        if (bar == std::string::npos) break;
        cells.push_back(Trim(std::string_view(line).substr(at, bar - at)));
        at = bar + 1;
    }
    return cells;
}

// "-2^25", "2^24-2", "+254", "0": the docs' way of writing a distance, with
// U+2212 for minus.
std::int64_t Distance(std::string_view text) {
    constexpr std::string_view kMinus = "\xE2\x88\x92";
    // Reads a decimal number off the front of the text and removes it. INT64_MIN stands for a
    // failed read.
    const auto number = [&text] {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return error == std::errc{} ? value : INT64_MIN;
    };
    // Removes a leading sign and returns it as a factor; with no sign the text is untouched and
    // the factor is 1. The plus has to go here because from_chars does not accept one.
    const auto sign = [&text, kMinus]() -> std::int64_t {
        if (text.starts_with(kMinus)) {
            text.remove_prefix(kMinus.size());
            return -1;
        }
        if (text.starts_with('+')) text.remove_prefix(1);
        return 1;
    };
    // The sign comes off first, since the power is recognised only at the front. "−2^25" leaves
    // "2^25", which is 33554432, and the factor makes it -33554432.
    const std::int64_t first = sign();
    std::int64_t value = 0;
    if (text.starts_with("2^")) {
        text.remove_prefix(2);
        value = std::int64_t{1} << number();
    } else {
        value = number();
    }
    if (!text.empty()) value += sign() * number();  // "2^25−4"
    return first * value;
}

// Ties a line of the docs to an encoding and to a form that should select it. As the Form cell is
// matched by its start, a longer name must stand before its own prefix: with Thumb BL ahead of
// BLX, the BLX line would take the BL entry.
struct DocRow {
    const char* set;
    const char* form;  // the start of the Form cell
    Encoding encoding;
    BranchForm example;
};

// The defaults give an unconditional branch in its shortest encoding. Thumb B has four rows, so
// its entries name a width, and the conditional ones pass condition 0.
BranchForm Form(Isa isa, BranchOp op, ThumbWidth width = ThumbWidth::Shortest,
                std::uint8_t condition = kConditionAlways) {
    BranchForm f;
    f.isa = isa;
    f.op = op;
    f.width = width;
    f.condition = condition;
    return f;
}

// clang-format off
const DocRow kDocRows[] = {
    {"A32",     "B<c>, BL<c>", Encoding::ArmB,        Form(Isa::Arm, BranchOp::B)},
    {"A32",     "BLX",         Encoding::ArmBlx,      Form(Isa::Arm, BranchOp::BLX)},
    {"Thumb",   "B<c>.N (T1)", Encoding::ThumbBCondN, Form(Isa::Thumb, BranchOp::B, ThumbWidth::Narrow, 0)},
    {"Thumb",   "B.N (T2)",    Encoding::ThumbBN,     Form(Isa::Thumb, BranchOp::B, ThumbWidth::Narrow)},
    {"Thumb",   "B<c>.W (T3)", Encoding::ThumbBCondW, Form(Isa::Thumb, BranchOp::B, ThumbWidth::Wide, 0)},
    {"Thumb",   "B.W (T4)",    Encoding::ThumbBW,     Form(Isa::Thumb, BranchOp::B, ThumbWidth::Wide)},
    {"Thumb",   "BLX",         Encoding::ThumbBlx,    Form(Isa::Thumb, BranchOp::BLX)},
    {"Thumb",   "BL",          Encoding::ThumbBl,     Form(Isa::Thumb, BranchOp::BL)},
    {"Thumb",   "CBZ/CBNZ",    Encoding::ThumbCbz,    Form(Isa::Thumb, BranchOp::CBZ)},
    {"AArch64", "B, BL",       Encoding::A64B,        Form(Isa::A64, BranchOp::B)},
    {"AArch64", "B.<cond>",    Encoding::A64BCond,    Form(Isa::A64, BranchOp::BCond, ThumbWidth::Shortest, 0)},
    {"AArch64", "CBZ/CBNZ",    Encoding::A64Cbz,      Form(Isa::A64, BranchOp::CBZ)},
    {"AArch64", "TBZ/TBNZ",    Encoding::A64Tbz,      Form(Isa::A64, BranchOp::TBZ)},
};
// clang-format on

// The cores on which a form takes a row other than its newest
// ("armv4t/armv5"), and that row.
struct OlderRow {
    std::string cores;
    // Null when each core that has the form uses the newest row.
    const BranchEncoding* row = nullptr;
};

// Rows are told apart by address, so newest must refer to the table's own entry, not a copy. A
// core without the form is passed over. Only the last differing row is kept, so the result
// describes a single older reach.
OlderRow OlderRowOf(const BranchForm& form, const BranchEncoding& newest) {
    OlderRow older;
    for (Arch arch : kArchs) {
        const BranchEncoding* row = EncodingFor(arch, form);
        if (row == nullptr || row == &newest) continue;
        older.cores.append(older.cores.empty() ? "" : "/").append(ArchName(arch));
        older.row = row;
    }
    return older;
}

TEST(ReachTable, OfTheUserDocsMatchesTheRows) {
    const std::string& path = test::ReachTablePath();
    if (path.empty()) GTEST_SKIP() << "no --reach-table FILE given";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    // Skips to the table by its exact header; a reworded header ends in the failure below rather
    // than in a test that compares nothing.
    while (std::getline(in, line) && !line.starts_with("| Set | Form | Reach from PC (bytes) |")) {
    }
    ASSERT_FALSE(in.eof()) << "no reach table in " << path;
    std::getline(in, line);  // |---|
    std::vector<bool> covered(std::size(kDocRows));
    int rows = 0;
    while (std::getline(in, line) && line.starts_with("|")) {
        ++rows;
        const std::vector<std::string> cells = Cells(line);
        ASSERT_GE(cells.size(), 4u) << line;
        const DocRow* doc = nullptr;
        for (std::size_t i = 0; i < std::size(kDocRows) && doc == nullptr; ++i) {
            // Each entry can be used once, so a line repeated in the docs cannot quietly match the
            // same entry again.
            if (cells[0] == kDocRows[i].set && cells[1].starts_with(kDocRows[i].form) &&
                !covered[i]) {
                doc = &kDocRows[i];
                covered[i] = true;
            }
        }
        ASSERT_NE(doc, nullptr) << "a row the encodings do not know: " << line;
        const BranchEncoding& row = EncodingRow(doc->encoding);
        // Guards the entry itself: its example form must lead to the encoding it names, or the
        // comparisons below would be against the wrong row.
        ASSERT_EQ(EncodingFor(Arch::V8, doc->example), &row) << line;

        // "−2^24 … 2^24−2 (armv4t/armv5: ±2^22)"
        std::string reach = cells[2];
        std::string older;
        if (const std::size_t paren = reach.find(" ("); paren != std::string::npos) {
            // The 3 is the space and both parentheses. The note must be copied before the next
            // line cuts it off the cell.
            older = reach.substr(paren + 2, reach.size() - paren - 3);
            reach.resize(paren);
        }
        const std::size_t dots = reach.find(" \xE2\x80\xA6 ");
        ASSERT_NE(dots, std::string::npos) << line;
        EXPECT_EQ(Distance(reach.substr(0, dots)), row.reach.min) << line;
        // The separator is five bytes long: a space, three bytes of UTF-8 for the ellipsis and a
        // space.
        EXPECT_EQ(Distance(reach.substr(dots + 5)), row.reach.max) << line;
        EXPECT_EQ(std::stoul(cells[3]), row.reach.multiple) << line;

        const OlderRow old = OlderRowOf(doc->example, row);
        // With one row for all cores, the docs must not carry a note about older ones.
        if (old.row == nullptr) {
            EXPECT_EQ(older, "") << line;
            continue;
        }
        const std::size_t colon = older.find(": \xC2\xB1");
        ASSERT_NE(colon, std::string::npos) << "the older cores' reach is missing: " << line;
        EXPECT_EQ(older.substr(0, colon), old.cores) << line;
        // Four bytes are skipped: the colon, the space and two for the plus-minus sign. The docs
        // give one magnitude for both ends, and its negative must be the older row's minimum: 2^22
        // stands for -4194304. The maximum is not compared.
        EXPECT_EQ(-Distance(older.substr(colon + 4)), old.row->reach.min) << line;
    }
    // No entry is used twice, so equal counts mean that the docs leave no entry out.
    EXPECT_EQ(rows, static_cast<int>(std::size(kDocRows)));
}

}  // namespace
}  // namespace brantix
