/*
 * Builds small ELF files for tests with the GNU assembler and a linker, and parses what readelf
 * says about such files. Link does the central work: it writes the source, assembles and links it
 * through RunCommand, then takes symbol addresses from ReadelfSymbols and the bytes from the
 * finished file. BuildElf goes before it where a linker script is used, choosing the tools for the
 * ElfTool. A failed write, build or read ends in the fixture's error field.
 */
#include "elf_fixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>

namespace brantix::image::fixtures {
namespace {

// ARM code with data words in its middle and Thumb code with a literal pool in its middle, then
// three kinds of data. Labels name the regions, so their addresses can be looked up as symbols.
// The code sections have their own names so that the script can place them apart, yet near enough
// for blx to reach. The 64 bytes of .bss take no file space, which makes the last segment larger
// in memory than in the file.
constexpr const char* kMixedArmSource = R"(
    .syntax unified
    .section .text.arm, "ax", %progbits
    .arm
    .global arm_code
    .type arm_code, %function
arm_code:
    push {r4, lr}
    blx thumb_code
    pop {r4, pc}
arm_data:
    .word 0x11223344
    .word 0x55667788
arm_after_data:
    mov r0, #1
    bx lr

    .section .text.thumb, "ax", %progbits
    .thumb
    .global thumb_code
    .type thumb_code, %function
    .thumb_func
thumb_code:
    push {lr}
    bl thumb_leaf
    blx arm_code
    ldr r0, =0xCAFEF00D
    pop {pc}
    .type thumb_leaf, %function
    .thumb_func
thumb_leaf:
    movs r0, #0
    bx lr
    .align 2
thumb_pool:
    .ltorg
    .type thumb_after_pool, %function
    .thumb_func
thumb_after_pool:
    nop
    bx lr

    .section .rodata, "a", %progbits
rodata_words:
    .word 1, 2, 3, 4
    .data
data_words:
    .word 5
    .bss
bss_words:
    .space 64
)";

// _start calls f, which exits with the 3 in .rodata; g would exit with 7.
constexpr const char* kLldTextAtBaseSource = R"(
    .syntax unified
    .arm
    .text
    .global _start
_start:
    bl f
    mov r7, #1
    svc #0
f:
    ldr r0, =value
    ldr r0, [r0]
    bx lr
    .global g
g:
    mov r0, #7
    bx lr
    .section .rodata
value:
    .word 3
    .data
data_word:
    .word 5
)";

// Addresses no default layout gives, and file offsets that follow from them.
constexpr const char* kMixedArmScript = R"(
ENTRY(arm_code)
PHDRS { arm PT_LOAD; thumb PT_LOAD; ro PT_LOAD; rw PT_LOAD; }
SECTIONS {
  .text.arm 0x00A04010 : { *(.text.arm) } :arm
  .text.thumb 0x00B00F04 : { *(.text.thumb) } :thumb
  .rodata 0x10000804 : { *(.rodata) } :ro
  .data 0x20000000 : { *(.data) } :rw
  .bss : { *(.bss) } :rw
  /DISCARD/ : { *(.ARM.attributes) }
}
)";

constexpr const char* kMixedA64Source = R"(
    .text
    .global a64_code
    .type a64_code, %function
a64_code:
    bl a64_leaf
    b a64_after_data
a64_data:
    .word 0x12345678, 0x9abcdef0
a64_after_data:
    cbz x0, a64_code
    ret
    .type a64_leaf, %function
a64_leaf:
    ret

    .section .rodata, "a", %progbits
rodata_words:
    .word 1, 2, 3, 4
    .data
data_words:
    .word 5
    .bss
bss_words:
    .space 64
)";

// The addresses need more than 32 bits, so one cut short would show: 0x7100000010 would become
// 0x10.
constexpr const char* kMixedA64Script = R"(
ENTRY(a64_code)
PHDRS { text PT_LOAD; ro PT_LOAD; rw PT_LOAD; }
SECTIONS {
  .text 0x7100000010 : { *(.text) } :text
  .rodata 0x7100020008 : { *(.rodata) } :ro
  .data 0x7100030000 : { *(.data) } :rw
  .bss : { *(.bss) } :rw
}
)";

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing here brings a failed write into the result; left to the destructor it would be
    // lost. A file that did not open gives false too.
    return static_cast<bool>(out.flush());
}

}  // namespace

