// Mach-O files made by clang and ld64.lld, fat files by llvm-lipo, and
// llvm-objdump's account of them read back, for the tests of every room
// that reads images. Host only: the tools run as programs.
//
// The arm64 file: _main (BL, CBZ, TBNZ, B.NE) and _leaf in __TEXT,__text,
// two words that look like branches in __TEXT,__const, a quad in
// __DATA,__data. The armv7 file: _main ARM (BEQ, B), _thumb_fn Thumb (BL,
// CBZ, B.W) and a Thumb helper without a symbol after it. The x86_64 file:
// one RET, to be the slice of a fat file nobody chooses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brantix::image::fixtures {

enum class MachOArch : std::uint8_t { Arm64, Armv7, X86_64 };

struct MachOFixture {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty when made
};

// dir/NAME.macho, NAME "arm64", "armv7" or "x86_64".
MachOFixture BuildMachO(const std::string& dir, MachOArch arch);
// dir/name: llvm-lipo -create of the files.
MachOFixture BuildFat(const std::string& dir, const std::string& name,
                      const std::vector<std::string>& thin_paths);

// llvm-objdump --macho --private-headers: the segment commands.
struct ObjdumpSegment {
    std::string name;
    std::uint64_t vmaddr = 0, vmsize = 0, fileoff = 0, filesize = 0;
    std::string initprot;  // "r-x"
};
// arch: the slice of a fat file ("" for a thin one).
std::vector<ObjdumpSegment> ObjdumpSegments(const std::string& path, const std::string& arch);

// llvm-objdump --macho --universal-headers: the fat file's slices.
struct ObjdumpSlice {
    std::string arch;
    std::uint64_t offset = 0, size = 0;
};
std::vector<ObjdumpSlice> ObjdumpSlices(const std::string& path);

// llvm-objdump --macho -d: every instruction of the text, its bytes in file
// order and its text ("bl\t_leaf").
struct ObjdumpInstruction {
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::string text;
};
std::vector<ObjdumpInstruction> ObjdumpText(const std::string& path, const std::string& arch);

// llvm-nm -m: each symbol's address, section ("__TEXT,__text") and
// whether it is marked [Thumb].
struct NmSymbol {
    std::uint64_t value = 0;
    std::string section;
    bool thumb = false;
};
std::map<std::string, NmSymbol> ObjdumpSymbols(const std::string& path, const std::string& arch);

}  // namespace brantix::image::fixtures
