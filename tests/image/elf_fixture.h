// ELF files made by GNU as and ld, for the tests of every room that reads
// images (image, patch, find): ARM code, Thumb code and data side by side,
// at unusual addresses and file offsets, with the mapping symbols as the
// assembler writes them. Host only: the tools run as programs.
//
//   ElfFixture elf = MixedArmElf(dir, ArmEndian::Little);
//   ASSERT_TRUE(elf.error.empty()) << elf.error;
//   elf.path, elf.bytes, elf.symbols.at("thumb_code") (odd: Thumb), ...
//
// The mixed ARM file holds, in this order of addresses:
//   .text.arm    0xA04010 (segment 0, R-X): arm_code: $a ARM code, then
//                arm_data: $d two words 0x11223344 0x55667788, then
//                arm_after_data: $a ARM code again (mov r0,#1; bx lr).
//   .text.thumb  0xB00F04 (segment 1, R-X): thumb_code (BL thumb_leaf, BLX
//                arm_code, a literal load), thumb_leaf, then thumb_pool: $d
//                the literal 0xCAFEF00D, then thumb_after_pool: $t (nop; bx lr).
//   .rodata      0x10000804 (segment 2, R): rodata_words 1 2 3 4.
//   .data/.bss   0x20000000 (segment 3, RW): data_words, then 64 bytes of bss.
// The AArch64 file: .text at 0x7100000010 (a64_code: $x, BL a64_leaf, B
// a64_after_data; a64_data: $d two words; a64_after_data: $x; a64_leaf),
// .rodata at 0x7100020008, .data and .bss at 0x7100030000.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brantix::image::fixtures {

enum class ElfTool : std::uint8_t { ArmLittle, ArmBig32, ArmBig8, A64 };

struct ElfFixture {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::map<std::string, std::uint64_t> symbols;  // as readelf prints them: Thumb functions odd
    std::string error;                             // empty when made
};

// Assembles source and links it with script into dir/name.elf.
ElfFixture BuildElf(ElfTool tool, const std::string& dir, const std::string& name,
                    const std::string& source, const std::string& script);

// Assembles source with `as` and links it with the `ld` command (its
// options included) into dir/name.elf.
ElfFixture Link(const std::string& as, const std::string& ld, const std::string& dir,
                const std::string& name, const std::string& source);

ElfFixture MixedArmElf(const std::string& dir, ElfTool tool = ElfTool::ArmLittle);
ElfFixture MixedA64Elf(const std::string& dir);
// An ARM program lld links with -Ttext at its image base (0x10000): the
// read-only PT_LOAD lld gives the ELF and program headers lies on the
// same addresses as the code's. _start (0x10000) is `bl f`; f exits with
// 3, g with 7 (run under qemu-arm).
ElfFixture LldTextAtBaseElf(const std::string& dir);

// Reads a whole file; empty when it cannot.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Runs a shell command and returns its standard output; ok false when its
// status is not 0.
struct CommandOutput {
    std::string text;
    bool ok = false;
};
CommandOutput RunCommand(const std::string& command);

// The exit status of the program at `path` under `qemu` (the command and
// its options) with `args` after it, or -1 when it did not exit by itself
// (a signal: an illegal instruction, a bad address). The file is made
// executable first: qemu exits with 1, silently, on one it may not run.
int RunUnderQemu(const std::string& qemu, const std::string& path, const std::string& args = "");

// GNU readelf run as a program, its -lW and -sW tables read back: the
// independent account of an ELF file the image reader is checked against.
struct ReadelfLoad {
    std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0;
    std::string flags;  // "R E", "RW ", ...
};
std::vector<ReadelfLoad> ReadelfLoads(const std::string& path);

struct ReadelfSymbol {
    std::uint64_t value = 0, size = 0;  // as readelf prints them: Thumb functions odd
    std::string type, bind, ndx, name;
};
// From --dyn-syms (dynamic) or --syms.
std::vector<ReadelfSymbol> ReadelfSymbols(const std::string& path, bool dynamic);

// From -SW, section 0 left out.
struct ReadelfSection {
    std::string name, type;
    std::uint64_t addr = 0, offset = 0, size = 0;
    std::string flags;  // "AX", "WA", "" ...
};
std::vector<ReadelfSection> ReadelfSections(const std::string& path);

}  // namespace brantix::image::fixtures