// A file that cannot be opened gives an empty vector, just as an empty file does; Link treats both
// as an error.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CommandOutput RunCommand(const std::string& command) {
    CommandOutput out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.text.append(buffer.data(), n);
    // pclose waits for the command and returns its status, so ok means exit code 0. The output is
    // read to its end first, as closing early could stop a command still writing.
    out.ok = pclose(pipe) == 0;
    return out;
}

// Returns the exit code, 0 to 255, or -1 when the shell could not be started or did not exit
// normally. args goes in unquoted, so it may hold several arguments.
int RunUnderQemu(const std::string& qemu, const std::string& path, const std::string& args) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string command = qemu + " '" + path + "' " + args + " </dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::vector<ReadelfLoad> ReadelfLoads(const std::string& path) {
    std::vector<ReadelfLoad> loads;
    const CommandOutput out = RunCommand("readelf -lW " + path);
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string type, offset, vaddr, paddr, filesz, memsz;
        if (!(words >> type) || type != "LOAD") continue;
        words >> offset >> vaddr >> paddr >> filesz >> memsz;
        ReadelfLoad load;
        load.offset = std::stoull(offset, nullptr, 16);
        load.vaddr = std::stoull(vaddr, nullptr, 16);
        load.filesz = std::stoull(filesz, nullptr, 16);
        load.memsz = std::stoull(memsz, nullptr, 16);
        // The flags are three columns, blank where a flag is off; the
        // alignment follows them.
        std::string rest;
        std::getline(words, rest);
        const std::size_t align = rest.rfind("0x");
        // For " R E 0x10000" the alignment starts at index 5, so 3 characters from index 1 give "R
        // E". Reading words instead would lose the blank columns.
        load.flags = rest.substr(1, align == std::string::npos ? std::string::npos : align - 2);
        loads.push_back(load);
    }
    return loads;
}

std::vector<ReadelfSymbol> ReadelfSymbols(const std::string& path, bool dynamic) {
    std::vector<ReadelfSymbol> symbols;
    const CommandOutput out =
        RunCommand("readelf -W " + std::string(dynamic ? "--dyn-syms " : "--syms ") + path);
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string num, value, size, vis;
        ReadelfSymbol s;
        if (!(words >> num) || num.empty() || num.back() != ':' || num == "Num:") continue;
        words >> value >> size >> s.type >> s.bind >> vis;
        // AArch64 adds "[VARIANT_PCS]" and the like after the visibility.
        std::string word;
        // A note may hold spaces, so words are dropped until one ends in a bracket; the word after
        // the notes is the section index.
        while (words >> word && word.front() == '[') {
            while (word.back() != ']' && words >> word) {
            }
        }
        s.ndx = word;
        words >> s.name;
        s.value = std::stoull(value, nullptr, 16);
        // Base 0 takes both forms readelf uses: decimal, and hex with 0x for large sizes.
        s.size = std::stoull(size, nullptr, 0);
        symbols.push_back(s);
    }
    return symbols;
}

std::vector<ReadelfSection> ReadelfSections(const std::string& path) {
    std::vector<ReadelfSection> sections;
    const CommandOutput out = RunCommand("readelf -SW " + path);
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t open = line.find('[');
        const std::size_t close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (line.compare(open, 4, "[Nr]") == 0) continue;
        // Cut after the bracket, since "[ 1]" with its space would split into two words and "[10]"
        // into one.
        std::istringstream words(line.substr(close + 1));
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // NAME TYPE ADDRESS OFF SIZE ES [FLG] LK INF AL; section 0 has no name.
        if (w.size() < 9 || w[0] == "NULL") continue;
        ReadelfSection s;
        s.name = w[0];
        s.type = w[1];
        s.addr = std::stoull(w[2], nullptr, 16);
        s.offset = std::stoull(w[3], nullptr, 16);
        s.size = std::stoull(w[4], nullptr, 16);
        // Blank flags leave 9 words, and then w[6] is the link column; with 10 words it is the
        // flags.
        if (w.size() == 10) s.flags = w[6];
        sections.push_back(s);
    }
    return sections;
}

