/*
 * Writes small assembly programs to disk, has clang, ld64.lld and llvm-lipo make Mach-O files of
 * them, and turns what llvm-objdump and llvm-nm print about a file into structs. A build returns
 * at the first step that fails, with error set; otherwise its path is what the readers take next,
 * with an architecture name when the file is fat. The readers go through a tool's output line by
 * line and pass over lines without the form they look for. A tool that fails shows only as missing
 * entries, so a caller has to check how many came back.
 */
#include "macho_fixture.h"

#include <fstream>
#include <sstream>

#include "elf_fixture.h"

namespace brantix::image::fixtures {
namespace {

// Eleven instructions, seven in _main and four in _leaf, each 4 bytes long. The two words of
// _table are the encodings of BL +4 and B +8 outside the code section, so a reader that takes all
// of __TEXT for code finds two branches too many.
constexpr const char* kArm64Source = R"(
    .text
    .globl _main
    .p2align 2
_main:
    stp x29, x30, [sp, #-16]!
    bl _leaf
    cbz x0, 1f
    tbnz w0, #3, 1f
    b.ne _leaf
1:  ldp x29, x30, [sp], #16
    ret
    .globl _leaf
    .p2align 2
_leaf:
    mov x0, #7
    b 2f
    nop
2:  ret
    .section __TEXT,__const
    .p2align 2
_table:
    .long 0x94000001, 0x14000002
    .data
    .p2align 3
_value:
    .quad 0x1122334455667788
)";

// ld64.lld-14 links no ARM-state BL (it leaves BR24 relocations to
// dylibs unimplemented): the ARM code branches with B only.
constexpr const char* kArmv7Source = R"(
    .syntax unified
    .text
    .globl _main
    .p2align 2
    .code 32
_main:
    beq 1f
    b 1f
    mov r0, #0
1:  bx lr
    .globl _thumb_fn
    .p2align 1
    .code 16
    .thumb_func _thumb_fn
_thumb_fn:
    bl Lthumb_helper
    cbz r0, 2f
    b.w 2f
    nop
2:  bx lr
    .thumb_func Lthumb_helper
Lthumb_helper:
    movs r0, #3
    bl Lthumb_helper
    bx lr
)";

constexpr const char* kX86Source = R"(
    .globl _main
_main:
    ret
)";

// Words count from 0 and are split at whitespace, so indentation does not matter: in "  vmaddr
// 0x1000" word 0 is "vmaddr" and word 1 is "0x1000". A line with too few words gives an empty
// string, which the readers treat as no value.
std::string Word(const std::string& line, std::size_t n) {
    std::istringstream words(line);
    std::string w;
    for (std::size_t i = 0; i <= n; ++i) {
        if (!(words >> w)) return {};
    }
    return w;
}

// The flag brings its own leading space, so it can be appended straight after a command's last
// option; without an architecture nothing is added.
std::string ArchFlag(const std::string& arch) {
    return arch.empty() ? std::string() : " --arch=" + arch;
}

}  // namespace

MachOFixture BuildMachO(const std::string& dir, MachOArch arch) {
    MachOFixture out;
    const char* name = arch == MachOArch::Arm64   ? "arm64"
                       : arch == MachOArch::Armv7 ? "armv7"
                                                  : "x86_64";
    const char* source = arch == MachOArch::Arm64   ? kArm64Source
                         : arch == MachOArch::Armv7 ? kArmv7Source
                                                    : kX86Source;
    const std::string target = arch == MachOArch::Arm64   ? "arm64-apple-macos11"
                               : arch == MachOArch::Armv7 ? "armv7-apple-ios9"
                                                          : "x86_64-apple-macos11";
    // The two numbers are the minimum OS and the SDK version. They have to agree with the platform
    // in the target triple above, as the object file and the link must be for the same system.
    const std::string platform = arch == MachOArch::Armv7 ? "ios 9.0 9.0" : "macos 11.0 11.0";
    const std::string base = dir + "/" + name;
    out.path = base + ".macho";
    {
        // The inner scope closes the stream, and so flushes the source to disk, before clang opens
        // the file.
        std::ofstream s(base + ".s");
        s << source;
        if (!s) {
            out.error = "cannot write " + base + ".s";
            return out;
        }
    }
    // The && keeps the linker from running on an object that was not made, and 2>&1 on both halves
    // puts the messages of either tool into the text that error reports.
    const std::string build = "clang-14 -target " + target + " -c -o " + base + ".o " + base +
                              ".s 2>&1 && ld64.lld-14 -arch " + name + " -platform_version " +
                              platform + " -e _main -o " + out.path + " " + base + ".o 2>&1";
    if (const CommandOutput made = RunCommand(build); !made.ok) {
        out.error = "clang/ld64.lld failed: " + made.text;
        return out;
    }
    out.bytes = ReadFileBytes(out.path);
    // No valid file is empty, so empty bytes stand for a failed read.
    if (out.bytes.empty()) out.error = "cannot read " + out.path;
    return out;
}

