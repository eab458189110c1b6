/*
 * Encodes and decodes ARM, Thumb and A64 branch instructions from one table of bit layouts. At
 * compile time the rows of kTable get their reach from their offset fields and become kRows, from
 * which the opcode filters, the per-op summaries and an index from form and core to row are built.
 * Encoding goes from a form through that index to a row, and EncodeRow then fills the row's
 * fields. Decoding walks the rows of one set in order, takes the first that fits and undoes the
 * same field moves. Row order therefore carries meaning twice: decoding takes the first matching
 * row, while the index keeps the last fitting one. The tables are constants, so the functions
 * share no mutable state and need no order of calls.
 */
#include "branch_encodings.h"

#include "bits.h"

namespace brantix {

namespace {

constexpr std::uint8_t N = kNoField;
constexpr Isa kArm = Isa::Arm;
constexpr Isa kThumb = Isa::Thumb;
constexpr Isa kA64 = Isa::A64;
// Marks rows whose width plays no part in the choice. No Thumb B row may carry it: RowFits
// compares widths exactly for those, and a search for Shortest is split into Wide and Narrow
// before it gets there.
constexpr ThumbWidth kAny = ThumbWidth::Shortest;
constexpr ThumbWidth kNarrow = ThumbWidth::Narrow;
constexpr ThumbWidth kWide = ThumbWidth::Wide;
using Op = BranchOp;

// Layouts high bit first: I offset, c condition, r register, o the op bit,
// s sf, b bit number, S sign, J J1/J2, H the halfword bit, . not ours.
// Thumb as hw1 hw2. Each row names its fields (BranchEncoding says what
// each holds); N is a field the encoding does not have.
// clang-format off
constexpr std::array<BranchEncoding, 15> kTable = {{
    // BLX:     1111101HIIIIIIIIIIIIIIIIIIIIIIII (before B: cond 15 is not a condition)
    {.id = Encoding::ArmBlx, .isa = kArm, .op = Op::BLX, .opBitSet = Op::BLX, .opBit = N,
     .width = kAny, .since = Arch::V5, .size = 4, .pcOffset = 8, .alignPc = false,
     .scale = 2, .isSigned = true, .jBits = false, .fieldCount = 2,
     .fields = {{
         {.at = 0, .width = 24, .offsetBit = 2},
         {.at = 24, .width = 1, .offsetBit = 1},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xFE000000u, .match = 0xFA000000u},
    // B, BL:   cccc101oIIIIIIIIIIIIIIIIIIIIIIII
    {.id = Encoding::ArmB, .isa = kArm, .op = Op::B, .opBitSet = Op::BL, .opBit = 24,
     .width = kAny, .since = Arch::V4T, .size = 4, .pcOffset = 8, .alignPc = false,
     .scale = 2, .isSigned = true, .jBits = false, .fieldCount = 1,
     .fields = {{
         {.at = 0, .width = 24, .offsetBit = 2},
     }},
     .condAt = 28, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0x0E000000u, .match = 0x0A000000u},
    // T1:      1101ccccIIIIIIII ................ (cond 14, 15: UDF, SVC)
    {.id = Encoding::ThumbBCondN, .isa = kThumb, .op = Op::B, .opBitSet = Op::B, .opBit = N,
     .width = kNarrow, .since = Arch::V4T, .size = 2, .pcOffset = 4, .alignPc = false,
     .scale = 1, .isSigned = true, .jBits = false, .fieldCount = 1,
     .fields = {{
         {.at = 16, .width = 8, .offsetBit = 1},
     }},
     .condAt = 24, .condLimit = 13, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF0000000u, .match = 0xD0000000u},
    // T2:      11100IIIIIIIIIII ................
    {.id = Encoding::ThumbBN, .isa = kThumb, .op = Op::B, .opBitSet = Op::B, .opBit = N,
     .width = kNarrow, .since = Arch::V4T, .size = 2, .pcOffset = 4, .alignPc = false,
     .scale = 1, .isSigned = true, .jBits = false, .fieldCount = 1,
     .fields = {{
         {.at = 16, .width = 11, .offsetBit = 1},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF8000000u, .match = 0xE0000000u},
    // CBZ:     1011o0I1IIIIIrrr ................ (forward only)
    {.id = Encoding::ThumbCbz, .isa = kThumb, .op = Op::CBZ, .opBitSet = Op::CBNZ, .opBit = 27,
     .width = kAny, .since = Arch::V7, .size = 2, .pcOffset = 4, .alignPc = false,
     .scale = 1, .isSigned = false, .jBits = false, .fieldCount = 2,
     .fields = {{
         {.at = 19, .width = 5, .offsetBit = 1},
         {.at = 25, .width = 1, .offsetBit = 6},
     }},
     .condAt = N, .condLimit = 14, .regAt = 16, .sfAt = N, .bitAt = N,
     .mask = 0xF5000000u, .match = 0xB1000000u},
    // T3:      11110SccccIIIIII 10J0JIIIIIIIIIII (S:J2:J1, no mapping)
    {.id = Encoding::ThumbBCondW, .isa = kThumb, .op = Op::B, .opBitSet = Op::B, .opBit = N,
     .width = kWide, .since = Arch::V7, .size = 4, .pcOffset = 4, .alignPc = false,
     .scale = 1, .isSigned = true, .jBits = false, .fieldCount = 5,
     .fields = {{
         {.at = 0, .width = 11, .offsetBit = 1},
         {.at = 16, .width = 6, .offsetBit = 12},
         {.at = 13, .width = 1, .offsetBit = 18},
         {.at = 11, .width = 1, .offsetBit = 19},
         {.at = 26, .width = 1, .offsetBit = 20},
     }},
     .condAt = 22, .condLimit = 13, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF800D000u, .match = 0xF0008000u},
    // T4:      11110SIIIIIIIIII 10J1JIIIIIIIIIII
    {.id = Encoding::ThumbBW, .isa = kThumb, .op = Op::B, .opBitSet = Op::B, .opBit = N,
     .width = kWide, .since = Arch::V7, .size = 4, .pcOffset = 4, .alignPc = false,
     .scale = 1, .isSigned = true, .jBits = true, .fieldCount = 5,
     .fields = {{
         {.at = 0, .width = 11, .offsetBit = 1},
         {.at = 16, .width = 10, .offsetBit = 12},
         {.at = 11, .width = 1, .offsetBit = 22},
         {.at = 13, .width = 1, .offsetBit = 23},
         {.at = 26, .width = 1, .offsetBit = 24},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF800D000u, .match = 0xF0009000u},
    // BL pair: 11110SIIIIIIIIII 11111IIIIIIIIIII (before BL: the same bits, less reach)
    {.id = Encoding::ThumbBlPair, .isa = kThumb, .op = Op::BL, .opBitSet = Op::BL, .opBit = N,
     .width = kAny, .since = Arch::V4T, .size = 4, .pcOffset = 4, .alignPc = false,
     .scale = 1, .isSigned = true, .jBits = false, .fieldCount = 3,
     .fields = {{
         {.at = 0, .width = 11, .offsetBit = 1},
         {.at = 16, .width = 10, .offsetBit = 12},
         {.at = 26, .width = 1, .offsetBit = 22},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF800F800u, .match = 0xF000F800u},
    // BL:      11110SIIIIIIIIII 11J1JIIIIIIIIIII
    {.id = Encoding::ThumbBl, .isa = kThumb, .op = Op::BL, .opBitSet = Op::BL, .opBit = N,
     .width = kAny, .since = Arch::V7, .size = 4, .pcOffset = 4, .alignPc = false,
     .scale = 1, .isSigned = true, .jBits = true, .fieldCount = 5,
     .fields = {{
         {.at = 0, .width = 11, .offsetBit = 1},
         {.at = 16, .width = 10, .offsetBit = 12},
         {.at = 11, .width = 1, .offsetBit = 22},
         {.at = 13, .width = 1, .offsetBit = 23},
         {.at = 26, .width = 1, .offsetBit = 24},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF800D000u, .match = 0xF000D000u},
    // BLX pair:11110SIIIIIIIIII 11101IIIIIIIIII0
    {.id = Encoding::ThumbBlxPair, .isa = kThumb, .op = Op::BLX, .opBitSet = Op::BLX, .opBit = N,
     .width = kAny, .since = Arch::V5, .size = 4, .pcOffset = 4, .alignPc = true,
     .scale = 2, .isSigned = true, .jBits = false, .fieldCount = 3,
     .fields = {{
         {.at = 1, .width = 10, .offsetBit = 2},
         {.at = 16, .width = 10, .offsetBit = 12},
         {.at = 26, .width = 1, .offsetBit = 22},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF800F801u, .match = 0xF000E800u},
    // BLX:     11110SIIIIIIIIII 11J0JIIIIIIIIII0
    {.id = Encoding::ThumbBlx, .isa = kThumb, .op = Op::BLX, .opBitSet = Op::BLX, .opBit = N,
     .width = kAny, .since = Arch::V7, .size = 4, .pcOffset = 4, .alignPc = true,
     .scale = 2, .isSigned = true, .jBits = true, .fieldCount = 5,
     .fields = {{
         {.at = 1, .width = 10, .offsetBit = 2},
         {.at = 16, .width = 10, .offsetBit = 12},
         {.at = 11, .width = 1, .offsetBit = 22},
         {.at = 13, .width = 1, .offsetBit = 23},
         {.at = 26, .width = 1, .offsetBit = 24},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xF800D001u, .match = 0xF000C000u},
    // B, BL:   o00101IIIIIIIIIIIIIIIIIIIIIIIIII
    {.id = Encoding::A64B, .isa = kA64, .op = Op::B, .opBitSet = Op::BL, .opBit = 31,
     .width = kAny, .since = Arch::V8, .size = 4, .pcOffset = 0, .alignPc = false,
     .scale = 2, .isSigned = true, .jBits = false, .fieldCount = 1,
     .fields = {{
         {.at = 0, .width = 26, .offsetBit = 2},
     }},
     .condAt = N, .condLimit = 14, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0x7C000000u, .match = 0x14000000u},
    // B.cond:  01010100IIIIIIIIIIIIIIIIIII0cccc
    {.id = Encoding::A64BCond, .isa = kA64, .op = Op::BCond, .opBitSet = Op::BCond, .opBit = N,
     .width = kAny, .since = Arch::V8, .size = 4, .pcOffset = 0, .alignPc = false,
     .scale = 2, .isSigned = true, .jBits = false, .fieldCount = 1,
     .fields = {{
         {.at = 5, .width = 19, .offsetBit = 2},
     }},
     .condAt = 0, .condLimit = 15, .regAt = N, .sfAt = N, .bitAt = N,
     .mask = 0xFF000010u, .match = 0x54000000u},
    // CBZ:     s011010oIIIIIIIIIIIIIIIIIIIrrrrr
    {.id = Encoding::A64Cbz, .isa = kA64, .op = Op::CBZ, .opBitSet = Op::CBNZ, .opBit = 24,
     .width = kAny, .since = Arch::V8, .size = 4, .pcOffset = 0, .alignPc = false,
     .scale = 2, .isSigned = true, .jBits = false, .fieldCount = 1,
     .fields = {{
         {.at = 5, .width = 19, .offsetBit = 2},
     }},
     .condAt = N, .condLimit = 14, .regAt = 0, .sfAt = 31, .bitAt = N,
     .mask = 0x7E000000u, .match = 0x34000000u},
    // TBZ:     b011011obbbbbIIIIIIIIIIIIIIrrrrr
    {.id = Encoding::A64Tbz, .isa = kA64, .op = Op::TBZ, .opBitSet = Op::TBNZ, .opBit = 24,
     .width = kAny, .since = Arch::V8, .size = 4, .pcOffset = 0, .alignPc = false,
     .scale = 2, .isSigned = true, .jBits = false, .fieldCount = 1,
     .fields = {{
         {.at = 5, .width = 14, .offsetBit = 2},
     }},
     .condAt = N, .condLimit = 14, .regAt = 0, .sfAt = 31, .bitAt = 19,
     .mask = 0x7E000000u, .match = 0x36000000u},
}};
// clang-format on

constexpr bool HasOpBit(const BranchEncoding& row) {
    // Rows without an op bit repeat op in opBitSet, so code that compares a form's op with both
    // needs no special case, but a shift by opBit must be guarded by this test.
    return row.opBit != kNoField;
}

// Offset bits 23 and 22 hold I1 and I2, stored as J1 = NOT(I1 XOR S), J2 =
// NOT(I2 XOR S): both flip exactly when S is clear, both ways.
constexpr std::uint64_t MapJBits(std::uint64_t offsetBits) {
    // Bit 24 is S and is left alone, so applying the function twice gives the input back;
    // EncodeRow and MatchBranch both rely on that. For an offset of +4, S, I1 and I2 are 0, so J1
    // and J2 become 1. For -4 all three are 1 and J1 and J2 stay 1. That is why short BL offsets
    // have the same bits in the pair row and the J1/J2 row.
    return (offsetBits >> 24 & 1u) != 0 ? offsetBits : offsetBits ^ (std::uint64_t{3} << 22);
}

// Both ends are inclusive, so a signed offset is high + 1 bits wide.
struct RowBits {
    unsigned low;   // lowest offset bit
    unsigned high;  // highest offset bit
};

// Starts from an impossible range, low 63 and high 0, so that the first field replaces low. Fields
// may come in any order: Thumb CBZ has offset bits 1-5 and then bit 6, which gives low 1 and high
// 6.
constexpr RowBits BitsOf(const BranchEncoding& row) {
    RowBits bits{63, 0};
    for (std::size_t i = 0; i < row.fieldCount; ++i) {
        const OffsetField& f = row.fields[i];
        if (f.offsetBit < bits.low) bits.low = f.offsetBit;
        if (f.offsetBit + f.width - 1u > bits.high) bits.high = f.offsetBit + f.width - 1u;
    }
    return bits;
}

// Reach from the fields: the top offset bit is the sign, the lowest the
// destination's alignment.
constexpr RowReach ReachFromFields(const BranchEncoding& row) {
    // Only the outer bits count, so this holds as long as a row's fields cover the bits between
    // them without a gap.
    const RowBits bits = BitsOf(row);
    const std::int64_t multiple = std::int64_t{1} << bits.low;
    // With no sign bit the top bit adds reach: Thumb CBZ has high 6 and low 1, so its maximum is
    // (2 << 6) - 2 = 126 and its minimum is 0.
    if (!row.isSigned) return {0, (std::int64_t{2} << bits.high) - multiple, 1u << bits.low};
    const std::int64_t half = std::int64_t{1} << bits.high;
    // Thumb T2 has offset bits 1-11, so half is 2048 and the reach is -2048 to 2046 in steps of 2.
    // The maximum is one step short of half because zero takes a place on the positive side.
    return {-half, half - multiple, 1u << bits.low};
}

// The table that the rest of the code reads: kTable with reach filled in. Pointers and spans
// handed to callers point into this array, which lives as long as the program.
constexpr auto kRows = [] {
    std::array<BranchEncoding, kTable.size()> rows = kTable;
    for (BranchEncoding& row : rows) row.reach = ReachFromFields(row);
    return rows;
}();

// Each set's rows, in order.
constexpr std::span<const BranchEncoding> kArmRows{kRows.data(), 2};
// Starts and counts are kept by hand and follow the order of kTable: 2 + 9 + 4 make its 15 rows. A
// row added to a set changes that set's count here and in its FiltersOf call below, and moves the
// start of the sets after it.
constexpr std::span<const BranchEncoding> kThumbRows{kRows.data() + 2, 9};
constexpr std::span<const BranchEncoding> kA64Rows{kRows.data() + 11, 4};

// Count has to be a template argument because it sizes the returned array. It must equal the
// number of rows in the set, since a smaller one would leave the last rows without a filter.
template <std::size_t Count>
constexpr std::array<OpcodeFilter, Count> FiltersOf(std::span<const BranchEncoding> rows) {
    std::array<OpcodeFilter, Count> filters{};
    for (std::size_t i = 0; i < Count; ++i)
        filters[i] = {rows[i].mask, rows[i].match, rows[i].size};
    return filters;
}
constexpr auto kArmFilters = FiltersOf<2>(kArmRows);
constexpr auto kThumbFilters = FiltersOf<9>(kThumbRows);
constexpr auto kA64Filters = FiltersOf<4>(kA64Rows);

// Checks that each row's position equals the value of its id, so a row put in the wrong place, or
// an enumerator added out of step with the table, stops the build.
constexpr bool RowsInIdOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].id) != i) return false;
    }
    return true;
}
static_assert(RowsInIdOrder(), "EncodingRow finds a row by its id");

// B is the one Thumb op with separate narrow and wide rows, and with separate rows for conditional
// and unconditional use, so it alone needs those two properties in the search.
constexpr bool ThumbB(Isa isa, BranchOp op) {
    return isa == Isa::Thumb && op == BranchOp::B;
}

// Rows for a form whatever the core: op, and for Thumb B width and whether
// it is conditional (T1 and T3 are, T2 and T4 not).
constexpr bool RowFits(const BranchEncoding& row, Isa isa, BranchOp op, ThumbWidth width,
                       bool conditional) {
    // One row can serve two ops, as ArmB does for B and BL, so either name is enough.
    if (row.isa != isa || (row.op != op && row.opBitSet != op)) return false;
    // For other forms width and conditional are ignored. An A32 B thus finds the same row with or
    // without a condition, since that row always has a condition field to fill.
    if (!ThumbB(isa, op)) return true;
    return row.width == width && (row.condAt != kNoField) == conditional;
}

// The last fitting row on the core: within a set, a later row supersedes
// an earlier one of the same form (BL pair, BL). kNoField for none.
constexpr std::uint8_t RowIndexFor(Arch arch, Isa isa, BranchOp op, ThumbWidth width,
                                   bool conditional) {
    // No Thumb B row has the width Shortest, so the search is run again with real widths, wide
    // first. An unconditional B gets T4 on V7, but T2 on V4T, where T4 does not exist. The inner
    // calls never pass Shortest, so the recursion is one level deep.
    if (ThumbB(isa, op) && width == ThumbWidth::Shortest) {
        const std::uint8_t wide = RowIndexFor(arch, isa, op, ThumbWidth::Wide, conditional);
        return wide != kNoField ? wide
                                : RowIndexFor(arch, isa, op, ThumbWidth::Narrow, conditional);
    }
    std::uint8_t found = kNoField;
    // The loop has no early exit on purpose, because the last hit must win. For Thumb BL on V7
    // both row 7 (the pair) and row 8 fit and 8 is kept; on V5 row 8 is not on the core and 7
    // remains.
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (RowOnCore(kRows[i], arch) && RowFits(kRows[i], isa, op, width, conditional))
            found = static_cast<std::uint8_t>(i);
    }
    return found;
}

// Every form's row on every core, looked up rather than searched: encode
// asks for it several times a branch.
constexpr std::size_t kIsas = 3, kOps = 8, kWidths = 3, kArchs = 4;

// Numbers a form like a mixed-radix figure, with isa as the highest digit and arch as the lowest,
// so in-range inputs never share a key. Thumb, B, Wide, unconditional on V7 gives ((((1 * 8 + 0) *
// 3 + 2) * 2 + 0) * 4) + 2 = 210, out of 576 keys. The four counts above must equal the number of
// enumerators in their enums.
constexpr std::size_t FormKey(Arch arch, Isa isa, BranchOp op, ThumbWidth width, bool conditional) {
    return (((static_cast<std::size_t>(isa) * kOps + static_cast<std::size_t>(op)) * kWidths +
             static_cast<std::size_t>(width)) *
                2 +
            (conditional ? 1 : 0)) *
               kArchs +
           static_cast<std::size_t>(arch);
}

// The loops visit all 576 keys, so no entry keeps its initial 0, which would name row 0, ArmBlx.
// Combinations without an encoding, such as TBZ in A32, hold kNoField instead.
constexpr auto kRowIndex = [] {
    std::array<std::uint8_t, kIsas * kOps * kWidths * 2 * kArchs> index{};
    for (std::size_t i = 0; i < kIsas; ++i)
        for (std::size_t o = 0; o < kOps; ++o)
            for (std::size_t w = 0; w < kWidths; ++w)
                for (int c = 0; c < 2; ++c)
                    for (std::size_t a = 0; a < kArchs; ++a) {
                        const auto isa = static_cast<Isa>(i);
                        const auto op = static_cast<BranchOp>(o);
                        const auto width = static_cast<ThumbWidth>(w);
                        const auto arch = static_cast<Arch>(a);
                        index[FormKey(arch, isa, op, width, c == 1)] =
                            RowIndexFor(arch, isa, op, width, c == 1);
                    }
    return index;
}();

// Looks at the rows of the set without regard to the core, so an op counts as present even if only
// the newest core has it.
constexpr OpRows OpRowsFromTable(Isa isa, BranchOp op) {
    OpRows rows;
    for (const BranchEncoding& row : kRows) {
        if (row.isa != isa || (row.op != op && row.opBitSet != op)) continue;
        rows.any = true;
        if (row.condAt == kNoField) continue;
        rows.conditional = true;
        // The limit starts at kConditionAlways and is only ever raised. The 13 of T1 and T3
        // therefore cannot lower it for Thumb B, whose unconditional rows still take the always
        // condition.
        if (row.condLimit > rows.conditionLimit) rows.conditionLimit = row.condLimit;
    }
    return rows;
}

// Indexed by isa * kOps + op, the same formula that OpRowsOf uses to read it; the two must change
// together.
constexpr auto kOpRows = [] {
    std::array<OpRows, kIsas * kOps> rows{};
    for (std::size_t i = 0; i < kIsas; ++i)
        for (std::size_t o = 0; o < kOps; ++o)
            rows[i * kOps + o] = OpRowsFromTable(static_cast<Isa>(i), static_cast<BranchOp>(o));
    return rows;
}();

// The width is passed apart from form.width so that ChooseThumbWidth can ask about Narrow while
// the form still says Shortest.
const BranchEncoding* RowFor(Arch arch, const BranchForm& form, ThumbWidth width) {
    // The range checks come before FormKey because an out-of-range value could land on another
    // form's key: op 8 in A32 would read the entry of op 0 in Thumb, as 0 * 8 + 8 equals 1 * 8 +
    // 0.
    if (static_cast<std::size_t>(arch) >= kArchs || static_cast<std::size_t>(form.isa) >= kIsas ||
        static_cast<std::size_t>(form.op) >= kOps || static_cast<std::size_t>(width) >= kWidths)
        return nullptr;
    // Any condition other than always makes the form conditional, which for Thumb B selects T1 or
    // T3 instead of T2 or T4.
    const std::uint8_t i =
        kRowIndex[FormKey(arch, form.isa, form.op, width, form.condition != kConditionAlways)];
    return i == kNoField ? nullptr : &kRows[i];
}

bool ThumbB(const BranchForm& form) {
    return ThumbB(form.isa, form.op);
}

}  // namespace

std::span<const BranchEncoding> BranchEncodings() {
    return kRows;
}

std::span<const BranchEncoding> BranchEncodings(Isa isa) {
    switch (isa) {
        case Isa::Arm:
            return kArmRows;
        case Isa::Thumb:
            return kThumbRows;
        case Isa::A64:
            return kA64Rows;
    }
    // Reached only for a value that is no enumerator. The empty span makes a loop over the rows do
    // nothing, so MatchBranch then reports no branch.
    return {};
}

// The id is used as an index without a check, so it must be one of the Encoding enumerators. The
// static_assert on row order is what makes the index right.
const BranchEncoding& EncodingRow(Encoding id) {
    return kRows[static_cast<std::size_t>(id)];
}

// Filters stand in the same order as the rows of BranchEncodings(isa). A hit is only a candidate,
// as core and condition are not tested: the Thumb halfword 0xDE00 passes the T1 filter, but
// MatchBranch rejects it because its condition field is 14 and T1 stops at 13.
std::span<const OpcodeFilter> OpcodeFilters(Isa isa) {
    switch (isa) {
        case Isa::Arm:
            return kArmFilters;
        case Isa::Thumb:
            return kThumbFilters;
        case Isa::A64:
            return kA64Filters;
    }
    return {};
}

// Values outside the enums give a default OpRows, whose any is false, the same answer as for an op
// the set does not have.
OpRows OpRowsOf(Isa isa, BranchOp op) {
    if (static_cast<std::size_t>(isa) >= kIsas || static_cast<std::size_t>(op) >= kOps) return {};
    return kOpRows[static_cast<std::size_t>(isa) * kOps + static_cast<std::size_t>(op)];
}

const BranchEncoding* EncodingFor(Arch arch, const BranchForm& form) {
    return RowFor(arch, form, form.width);
}

// Picks a width but does not promise reach. A conditional B on V4T with distance 300 is beyond
// T1's 254, yet Narrow comes back because the core has no wider row, so the caller still has to
// check the distance against the row's reach.
ThumbWidth ChooseThumbWidth(Arch arch, const BranchForm& form, std::int64_t distance) {
    if (!ThumbB(form) || form.width != ThumbWidth::Shortest) return form.width;
    if (const BranchEncoding* narrow = RowFor(arch, form, ThumbWidth::Narrow)) {
        const RowReach reach = ReachOfRow(*narrow);
        // For an unconditional B on V7, a distance of 2046 stays narrow and 2048 goes on to the
        // wide T4. Both ends of the reach are included; alignment is not tested here.
        if (distance >= reach.min && distance <= reach.max) return ThumbWidth::Narrow;
    }
    // Asking for Shortest yields the wide row if the core has one, else the narrow row. The result
    // is null only for an arch outside the enum, as T1 and T2 exist from V4T on.
    const BranchEncoding* widest = RowFor(arch, form, ThumbWidth::Shortest);
    return widest != nullptr ? widest->width : ThumbWidth::Narrow;
}

// Begins with the row's fixed bits and ORs each field in. This works because match is zero
// wherever a row has a field, an op bit, a condition or a register; a new row must keep to that.
std::uint32_t EncodeRow(const BranchEncoding& row, const BranchForm& form, std::int64_t offset) {
    // A negative offset becomes two's complement and each field takes just its own bits. An A64 B
    // with offset -4 puts 0x3FFFFFF in its 26 bits and gives 0x17FFFFFF. Bits beyond the fields
    // are dropped without notice, hence the need for an offset already checked against the reach.
    std::uint64_t offsetBits = static_cast<std::uint64_t>(offset);
    if (row.jBits) offsetBits = MapJBits(offsetBits);
    std::uint32_t instruction = row.match;
    for (std::size_t i = 0; i < row.fieldCount; ++i) {
        const OffsetField& f = row.fields[i];
        // For Thumb CBZ an offset of 126 splits in two: offset bits 1-5, all ones, go to
        // instruction bits 19-23, and offset bit 6 goes to bit 25.
        instruction |= Field(offsetBits, f.offsetBit, f.width) << f.at;
    }
    // HasOpBit must be tested first: in a row without an op bit, opBitSet equals op, so the
    // comparison alone would succeed and shift by kNoField.
    if (HasOpBit(row) && form.op == row.opBitSet) instruction |= 1u << row.opBit;
    // Condition and register are shifted in unmasked, so they must fit their fields: 4 bits for
    // the condition, 3 for a Thumb register and 5 for an A64 one. A larger value would spill into
    // neighbouring bits.
    if (row.condAt != kNoField) instruction |= std::uint32_t{form.condition} << row.condAt;
    if (row.regAt != kNoField) instruction |= std::uint32_t{form.reg} << row.regAt;
    if (row.bitAt != kNoField) {
        // TBZ: b5 (the sf position) and b40 are the bit number; b5 alone names Xn.
        instruction |= static_cast<std::uint32_t>(form.bit >> 5) << row.sfAt;
        // Bit number 37 is stored as 1 in bit 31 and 5 in bits 19-23. The form's xRegister is not
        // consulted in this branch.
        instruction |= static_cast<std::uint32_t>(form.bit & 31u) << row.bitAt;
    } else if (row.sfAt != kNoField && form.xRegister) {
        instruction |= 1u << row.sfAt;
    }
    return instruction;
}

std::uint64_t RowPc(const BranchEncoding& row, std::uint64_t origin) {
    const std::uint64_t pc = AdvanceAddress(origin, row.pcOffset, AddressMask(row.isa));
    // Only the Thumb BLX rows align, as their destination is A32 code on a 4-byte boundary. From
    // origin 0x1002 the PC is 0x1006 and the offset counts from 0x1004.
    return row.alignPc ? pc & ~std::uint64_t{3} : pc;
}

BranchMatch MatchBranch(Isa isa, Arch arch, std::uint64_t origin, std::uint32_t instruction) {
    BranchMatch m;
    // Set before the search so that a scanner can step over instructions that are not branches as
    // well.
    if (isa == Isa::Thumb) m.size = IsThumb32(instruction >> 16) ? 4 : 2;
    for (const BranchEncoding& row : BranchEncodings(isa)) {
        // Testing the core per row lets a later row still match. The word 0xFA000000 is ArmBlx
        // from V5 on; on V4T that row is skipped, ArmB's mask matches too, and its condition limit
        // then turns down condition 15.
        if ((instruction & row.mask) != row.match || !RowOnCore(row, arch)) continue;
        std::uint8_t condition = kConditionAlways;
        if (row.condAt != kNoField) {
            condition = static_cast<std::uint8_t>(Field(instruction, row.condAt, 4));
            // This is the last point at which a row can be rejected, and m.form has not been
            // touched yet, so a rejected row leaves nothing behind for the next one.
            if (condition > row.condLimit) continue;
        }
        BranchForm& f = m.form;
        f.isa = isa;
        f.op = HasOpBit(row) && Field(instruction, row.opBit, 1) != 0 ? row.opBitSet : row.op;
        f.condition = condition;
        // Thumb B gets the width it was found in, so encoding the decoded form on the same core
        // keeps the instruction's size. Other rows give Shortest.
        f.width = row.width;
        if (row.regAt != kNoField)
            f.reg =
                static_cast<std::uint8_t>(Field(instruction, row.regAt, isa == Isa::A64 ? 5 : 3));
        // This covers TBZ and TBNZ too, where the same bit is b5: a test of bit 32 or above
        // decodes as an X register and a lower one as a W register.
        if (row.sfAt != kNoField) f.xRegister = Field(instruction, row.sfAt, 1) != 0;
        if (row.bitAt != kNoField)
            f.bit = static_cast<std::uint8_t>((Field(instruction, row.sfAt, 1) << 5) |
                                              Field(instruction, row.bitAt, 5));
        std::uint64_t offsetBits = 0;
        for (std::size_t i = 0; i < row.fieldCount; ++i) {
            const OffsetField& field = row.fields[i];
            offsetBits |= std::uint64_t{Field(instruction, field.at, field.width)}
                          << field.offsetBit;
        }
        if (row.jBits) offsetBits = MapJBits(offsetBits);
        // The sign sits at the highest offset bit. The T1 halfword 0xD0FE has field 0xFE, so the
        // offset bits are 0x1FC; read as 9 bits that is -4, and with the PC at origin + 4 the
        // branch goes to itself.
        const std::int64_t offset = row.isSigned ? SignExtend(offsetBits, BitsOf(row).high + 1)
                                                 : static_cast<std::int64_t>(offsetBits);
        m.destination = AdvanceAddress(RowPc(row, origin), offset, AddressMask(isa));
        // A set row is what makes the result true as a bool. It points into kRows, so it stays
        // valid after the call.
        m.row = &row;
        return m;
    }
    // Without a match only size has meaning; form and destination keep their defaults.
    return m;
}

}  // namespace brantix
