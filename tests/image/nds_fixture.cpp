/*
 * Assembles small ARM programs with GNU as, strips them to flat bytes and puts them together as a
 * DS ROM, both in memory and on disk. The parts are collected in a layout first, since WriteNds
 * needs all of them to place them. One error string runs through every step, and the build stops
 * at the first step that fills it.
 */
#include "nds_fixture.h"

#include <fstream>

#include "elf_fixture.h"

namespace brantix::image::fixtures {
namespace {

// The .org lines fix the places the layout relies on. The parameter block starts at 0x100, which
// puts the compressed code's end at 0x114 and the two magic words at 0x11C. The zeros run from
// 0x4800 to 0x5000, where tail9 begins.
constexpr const char* kArm9Source = R"(
    .syntax unified
    .arm
start:
    b main9
    .org 0x100
params:
    .word 0, 0, 0, 0, 0
    .word 0                   @ the compressed code's end
    .word 0x04027531
    .word 0xDEC00621, 0x2106C0DE
    .org 0x800
main9:
    push {r4, lr}
    bl sub9
    blx thumb9
    pop {r4, pc}
sub9:
    bx lr
    .thumb
    .thumb_func
thumb9:
    push {lr}
    bl thumb_leaf
    pop {pc}
    .thumb_func
thumb_leaf:
    bx lr
    .arm
    .org 0x4800
    .space 0x800
tail9:
    bl main9
    bl tail_leaf
    beq tail9
    blx thumb9
    b sub9
tail_leaf:
    bx lr
    .org 0x5100
)";

// Three instructions make 12 bytes, and 0xF4 more bring the part to 0x100.
constexpr const char* kArm7Source = R"(
    .syntax unified
    .arm
    bl leaf7
    b .
leaf7:
    bx lr
    .space 0xF4
)";

// The space grows with the number, so each overlay has its own size: five instructions and the
// 0x40 at the end make 0x54, which gives 0x74 for overlay 0, 0x94 for 1 and 0x254 for 5. The mov
// also makes their code differ.
std::string OverlaySource(int which) {
    return std::string(R"(
    .syntax unified
    .arm
    bl 1f
    b 1f
    .space )") +
           std::to_string(which == 5 ? 0x200 : 0x20 * (which + 1)) + R"(
1:  bx lr
    mov r0, #)" +
           std::to_string(which) + "\n    bl 1b\n    .space 0x40\n";
}

}  // namespace

// On success error is left as it was, so it must be empty on entry for a caller that tests it
// afterwards.
std::vector<std::uint8_t> AssembleFlat(const std::string& dir, const std::string& name,
                                       const std::string& source, const std::string& march,
                                       std::string& error) {
    const std::string base = dir + "/" + name;
    {
        std::ofstream s(base + ".s");
        s << source;
    }
    const std::string build = "arm-none-eabi-as -march=" + march + " -o " + base + ".o " + base +
                              ".s 2>&1 && arm-none-eabi-objcopy -O binary -j .text " + base +
                              ".o " + base + ".bin 2>&1";
    if (const CommandOutput made = RunCommand(build); !made.ok) {
        error = "as/objcopy failed: " + made.text;
        return {};
    }
    std::vector<std::uint8_t> bytes = ReadFileBytes(base + ".bin");
    if (bytes.empty()) error = "cannot read " + base + ".bin";
    return bytes;
}

NdsFixture BuildNdsRom(const std::string& dir, const std::string& name, bool compress_arm9) {
    NdsFixture f;
    f.layout.arm9 = AssembleFlat(dir, name + "_arm9", kArm9Source, "armv5te", f.error);
    if (!f.error.empty()) return f;
    f.layout.arm7 = AssembleFlat(dir, name + "_arm7", kArm7Source, "armv4t", f.error);
    if (!f.error.empty()) return f;
    f.layout.compress_arm9 = compress_arm9;
    f.layout.arm9_head = 0x4800;
    f.layout.arm9_params = 0x100;
    // The gap in the numbers makes an overlay's id differ from its place in the table: 5 is the
    // third entry.
    for (const int id : {0, 1, 5}) {
        NdsOverlay o;
        o.id = static_cast<std::uint32_t>(id);
        o.ram = 0x02100000;
        o.bytes = AssembleFlat(dir, name + "_ov" + std::to_string(id), OverlaySource(id), "armv5te",
                               f.error);
        if (!f.error.empty()) return f;
        // Only overlay 5 is compressed, and only from 0x100 on; the bytes before that stay plain
        // in the ROM.
        o.compress = id == 5;
        o.head = 0x100;
        o.bss = id == 5 ? 0x40 : 0;
        f.layout.overlays.push_back(std::move(o));
    }
    f.rom = WriteNds(f.layout);
    if (!f.rom.error.empty()) {
        f.error = f.rom.error;
        return f;
    }
    f.path = dir + "/" + name + ".nds";
    // Binary mode keeps the bytes as they are on hosts that would translate line ends.
    std::ofstream out(f.path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.rom.bytes.data()),
              static_cast<std::streamsize>(f.rom.bytes.size()));
    if (!out) f.error = "cannot write " + f.path;
    return f;
}

}  // namespace brantix::image::fixtures