MachOFixture BuildFat(const std::string& dir, const std::string& name,
                      const std::vector<std::string>& thin_paths) {
    MachOFixture out;
    out.path = dir + "/" + name;
    std::string command = "llvm-lipo-14 -create";
    for (const std::string& p : thin_paths) command += " " + p;
    command += " -output " + out.path + " 2>&1";
    if (const CommandOutput made = RunCommand(command); !made.ok) {
        out.error = "llvm-lipo failed: " + made.text;
        return out;
    }
    out.bytes = ReadFileBytes(out.path);
    if (out.bytes.empty()) out.error = "cannot read " + out.path;
    return out;
}

// Works as a small state machine: a "cmd" line opens a load command, and the fields after it go to
// the last segment added for as long as in_segment holds. The keys are compared whole, so
// "cmdsize" does not count as "cmd".
std::vector<ObjdumpSegment> ObjdumpSegments(const std::string& path, const std::string& arch) {
    std::vector<ObjdumpSegment> segments;
    const CommandOutput out =
        RunCommand("llvm-objdump-14 --macho --private-headers" + ArchFlag(arch) + " " + path);
    std::istringstream lines(out.text);
    std::string line;
    bool in_segment = false;
    while (std::getline(lines, line)) {
        const std::string key = Word(line, 0);
        const std::string value = Word(line, 1);
        if (key == "cmd") {
            in_segment = value == "LC_SEGMENT_64" || value == "LC_SEGMENT";
            if (in_segment) segments.emplace_back();
            continue;
        }
        // The section listings inside a segment command repeat keys such as segname; leaving the
        // state here keeps them from overwriting the segment's own fields until the next "cmd"
        // line.
        if (key == "Section") in_segment = false;
        if (!in_segment || value.empty()) continue;
        ObjdumpSegment& s = segments.back();
        if (key == "segname") s.name = value;
        // Addresses are printed in hex, the file offset and file size below in decimal, hence the
        // two ways of parsing.
        if (key == "vmaddr") s.vmaddr = std::stoull(value, nullptr, 16);
        if (key == "vmsize") s.vmsize = std::stoull(value, nullptr, 16);
        if (key == "fileoff") s.fileoff = std::stoull(value);
        if (key == "filesize") s.filesize = std::stoull(value);
        if (key == "initprot") s.initprot = value;
    }
    return segments;
}

std::vector<ObjdumpSlice> ObjdumpSlices(const std::string& path) {
    std::vector<ObjdumpSlice> slices;
    const CommandOutput out = RunCommand("llvm-objdump-14 --macho --universal-headers " + path);
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string key = Word(line, 0);
        const std::string value = Word(line, 1);
        if (key == "architecture") slices.push_back({value, 0, 0});
        // Lines before the first "architecture" line describe the fat header and have no slice to
        // go to, and back() on an empty vector would be undefined.
        if (slices.empty() || value.empty()) continue;
        if (key == "offset") slices.back().offset = std::stoull(value);
        if (key == "size") slices.back().size = std::stoull(value);
    }
    return slices;
}

// An instruction line is known by a colon directly followed by a tab, with nothing but a hex
// number before it. Labels such as "_main:" lack the tab and drop out.
std::vector<ObjdumpInstruction> ObjdumpText(const std::string& path, const std::string& arch) {
    std::vector<ObjdumpInstruction> text;
    const CommandOutput out =
        RunCommand("llvm-objdump-14 --macho -d" + ArchFlag(arch) + " " + path);
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        // "    2000:\t00 00 00 0a\tbeq\t0x2008"
        const std::size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const std::string address = Word(line.substr(0, colon), 0);
        if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        const std::size_t bytes_end = line.find('\t', colon + 2);
        ObjdumpInstruction ins;
        ins.address = std::stoull(address, nullptr, 16);
        // In the sample line the colon is at 8 and the second tab at 21, so the 11 characters from
        // 10 on are the bytes. With no second tab the length is a huge unsigned number, which
        // substr cuts to the end of the line, and text stays empty.
        std::istringstream bytes(line.substr(colon + 2, bytes_end - colon - 2));
        std::string b;
        while (bytes >> b)
            ins.bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
        if (bytes_end != std::string::npos) ins.text = line.substr(bytes_end + 1);
        text.push_back(std::move(ins));
    }
    return text;
}

// The name is what follows the last space, so flags between section and name do not matter. The
// sample line gives _thumb_fn the value 0x2014, the section "__TEXT,__text" and thumb true. A name
// listed twice keeps its last entry.
std::map<std::string, NmSymbol> ObjdumpSymbols(const std::string& path, const std::string& arch) {
    std::map<std::string, NmSymbol> symbols;
    // The nm-style list: "00002014 (__TEXT,__text) external [Thumb] _thumb_fn".
    const CommandOutput out = RunCommand("llvm-nm-14 -m" + ArchFlag(arch) + " " + path);
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string value = Word(line, 0);
        const std::size_t last = line.find_last_of(' ');
        if (value.empty() || last == std::string::npos) continue;
        // An undefined symbol has no address, so its line starts with a word that is not hex and
        // is left out.
        if (value.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        const std::size_t open = line.find('('), close = line.find(')');
        symbols[line.substr(last + 1)] = {std::stoull(value, nullptr, 16),
                                          open < close && close != std::string::npos
                                              ? line.substr(open + 1, close - open - 1)
                                              : "",
                                          line.find("[Thumb]") != std::string::npos};
    }
    return symbols;
}

}  // namespace brantix::image::fixtures
