// Every form against GNU as and ld: random origins and destinations over the
// whole reach, one assembly and link per form, compared byte for byte; each
// decode against the destination objdump prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "branch_forms.h"
#include "branch_offset.h"
#include "branch_opcode.h"
#include "hex.h"
#include "../support/missing_oracle.h"
#include "oracle_support.h"
#include "window_rules.h"

namespace brantix {
namespace {

using oracle::BytesOf;
using oracle::Have;
using oracle::Hex;
using oracle::Upper;
using oracle::Words;

namespace fs = std::filesystem;

// The first three cases of a form are fixed, its two ends and distance zero, which leaves 297
// random ones.
constexpr int kCasesPerForm = 300;

struct Tools {
    std::string as, ld, objdump, asFlags;
};

// Arm and Thumb share one toolchain, since the .arm or .thumb directive in the source picks the
// state. The tables are static, so the returned reference stays valid.
const Tools& ToolsFor(Isa isa) {
    static const Tools arm{"arm-none-eabi-as", "arm-none-eabi-ld", "arm-none-eabi-objdump",
                           "-march=armv7-a"};
    static const Tools a64{"aarch64-linux-gnu-as", "aarch64-linux-gnu-ld",
                           "aarch64-linux-gnu-objdump", ""};
    return isa == Isa::A64 ? a64 : arm;
}

// A case is known by its index N in the vector: its branch goes into section .bo<N>, its target
// into .bt<N> under the label t<N>, and the parsed output comes back under the same N.
struct Case {
    BranchForm form;
    std::string assembly;  // the instruction as GNU as spells it, target t<N>
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
};

// What objdump shows for one origin section: bytes in memory order and the
// printed destination.
struct Seen {
    // Upper-case hex pairs without spaces, the form that both BytesOf and ReadHexBytes work with
    // in the test.
    std::string bytes;
    std::uint64_t destination = 0;
};

// objdump prints each instruction as halfwords (Thumb) or a word, as numbers.
std::string MemoryOrder(const std::string& groups) {
    // Each group is a little-endian number printed with its high digits first, so its byte pairs
    // are taken from the back while the groups keep their order: "f008 bb44" gives "08F044BB", and
    // the A64 word "14000001" gives "01000014".
    std::istringstream in(groups);
    std::string group, bytes;
    while (in >> group) {
        for (std::size_t at = group.size(); at >= 2; at -= 2) bytes += group.substr(at - 2, 2);
    }
    return Upper(bytes);
}

// Writes one source and one linker script for the whole batch, runs as, ld and objdump over them
// in a single shell command, then reads the listing back into a map keyed by case index. A case
// that can't be found in the listing has no entry, so the caller must compare sizes before it
// looks one up.
std::map<int, Seen> AssembleAndLink(Isa isa, const std::string& asFlags,
                                    const std::vector<Case>& cases, const fs::path& dir) {
    const Tools& tools = ToolsFor(isa);
    std::ofstream source(dir / "cases.s");
    std::ofstream script(dir / "cases.ld");
    // The .n and .w width suffixes belong to the unified syntax, which the 32-bit assembler
    // doesn't use unless told to.
    if (isa != Isa::A64) source << ".syntax unified\n";
    script << "SECTIONS {\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string n = std::to_string(i);
        const bool thumbOrigin = isa == Isa::Thumb;
        // A section per origin lets the linker script put every branch at its own address; "ax"
        // marks it as allocated code, which objdump -d needs to disassemble it.
        source << ".section .bo" << n << ",\"ax\"\n"
               << (isa == Isa::A64 ? ""
                   : thumbOrigin   ? ".thumb\n"
                                   : ".arm\n");
        // The label lies 2 bytes of CBZ plus the padding after the origin, hence the -2. With
        // origin 0x1000 and distance 0 the destination is 0x1004 and the padding 2 bytes. These
        // branches only go forward from origin + 4, so the padding can't go negative.
        if (isa == Isa::Thumb && (c.form.op == BranchOp::CBZ || c.form.op == BranchOp::CBNZ)) {
            // No relocation for CBZ: its label in the same section.
            source << c.assembly << "1f\n.space " << (c.destination - c.origin - 2) << "\n1: nop\n";
        } else {
            // The target sits in another section, so as leaves a relocation and ld works out the
            // offset from the two addresses in the script.
            source << c.assembly << "t" << n << "\n";
            // The target's state as the branch expects, so ld needs no veneer.
            const bool thumbTarget =
                isa == Isa::Thumb ? c.form.op != BranchOp::BLX : c.form.op == BranchOp::BLX;
            source << ".section .bt" << n << ",\"ax\"\n";
            // .thumb_func marks the label after it as Thumb code, and ld reads that mark when it
            // resolves the branch. It has to stand before the label.
            if (isa != Isa::A64) source << (thumbTarget ? ".thumb\n.thumb_func\n" : ".arm\n");
            source << ".global t" << n << "\nt" << n << ": nop\n";
            script << ".bt" << n << " 0x" << Hex(c.destination) << " : { *(.bt" << n << ") }\n";
        }
        script << ".bo" << n << " 0x" << Hex(c.origin) << " : { *(.bo" << n << ") }\n";
    }
    script << "}\n";
    // Closing flushes both files; the tools started below would otherwise read them incomplete.
    source.close();
    script.close();

