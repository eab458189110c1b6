// The veneers' bytes against GNU as assembling the same instructions, and
// the recogniser on the shapes GNU ld and lld write, assembled the same
// way. Host only: the tools run as programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "veneer_shapes.h"
#include "veneers.h"

namespace brantix::patch {
namespace {

namespace fs = std::filesystem;

// Assembles source, links it at address 0 (so that labels and absolute
// branch targets resolve) and returns .text's bytes; empty on failure.
std::vector<std::uint8_t> Assemble(bool a64, const std::string& march, const std::string& source) {
    static int count = 0;
    const fs::path dir = fs::path(BRANTIX_TEST_WORK_DIR) / "veneer_as";
    fs::create_directories(dir);
    const std::string base = (dir / std::to_string(count++)).string();
    std::ofstream(base + ".s") << source << "\n";
    const std::string as = a64 ? "aarch64-linux-gnu-as" : "arm-none-eabi-as -march=" + march;
    const std::string tools = a64 ? "aarch64-linux-gnu-" : "arm-none-eabi-";
    const std::string command = as + " -o '" + base + ".o' '" + base + ".s' && " + tools +
                                "ld -e 0 -Ttext=0 -o '" + base + ".elf' '" + base + ".o' && " +
                                tools + "objcopy -O binary -j .text '" + base + ".elf' '" + base +
                                ".bin'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(base + ".bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct AsCase {
    VeneerId id;
    std::uint64_t address;  // a place the pad shows at, or not
    std::uint64_t target;
    Isa destination;
    VeneerRegister reg;
    std::string march;
    std::string source;  // at address 0; its bytes from address % 8 on are the veneer's
};

// The same instructions as each row, written as GNU as reads them; the
// literal as .word or .quad, the pad as the filler's mnemonic.
const AsCase kCases[] = {
    {VeneerId::ArmLdrPc, 0x1000, 0x8000000, Isa::Thumb, VeneerRegister::None, "armv5te",
     ".arm\nldr pc, [pc, #-4]\n.word 0x8000001"},
    {VeneerId::ArmV4tLdrPc, 0x1000, 0x8000000, Isa::Arm, VeneerRegister::None, "armv4t",
     ".arm\nldr pc, [pc, #-4]\n.word 0x8000000"},
    {VeneerId::ArmV4tLdrIpBxIp, 0x1000, 0x8000000, Isa::Thumb, VeneerRegister::R12, "armv4t",
     ".arm\nldr ip, [pc, #0]\nbx ip\n.word 0x8000001"},
    {VeneerId::Thumb2LdrPc, 0x1002, 0x8000000, Isa::Arm, VeneerRegister::None, "armv7-a",
     ".syntax unified\n.thumb\n.space 2\nmov r8, r8\nldr.w pc, [pc, #0]\n.word 0x8000000"},
    {VeneerId::ThumbV5BxPcLdrPc, 0x1000, 0x8000000, Isa::Thumb, VeneerRegister::None, "armv5te",
     ".thumb\nbx pc\nmov r8, r8\n.arm\nldr pc, [pc, #-4]\n.word 0x8000001"},
    {VeneerId::ThumbV4tBxPcLdrPc, 0x1002, 0x8000000, Isa::Arm, VeneerRegister::None, "armv4t",
     ".thumb\n.space 2\nmov r8, r8\nbx pc\nmov r8, r8\n.arm\nldr pc, [pc, #-4]\n.word 0x8000000"},
    {VeneerId::ThumbV4tBxPcLdrIp, 0x1000, 0x8000000, Isa::Thumb, VeneerRegister::R12, "armv4t",
     ".thumb\nbx pc\nmov r8, r8\n.arm\nldr ip, [pc, #0]\nbx ip\n.word 0x8000001"},
    // The ARM B counts from its own place: 0x1008 here, 8 where as puts it.
    {VeneerId::ThumbBxPcB, 0x1002, 0x1100, Isa::Arm, VeneerRegister::None, "armv7-a",
     ".thumb\n.space 2\nmov r8, r8\nbx pc\nmov r8, r8\n.arm\nb 0x100"},
    {VeneerId::A64LdrBr, 0x7100001004, 0x7280001234, Isa::A64, VeneerRegister::X16, "",
     ".space 4\nnop\nldr x16, #8\nbr x16\n.quad 0x7280001234"},
    {VeneerId::A64LdrBr, 0x7100001000, 0x7280001234, Isa::A64, VeneerRegister::X17, "",
     "ldr x17, #8\nbr x17\n.quad 0x7280001234"},
    // ADRP counts pages from the veneer's own: linked where it is placed.
    {VeneerId::A64AdrpAddBr, 0x1000, 0x5678, Isa::A64, VeneerRegister::X16, "",
     ".org 0x1000\nadrp x16, t\nadd x16, x16, :lo12:t\nbr x16\n.org 0x5678\nt: nop"},
};

TEST(VeneerBytes, AsGnuAsAssemblesThem) {
    for (const AsCase& c : kCases) {
        const VeneerTemplate& row = TemplateOf(c.id);
        SCOPED_TRACE(std::string(row.name));
        std::vector<std::uint8_t> expected = Assemble(row.isa == Isa::A64, c.march, c.source);
        std::vector<std::uint8_t> built(VeneerSize(row, c.address));
        const std::size_t skip = c.id == VeneerId::A64AdrpAddBr ? 0x1000 : c.address % 8;
        ASSERT_GE(expected.size(), skip + built.size()) << c.source;
        expected = {expected.begin() + static_cast<long>(skip),
                    expected.begin() + static_cast<long>(skip + built.size())};
        BuildVeneer({&row, c.reg, VeneerProblem::None, nullptr}, c.address, c.target,
                    c.destination, built);
        EXPECT_EQ(built, expected);
    }
}

// What linkers write, as the recogniser must follow it.
struct ShapeCase {
    Isa isa;
    bool a64;
    std::string march;
    std::string source;  // at address 0
    std::uint64_t target;
    Isa targetIsa;
};

const ShapeCase kShapes[] = {
    {Isa::Arm, false, "armv7-a", ".arm\nmovw ip, #0x5679\nmovt ip, #0x1234\nbx ip", 0x12345678,
     Isa::Thumb},
    {Isa::Thumb, false, "armv7-a",
     ".syntax unified\n.thumb\nmovw ip, #0x5678\nmovt ip, #0x1234\nbx ip", 0x12345678, Isa::Arm},
    {Isa::Thumb, false, "armv7-a", ".syntax unified\n.thumb\nldr.w pc, [pc, #0]\n.word 0x4000009",
     0x4000008, Isa::Thumb},
    // GNU ld's PIC veneers: an offset from the PC.
    {Isa::Arm, false, "armv7-a", ".arm\nldr ip, [pc, #4]\nadd ip, pc, ip\nbx ip\n.word 0x1000",
     0x100C, Isa::Arm},
    {Isa::Arm, false, "armv7-a", ".arm\nldr ip, [pc]\nadd pc, pc, ip\n.word 0x2000", 0x200C,
     Isa::Arm},
    // v4T Thumb to ARM: BX PC and an ARM B.
    {Isa::Thumb, false, "armv4t", ".thumb\nbx pc\nnop\n.arm\nb 0x100", 0x100, Isa::Arm},
    {Isa::Thumb, false, "armv4t", ".thumb\nbx pc\nb .\n.arm\nldr ip, [pc, #0]\nbx ip\n.word 0x501",
     0x500, Isa::Thumb},
    // lld's position-independent A32 and Thumb thunks: ADD IP with the PC.
    {Isa::Arm, false, "armv7-a", ".arm\nmovw ip, #0x1000\nmovt ip, #0\nadd ip, ip, pc\nbx ip",
     0x1010, Isa::Arm},
    {Isa::Thumb, false, "armv7-a",
     ".syntax unified\n.thumb\nmovw ip, #0x1001\nmovt ip, #0\nadd ip, pc\nbx ip", 0x100C,
     Isa::Thumb},
    {Isa::A64, true, "", "ldr x16, #8\nbr x16\n.quad 0x7100000040", 0x7100000040, Isa::A64},
    {Isa::A64, true, "", "adrp x16, t\nadd x16, x16, #0x10\nbr x16\n.org 0x3000\nt: nop", 0x3010, Isa::A64},
    // GNU ld's long PIC stub: the literal added to the ADR's address.
    {Isa::A64, true, "", "ldr x16, 1f\nadr x17, 1f\nadd x16, x16, x17\nbr x16\n1: .quad 0x100",
     0x110, Isa::A64},
};

TEST(VeneerShapes, LinkersShapesAreFollowedToTheirTarget) {
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.source);
        const std::vector<std::uint8_t> bytes = Assemble(c.a64, c.march, c.source);
        ASSERT_FALSE(bytes.empty());
        const VeneerWindow window{c.isa, c.isa == Isa::A64 ? Arch::V8 : Arch::V7, 0, bytes};
        const VeneerMatch m = MatchVeneer(window, 0);
        ASSERT_TRUE(m.found);
        EXPECT_EQ(m.target, c.target);
        EXPECT_EQ(m.targetIsa, c.targetIsa);
    }
}

// Code that loads a register and jumps elsewhere is no veneer.
const ShapeCase kNotVeneers[] = {
    {Isa::Arm, false, "armv7-a", ".arm\nb 0x100", 0, Isa::Arm},
    {Isa::Arm, false, "armv7-a", ".arm\nldr r3, [pc, #0]\nbx r3\n.word 0x100", 0, Isa::Arm},
    {Isa::Arm, false, "armv7-a", ".arm\nmovt ip, #0x1234\nbx ip", 0, Isa::Arm},
    {Isa::Thumb, false, "armv7-a", ".syntax unified\n.thumb\nnop\nbx pc\nnop\nnop\nb.w 0x100", 0,
     Isa::Thumb},
    {Isa::A64, true, "", "ldr x0, #8\nbr x0\n.quad 0x100", 0, Isa::A64},
    {Isa::A64, true, "", "adrp x16, t\nldr x17, [x16, #16]\nbr x17\n.org 0x3000\nt: nop", 0, Isa::A64},
    // The literal past the end of the bytes.
    {Isa::Arm, false, "armv7-a", ".arm\nldr pc, [pc, #0]", 0, Isa::Arm},
};

TEST(VeneerShapes, OtherCodeIsNotOne) {
    for (const ShapeCase& c : kNotVeneers) {
        SCOPED_TRACE(c.source);
        const std::vector<std::uint8_t> bytes = Assemble(c.a64, c.march, c.source);
        ASSERT_FALSE(bytes.empty());
        const std::size_t at = c.isa == Isa::Thumb ? 2 : 0;  // the BX PC at 2 mod 4
        const VeneerWindow window{c.isa, c.isa == Isa::A64 ? Arch::V8 : Arch::V7, 0, bytes};
        EXPECT_FALSE(MatchVeneer(window, at).found);
    }
}

}  // namespace
}  // namespace brantix::patch