ElfFixture BuildElf(ElfTool tool, const std::string& dir, const std::string& name,
                    const std::string& source, const std::string& script) {
    ElfFixture elf;
    const std::string base = dir + "/" + name;
    elf.path = base + ".elf";
    std::string as, ld;
    switch (tool) {
        case ElfTool::ArmLittle:
            as = "arm-none-eabi-as -march=armv7-a";
            ld = "arm-none-eabi-ld";
            break;
        case ElfTool::ArmBig32:
            as = "arm-none-eabi-as -march=armv7-a -EB";
            ld = "arm-none-eabi-ld -EB";
            break;
        case ElfTool::ArmBig8:
            as = "arm-none-eabi-as -march=armv7-a -EB";
            // With --be8 the linker turns the instructions little-endian and leaves data
            // big-endian; ArmBig32 keeps both big-endian.
            ld = "arm-none-eabi-ld -EB --be8";
            break;
        case ElfTool::A64:
            as = "aarch64-linux-gnu-as";
            ld = "aarch64-linux-gnu-ld";
            break;
    }
    // The script has to be on disk before Link runs the linker with -T.
    if (!WriteText(base + ".ld", script)) {
        elf.error = "cannot write the sources in " + dir;
        return elf;
    }
    return Link(as, ld + " -T " + base + ".ld", dir, name, source);
}

ElfFixture Link(const std::string& as, const std::string& ld, const std::string& dir,
                const std::string& name, const std::string& source) {
    ElfFixture elf;
    const std::string base = dir + "/" + name;
    elf.path = base + ".elf";
    if (!WriteText(base + ".s", source)) {
        elf.error = "cannot write the sources in " + dir;
        return elf;
    }
    // The && keeps the linker from running after a failed assembly, and each 2>&1 sends that
    // tool's messages into the error text.
    const std::string build = as + " -o " + base + ".o " + base + ".s 2>&1 && " + ld + " -o " +
                              elf.path + " " + base + ".o 2>&1";
    if (const CommandOutput made = RunCommand(build); !made.ok) {
        elf.error = "as/ld failed: " + made.text;
        return elf;
    }
    for (const ReadelfSymbol& s : ReadelfSymbols(elf.path, false)) {
        // Mapping symbols such as $a and $d recur under one name, so a table by name cannot hold
        // them; undefined and absolute symbols mark no place in a section.
        if (s.name.empty() || s.name[0] == '$' || s.ndx == "UND" || s.ndx == "ABS") continue;
        if (s.type == "SECTION" || s.type == "FILE") continue;
        // Kept as readelf prints it: a Thumb function has bit 0 set, so thumb_code is 0xB00F05
        // though its code starts at 0xB00F04.
        elf.symbols[s.name] = s.value;
    }
    elf.bytes = ReadFileBytes(elf.path);
    if (elf.bytes.empty()) elf.error = "cannot read " + elf.path;
    return elf;
}

// Each byte order gets its own file name, so the variants can share a directory without
// overwriting each other.
ElfFixture MixedArmElf(const std::string& dir, ElfTool tool) {
    const char* name = tool == ElfTool::ArmBig32  ? "mixed_arm_be32"
                       : tool == ElfTool::ArmBig8 ? "mixed_arm_be8"
                                                  : "mixed_arm";
    return BuildElf(tool, dir, name, kMixedArmSource, kMixedArmScript);
}

ElfFixture MixedA64Elf(const std::string& dir) {
    return BuildElf(ElfTool::A64, dir, "mixed_a64", kMixedA64Source, kMixedA64Script);
}

ElfFixture LldTextAtBaseElf(const std::string& dir) {
    // lld lays this file out by itself with only the address of .text given, so this goes straight
    // to Link and no script is written.
    return Link("arm-none-eabi-as -march=armv7-a", "ld.lld-14 -Ttext=0x10000", dir,
                "lld_text_at_base", kLldTextAtBaseSource);
}

}  // namespace brantix::image::fixtures