    const std::string d = dir.string();
    // The && chain stops at the first tool that fails, with its messages in as.err or ld.err.
    // Random sections may overlap, and an A64 branch of distance 0 shares its address with its
    // target, so ld must not check for overlaps. "-e 0" gives an entry address, as no start symbol
    // is defined.
    const std::string run = tools.as + " " + asFlags + " -o " + d + "/cases.o " + d +
                            "/cases.s 2>" + d + "/as.err && " + tools.ld +
                            " --no-check-sections -e 0 -T " + d + "/cases.ld -o " + d +
                            "/cases.elf " + d + "/cases.o 2>" + d + "/ld.err && " + tools.objdump +
                            " -d " + d + "/cases.elf >" + d + "/cases.dis";
    // ASSERT can't be used in a function that returns a value. After a failure the parsing still
    // runs, and the caller's size check ends the test.
    EXPECT_EQ(std::system(run.c_str()), 0) << run;

    std::map<int, Seen> seen;
    std::ifstream dis(dir / "cases.dis");
    std::string line;
    // -1 means that the lines being read don't belong to an origin section.
    int current = -1;
    while (std::getline(dis, line)) {
        const std::string header = "Disassembly of section .bo";
        if (line.starts_with(header)) {
            // stoi stops at the colon that ends the header, so ".bo12:" gives 12.
            current = std::stoi(line.substr(header.size()));
            continue;
        }
        if (line.starts_with("Disassembly of section")) current = -1;
        // Only the first instruction of a section is the branch; for CBZ and CBNZ, padding and a
        // nop follow it in the same section.
        if (current < 0 || seen.contains(current)) continue;
        // "  addr:\tf008 bb44 \tb.w\t8062cec <t0>"
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // The tab-separated fields are address, bytes, mnemonic and operands. Blank lines, labels
        // and instructions without operands have fewer than four.
        if (fields.size() < 4) continue;
        const std::string operands = fields[3];
        // The destination is the last operand before the symbol: "x9, #40, 8062cec <t0>" is cut at
        // " <" and after the last space or comma before it, leaving "8062cec". With no separator,
        // as for a plain B, it starts at 0.
        const std::size_t angle = operands.find(" <");
        const std::size_t start =
            operands.find_last_of(" ,", angle == std::string::npos ? std::string::npos : angle - 1);
        const std::string target =
            operands.substr(start == std::string::npos ? 0 : start + 1,
                            (angle == std::string::npos ? operands.size() : angle) -
                                (start == std::string::npos ? 0 : start + 1));
        seen[current] = {MemoryOrder(fields[1]), std::stoull(target, nullptr, 16)};
    }
    return seen;
}

// The operands go to the parser and the assembly text to GNU as, so both must describe the same
// instruction.
struct FormRow {
    Isa isa;
    std::string mnemonic;  // for ParseBranchForm
    std::string operands;  // "r3", "x5 #40"
    std::string assembly;  // as GNU as spells it, up to the target
    // When set, the assembly text must end just where the condition name goes, and the condition
    // is drawn anew for each case.
    bool randomCondition = false;
    // An older core, assembled for it (ld then holds the branch to that
    // core's reach); empty for the instruction set's default.
    std::string march = "";
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of FormRow.
void PrintTo(const FormRow& row, std::ostream* out) {
    *out << IsaName(row.isa) << " " << row.mnemonic << " " << row.operands;
    if (!row.march.empty()) *out << " -march=" << row.march;
}

// clang-format off
const std::vector<FormRow> kForms = {
    {Isa::Arm,   "b",     "",       "b ",        false},
    {Isa::Arm,   "b",     "",       "b",         true},
    {Isa::Arm,   "bl",    "",       "bl ",       false},
    {Isa::Arm,   "bl",    "",       "bl",        true},
    {Isa::Arm,   "blx",   "",       "blx ",      false},
    {Isa::Thumb, "b.n",   "",       "b.n ",      false},
    {Isa::Thumb, "b.n",   "",       "b",         true},
    {Isa::Thumb, "b.w",   "",       "b.w ",      false},
    {Isa::Thumb, "b.w",   "",       "b",         true},
    {Isa::Thumb, "bl",    "",       "bl ",       false},
    {Isa::Thumb, "blx",   "",       "blx ",      false},
    {Isa::Thumb, "cbz",   "r3",     "cbz r3, ",  false},
    {Isa::Thumb, "cbnz",  "r7",     "cbnz r7, ", false},
    {Isa::A64,   "b",     "",       "b ",        false},
    {Isa::A64,   "bl",    "",       "bl ",       false},
    {Isa::A64,   "b.eq",  "",       "b.",        true},
    {Isa::A64,   "cbz",   "w3",     "cbz w3, ",  false},
    {Isa::A64,   "cbnz",  "x30",    "cbnz x30, ", false},
    {Isa::A64,   "tbz",   "w5 #3",  "tbz w5, #3, ", false},
    {Isa::A64,   "tbnz",  "x9 #40", "tbnz x9, #40, ", false},
    {Isa::A64,   "cbz",   "xzr",    "cbz xzr, ", false},
    // ARMv4T: no BLX, and a Thumb BL of two halves, +-4 MiB.
    {Isa::Arm,   "bl",    "",       "bl",        true,  "armv4t"},
    {Isa::Thumb, "b.n",   "",       "b.n ",      false, "armv4t"},
    {Isa::Thumb, "bl",    "",       "bl ",       false, "armv4t"},
    // ARMv5TE: Thumb BLX, the Thumb calls still +-4 MiB. (An A32 BLX
    // linked for it goes through a veneer: ld is no oracle for that one.)
    {Isa::Thumb, "bl",    "",       "bl ",       false, "armv5te"},
    {Isa::Thumb, "blx",   "",       "blx ",      false, "armv5te"},
};
// clang-format on

class BinutilsTest : public ::testing::TestWithParam<FormRow> {};

// Draws the cases, has the GNU tools build and print them, then compares three ways: the encoder's
// bytes with ld's, objdump's destination with the one asked for, and the decoder's destination
// with objdump's.
TEST_P(BinutilsTest, EncodesAndDecodesAsGnuAsLdAndObjdump) {
    const FormRow& row = GetParam();
    const Tools& tools = ToolsFor(row.isa);
    if (!Have(tools.as) || !Have(tools.ld) || !Have(tools.objdump))
        BRANTIX_MISSING_ORACLE(tools.as << " or its ld/objdump is not installed");

    const std::vector<std::string_view> operandWords = Words(row.operands);
    const ParsedForm parsed = ParseBranchForm(row.isa, row.mnemonic, operandWords);
    ASSERT_EQ(parsed.error, "");
    // A new march in the table needs its own branch here; otherwise as would get its name while
    // reach and encoding used the default core.
    const Arch arch = row.march == "armv4t"    ? Arch::V4T
                      : row.march == "armv5te" ? Arch::V5
                                               : DefaultArch(row.isa);
    const std::string asFlags = row.march.empty() ? tools.asFlags : "-march=" + row.march;

    // The seed depends only on the row, and the numbers are reduced with % rather than a library
    // distribution, so a row gives the same cases on every run. Rows alike in all three parts,
    // such as the plain Thumb b.n and b.w, share one sequence.
    std::mt19937_64 random(0xB7A11C5u + static_cast<unsigned>(row.mnemonic.size()) * 131u +
                           static_cast<unsigned>(row.isa) * 7u + (row.randomCondition ? 3u : 0u));
    std::vector<Case> cases;
    for (int i = 0; i < kCasesPerForm; ++i) {
        Case c;
        c.form = parsed.form;
        std::string assembly = row.assembly;
        if (row.randomCondition) {
            static constexpr const char* kNames[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                                     "vc", "hi", "ls", "ge", "lt", "gt", "le"};
            // The index into kNames is also the condition's code in the instruction, eq = 0 to le
            // = 13, so the names must keep this order.
            const unsigned cond = static_cast<unsigned>(random() % 14);
            c.form.condition = static_cast<std::uint8_t>(cond);
            // The Thumb suffix fixes the width, which as would otherwise choose itself: "b" + "eq"
            // + ".n " for the narrow form. A64 rows already end in "b.".
            const std::string suffix =
                row.isa == Isa::Thumb ? (row.mnemonic == "b.n" ? ".n " : ".w ") : " ";
            assembly += std::string(kNames[cond]) + suffix;
        }
        c.assembly = assembly;
        // Asked once the condition is set, because a conditional Thumb branch reaches less far
        // than an unconditional one.
        const BranchReach reach = ReachOf(arch, c.form);
        ASSERT_TRUE(reach.available);
        // ld puts a veneer at the very ends of a 32-bit Thumb branch (B.W
        // and BL forward, BLX backward): one step in here, the ends in the
        // tables.
        const std::int64_t inset = row.isa == Isa::Thumb && reach.max > 4096 ? reach.multiple : 0;
        // Counts the distances the form can encode, both ends included: -256 to 254 in steps of 2
        // is 510 / 2 + 1 = 256.
        const std::uint64_t span =
            static_cast<std::uint64_t>(reach.max - reach.min) / reach.multiple + 1;
        // The ends and zero first, then uniform over the reach.
        std::int64_t distance = 0;
        if (i == 0)
            distance = reach.min + inset;
        else if (i == 1)
            distance = reach.max - inset;
        else if (i == 2)
            distance = 0;
        else
            distance = reach.min + static_cast<std::int64_t>(random() % span) * reach.multiple;
        const bool a64 = row.isa == Isa::A64;
        // 256 MiB is kept free at both ends of the address range, more than the longest branch
        // reaches (128 MiB), so no destination wraps around.
        const std::uint64_t room = std::uint64_t{1} << 28;
        const std::uint64_t top = a64 ? (std::uint64_t{1} << 47) : 0xFFFFFFFFu;
        std::uint64_t origin = room + random() % (top - 2 * room);
        // A32 and A64 code is word-aligned; Thumb origins may also fall at 2 mod 4.
        origin &= a64 || row.isa == Isa::Arm ? ~std::uint64_t{3} : ~std::uint64_t{1};
        // Distances count from the PC the instruction sees: its own address in A64, 4 bytes on in
        // Thumb, 8 in A32.
        std::uint64_t pc = origin + (a64 ? 0 : row.isa == Isa::Thumb ? 4 : 8);
        // Thumb BLX lands in word-aligned A32 code and counts from the PC rounded down: origin
        // 0x1002 gives 0x1006, then 0x1004.
        if (c.form.op == BranchOp::BLX && row.isa == Isa::Thumb) pc &= ~std::uint64_t{3};
        c.origin = origin;
        // A negative distance becomes a huge unsigned number, and the modulo 2^64 addition then
        // moves backward as intended.
        c.destination = pc + static_cast<std::uint64_t>(distance);
        cases.push_back(c);
    }

    // Each row needs its own directory, or tests running in parallel would overwrite each other's
    // files. A64 cbz w3 and cbz xzr differ here only in the length of their operands, 2 against 3.
    const fs::path dir =
        fs::temp_directory_path() /
        ("brantix-binutils-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(static_cast<int>(row.isa)) + row.mnemonic +
         (row.randomCondition ? "c" : "") + std::to_string(row.operands.size()) + row.march);
    fs::create_directories(dir);
    const std::map<int, Seen> seen = AssembleAndLink(row.isa, asFlags, cases, dir);
    // Guards the at() lookups below. A failed ASSERT returns before the cleanup, so the source,
    // script and tool messages stay in the directory.
    ASSERT_EQ(seen.size(), cases.size()) << "objdump output in " << dir;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Seen& s = seen.at(static_cast<int>(i));
        const EncodedBranch e = EncodeBranch(arch, c.form, c.origin, c.destination);
        const std::string where = FormMnemonic(c.form) + " " + FormOperands(c.form) + " from " +
                                  Hex(c.origin) + " to " + Hex(c.destination);
        ASSERT_EQ(e.error, "") << where;
        EXPECT_EQ(BytesOf(e), s.bytes) << where;
        // Checks the setup rather than the core: a mismatch means that the linked branch doesn't
        // go where the case wanted.
        EXPECT_EQ(s.destination, c.destination) << where << ": objdump disagrees with the case";

        // The decoder gets objdump's bytes, not the encoder's, so a wrong encoding can't hide or
        // cause a decoding error.
        const std::vector<std::uint8_t> bytes = *ReadHexBytes(s.bytes);
        const DecodedBranch d = DecodeBranch(row.isa, arch, c.origin, bytes);
        ASSERT_EQ(d.error, "") << where;
        EXPECT_EQ(d.destination, s.destination) << where;

        // The window's rules agree wherever the window can name the branch.
        if (row.isa == Isa::Arm) {
            const std::string o = Hex(c.origin), t = Hex(c.destination);
            // The offset text is passed on to the opcode builder, so the one comparison below
            // covers both steps.
            const std::string offset = BranchOffsetText(Upper(o), Upper(t));
            EXPECT_EQ(BuildOpcodeText(offset, ArmMnemonicIndex(c.form), Upper(o), Upper(t)),
                      s.bytes)
                << where;
        }
    }
    // Reached after failed EXPECTs too; only an ASSERT keeps the files.
    fs::remove_all(dir);
}

// GoogleTest needs names that are unique in the suite, so the operands and march are part of them:
// they alone tell some rows apart.
std::string FormName(const ::testing::TestParamInfo<FormRow>& info) {
    const FormRow& row = info.param;
    return oracle::TestName(
        {IsaName(row.isa), row.mnemonic, row.operands, row.randomCondition ? "cond" : "", row.march});
}

INSTANTIATE_TEST_SUITE_P(EveryForm, BinutilsTest, ::testing::ValuesIn(kForms), FormName);

}  // namespace
}  // namespace brantix
