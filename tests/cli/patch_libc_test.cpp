// What patch takes for code in an ELF file: Debian's ARM and AArch64 C
// libraries (files nobody here wrote) and small programs GNU as and ld
// build, read back by readelf, and the patched library loaded by a program
// run under qemu-user. An executable segment also loads the headers, the
// symbol tables and read-only data: only the executable sections are code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "elf_fixture.h"

namespace brantix::cli {
namespace {

namespace fs = std::filesystem;
using image::fixtures::ReadelfSection;
using image::fixtures::ReadelfSections;
using image::fixtures::RunCommand;
using image::fixtures::RunUnderQemu;

struct Libc {
    std::string name;  // a folder name
    std::string path;
    std::string as, ld, loader, qemu;
    bool elf64;
};

const Libc kLibcs[] = {
    {"armhf", "/usr/arm-linux-gnueabihf/lib/libc.so.6", "arm-linux-gnueabihf-as",
     "arm-linux-gnueabihf-ld", "/lib/ld-linux-armhf.so.3", "qemu-arm -L /usr/arm-linux-gnueabihf",
     false},
    {"arm64", "/usr/aarch64-linux-gnu/lib/libc.so.6", "aarch64-linux-gnu-as",
     "aarch64-linux-gnu-ld", "/lib/ld-linux-aarch64.so.1", "qemu-aarch64 -L /usr/aarch64-linux-gnu",
     true},
};

const ReadelfSection* Named(const std::vector<ReadelfSection>& sections, const std::string& name) {
    for (const ReadelfSection& s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

bool Executable(const ReadelfSection& s) {
    return s.flags.find('A') != std::string::npos && s.flags.find('X') != std::string::npos &&
           s.type != "NOBITS";
}

// A number readelf -h gives after label ("Start of program headers:").
std::uint64_t HeaderField(const std::string& path, const std::string& label) {
    const auto out = RunCommand("readelf -hW '" + path + "'");
    const std::size_t at = out.text.find(label);
    if (at == std::string::npos) return 0;
    return std::stoull(out.text.substr(at + label.size()));
}

std::uint64_t ProgramHeaderOffset(const std::string& path) {
    return HeaderField(path, "Start of program headers:");
}

// An origin in the headers, in a section of data, in no section, is refused
// by what holds it; one in .text is written.
TEST(PatchLibc, OriginsOutsideCodeAreRefusedByWhatHoldsThem) {
    for (const Libc& libc : kLibcs) {
        SCOPED_TRACE(libc.path);
        ASSERT_TRUE(fs::exists(libc.path)) << "install libc6-armhf-cross and libc6-arm64-cross";
        const std::vector<ReadelfSection> sections = ReadelfSections(libc.path);
        // The libraries load their first segment at 0 from file offset 0.
        struct Row {
            std::uint64_t origin;
            std::string why;  // "" : written
        };
        std::vector<Row> rows = {
            {0, "it is in the file's ELF header"},
            {ProgramHeaderOffset(libc.path), "it is in the file's program header table"},
        };
        for (const char* name : {".dynsym", ".rodata", ".data", ".got", ".eh_frame"}) {
            const ReadelfSection* s = Named(sections, name);
            ASSERT_NE(s, nullptr) << name;
            rows.push_back({(s->addr + 3) / 4 * 4,
                            std::string("it is in ") + name + ", a section that holds no instructions"});
        }
        const ReadelfSection* text = Named(sections, ".text");
        ASSERT_NE(text, nullptr);
        rows.push_back({text->addr, ""});
        rows.push_back({text->addr + text->size - 4, ""});
        // The alignment padding between two sections of the code segment.
        for (std::size_t i = 0; i + 1 < sections.size(); ++i) {
            const ReadelfSection& a = sections[i];
            const ReadelfSection& b = sections[i + 1];
            if (Executable(a) && Executable(b) && a.addr + a.size + 4 <= b.addr) {
                rows.push_back({(a.addr + a.size + 3) / 4 * 4, "it is in no section of the file"});
                break;
            }
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(UpperHex(row.origin));
            const std::string origin = Hex(row.origin);
            const Outcome run = RunWith({"patch", "--dry-run", libc.path, origin, origin, "b"});
            if (row.why.empty()) {
                EXPECT_EQ(run.status, 0) << Shown(run);
                continue;
            }
            EXPECT_EQ(run.status, 1) << Shown(run);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, kError + "origin " + UpperHex(row.origin) + " is not code: " +
                                   row.why + "\n" + kError + "nothing was written\n");
        }
    }
}

struct AutoCave {
    std::uint64_t begin, end;
};

std::vector<AutoCave> AutoCaves(const std::string& report) {
    std::vector<AutoCave> caves;
    const std::regex line("--cave auto: ([0-9A-F]+)-([0-9A-F]+) ");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line);
         it != std::sregex_iterator(); ++it) {
        caves.push_back({std::stoull((*it)[1].str(), nullptr, 16),
                         std::stoull((*it)[2].str(), nullptr, 16)});
    }
    return caves;
}

// Every cave --cave auto takes: whole aligned words inside one executable
// section, never the headers, .dynsym or .rodata, whose zeros are values.
// The libraries are stripped: a zero run may follow a local function's
// literal pool or lead into a table, so each side of a cave keeps 16 bytes
// of the run untouched unless a function symbol (its end before the cave,
// its start after) or the section's edge bounds it there.
TEST(PatchLibc, AutoCavesAreWholeWordsInExecutableSections) {
    for (const Libc& libc : kLibcs) {
        SCOPED_TRACE(libc.path);
        const std::vector<ReadelfSection> sections = ReadelfSections(libc.path);
        const std::vector<std::uint8_t> bytes = image::fixtures::ReadFileBytes(libc.path);
        std::vector<std::uint64_t> starts, ends;
        for (const bool dynamic : {false, true}) {
            for (const auto& sym : image::fixtures::ReadelfSymbols(libc.path, dynamic)) {
                if (sym.type != "FUNC" || sym.size == 0) continue;
                starts.push_back(sym.value & ~std::uint64_t{1});
                ends.push_back((sym.value & ~std::uint64_t{1}) + sym.size);
            }
        }
        const auto has = [](const std::vector<std::uint64_t>& list, std::uint64_t at) {
            return std::find(list.begin(), list.end(), at) != list.end();
        };
        const ReadelfSection* text = Named(sections, ".text");
        ASSERT_NE(text, nullptr);
        const std::string origin = Hex(text->addr);
        const auto run = RunCommand(std::string("'") + BRANTIX_CLI_EXE +
                                    "' patch --dry-run --cave auto '" + libc.path + "' " + origin +
                                    " " + origin + " b 2>&1");
        ASSERT_TRUE(run.ok) << run.text;
        const std::vector<AutoCave> caves = AutoCaves(run.text);
        EXPECT_FALSE(caves.empty()) << run.text;
        for (const AutoCave& cave : caves) {
            SCOPED_TRACE(UpperHex(cave.begin) + "-" + UpperHex(cave.end));
            EXPECT_EQ(cave.begin % 4, 0u);
            EXPECT_EQ(cave.end % 4, 0u);
            EXPECT_GE(cave.end - cave.begin, 16u);
            const auto section = std::find_if(sections.begin(), sections.end(), [&](const auto& s) {
                return Executable(s) && s.addr <= cave.begin && cave.end <= s.addr + s.size;
            });
            ASSERT_NE(section, sections.end());
            // The guards: bytes of the same run, inside the section.
            const std::uint64_t first = section->offset + (cave.begin - section->addr);
            const std::uint64_t last = section->offset + (cave.end - section->addr);
            const std::uint8_t fill = bytes[first];
            const auto filled = [&](std::uint64_t from) {
                return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(from + 16),
                                   [&](std::uint8_t b) { return b == fill; });
            };
            if (!has(ends, cave.begin) && cave.begin != section->addr) {
                ASSERT_GE(cave.begin - section->addr, 16u);
                EXPECT_TRUE(filled(first - 16)) << "no guard before the cave";
            }
            if (!has(starts, cave.end) && cave.end != section->addr + section->size) {
                ASSERT_GE(section->addr + section->size - cave.end, 16u);
                EXPECT_TRUE(filled(last)) << "no guard after the cave";
            }
        }
    }
}

// The hex bytes of the report's records ("... file OFF: OLD -> NEW (", and
// "veneer at A to D file OFF: BYTES ("), by file offset.
std::map<std::uint64_t, std::string> Written(const std::string& report) {
    std::map<std::uint64_t, std::string> written;
    const std::regex branch(" file ([0-9A-F]+): [0-9A-F]+ (\\([^)]*\\) )?-> ([0-9A-F]+) ");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), branch);
         it != std::sregex_iterator(); ++it)
        written[std::stoull((*it)[1].str(), nullptr, 16)] = (*it)[3].str();
    const std::regex veneer("veneer at [0-9A-F]+ to [0-9A-F]+ file ([0-9A-F]+): ([0-9A-F]+) \\(");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), veneer);
         it != std::sregex_iterator(); ++it)
        written[std::stoull((*it)[1].str(), nullptr, 16)] = (*it)[2].str();
    return written;
}

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// A program linked against the library calls one of its functions with a
// pointer to "42" and exits with what it returns. The patched library sends
// that function, through a veneer --cave auto placed, to atoi: the program
// exits with 42. armhf: gnu_get_libc_release's B.N (2 KiB) goes through a
// B.W island. arm64: grantpt's TBZ WZR, #0 (32 KiB) through a B, and a BL
// sent 256 MiB away (never run) through ADRP in the same library, which
// must still load.
TEST(PatchLibc, AVeneerInAnAutoCaveRunsInTheLoadedLibrary) {
    for (const Libc& libc : kLibcs) {
        SCOPED_TRACE(libc.path);
        const std::string dir = WorkDir("patch_libc", libc.name);
        const std::string source =
            libc.elf64 ? ".text\n.global _start\n_start:\n  adrp x0, text\n"
                         "  add x0, x0, :lo12:text\n  bl grantpt\n  mov x8, #93\n  svc 0\n"
                         ".data\ntext: .asciz \"42\"\n"
                       : ".syntax unified\n.arm\n.text\n.global _start\n_start:\n"
                         "  ldr r0, =text\n  bl gnu_get_libc_release\n  mov r7, #1\n  svc 0\n"
                         ".data\ntext: .asciz \"42\"\n";
        WriteText(dir + "/call.s", source);
        const auto made = RunCommand(libc.as + " -o '" + dir + "/call.o' '" + dir + "/call.s' && " +
                                     libc.ld + " -o '" + dir + "/call' '" + dir + "/call.o' '" +
                                     libc.path + "' --dynamic-linker " + libc.loader + " 2>&1");
        ASSERT_TRUE(made.ok) << made.text;
        const int unpatched = RunUnderQemu(libc.qemu, dir + "/call");
        ASSERT_NE(unpatched, -1);
        ASSERT_NE(unpatched, 42);

        std::map<std::string, std::uint64_t> symbols;
        for (const auto& s : image::fixtures::ReadelfSymbols(libc.path, true))
            symbols.emplace(s.name.substr(0, s.name.find('@')), s.value & ~std::uint64_t{1});
        std::string lines;
        if (libc.elf64) {
            lines = Hex(symbols.at("grantpt")) + " " + Hex(symbols.at("atoi")) + " tbz wzr 0\n" +
                    Hex(symbols.at("toupper")) + " 10000000 bl\n";
        } else {
            lines = Hex(symbols.at("gnu_get_libc_release")) + " " + Hex(symbols.at("atoi")) +
                    " b.n\n";
        }
        WriteText(dir + "/lines.txt", lines);
        fs::create_directories(dir + "/lib");
        const std::string out = dir + "/lib/libc.so.6";
        fs::remove(out);
        const auto patched = RunCommand(std::string("'") + BRANTIX_CLI_EXE + "' patch --cave auto -o '" +
                                        out + "' '" + libc.path + "' < '" + dir + "/lines.txt' 2>&1");
        ASSERT_TRUE(patched.ok) << patched.text;
        const std::size_t veneers = libc.elf64 ? 2 : 1;
        const std::map<std::uint64_t, std::string> written = Written(patched.text);
        ASSERT_EQ(written.size(), veneers * 2) << patched.text;  // each line's branch and veneer

        EXPECT_EQ(RunUnderQemu(libc.qemu + " -E LD_LIBRARY_PATH='" + dir + "/lib'", dir + "/call"),
                  42)
            << patched.text;
        // The headers as they were, and no byte but the records' changed.
        EXPECT_EQ(RunCommand("readelf -lSW '" + out + "'").text,
                  RunCommand("readelf -lSW '" + libc.path + "'").text);
        const std::vector<std::uint8_t> before = image::fixtures::ReadFileBytes(libc.path);
        const std::vector<std::uint8_t> after = image::fixtures::ReadFileBytes(out);
        ASSERT_EQ(after.size(), before.size());
        std::vector<bool> mine(before.size(), false);
        for (const auto& [offset, hex] : written) {
            for (std::size_t i = 0; i < hex.size() / 2; ++i) {
                mine[offset + i] = true;
                EXPECT_EQ(after[offset + i], std::stoul(hex.substr(2 * i, 2), nullptr, 16))
                    << UpperHex(offset + i);
            }
        }
        std::size_t elsewhere = 0;
        for (std::size_t i = 0; i < before.size(); ++i) elsewhere += !mine[i] && before[i] != after[i];
        EXPECT_EQ(elsewhere, 0u);
    }
}

// A program GNU ld links with -Ttext loads its headers in the code's
// segment, and the zeros after them: without a section table, everything
// there but the headers may be code; with one, only .text is.
TEST(PatchElfHeaders, CodeWithoutASectionTableIsTheSegmentsLessTheHeaders) {
    const std::string dir = WorkDir("patch_libc", "headers");
    WriteText(
        dir + "/far.s",
        ".syntax unified\n.arm\n.text\n.global _start\n_start:\n  bl f\n  mov r7, #1\n"
        "  svc 0\nf:\n  mov r0, #3\n  bx lr\n.section .rodata\nwords: .word 1, 2, 0, 0, 0, 0\n"
        ".data\n.word 5\n.section .far, \"ax\"\ng:\n  mov r0, #9\n  bx lr\n");
    const auto made = RunCommand(
        "arm-linux-gnueabihf-as -o '" + dir + "/far.o' '" + dir + "/far.s' && " +
        "arm-linux-gnueabihf-ld -Ttext=0x10000 --section-start=.far=0x4010000 -o '" + dir +
        "/far.elf' '" + dir + "/far.o' 2>&1");
    ASSERT_TRUE(made.ok) << made.text;
    const auto loads = image::fixtures::ReadelfLoads(dir + "/far.elf");
    ASSERT_GE(loads.size(), 2u);
    ASSERT_EQ(loads[0].offset, 0u);  // the headers are loaded with the code
    const std::uint64_t base = loads[0].vaddr;
    const std::uint64_t phoff = ProgramHeaderOffset(dir + "/far.elf");
    ASSERT_EQ(phoff, 52u);
    // The same file without its section table (e_shoff, e_shnum, e_shstrndx).
    std::vector<std::uint8_t> bytes = image::fixtures::ReadFileBytes(dir + "/far.elf");
    for (const std::size_t at : {0x20u, 0x21u, 0x22u, 0x23u, 0x30u, 0x31u, 0x32u, 0x33u}) bytes[at] = 0;
    {
        std::FILE* file = std::fopen((dir + "/bare.elf").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    const std::uint64_t rodata = 0x10000 + 0x14;  // after _start and f
    const auto dataLoad = std::find_if(loads.begin(), loads.end(),
                                       [](const auto& l) { return l.flags == "RW "; });
    ASSERT_NE(dataLoad, loads.end());
    const std::uint64_t data = dataLoad->vaddr;
    const std::string dataSegment = "LOAD[" + std::to_string(dataLoad - loads.begin()) + "]";
    struct Row {
        std::string file;
        std::uint64_t origin;
        std::string why;  // "": written
    };
    const Row rows[] = {
        {"bare.elf", base, "it is in the file's ELF header"},
        {"bare.elf", base + phoff + 4, "it is in the file's program header table"},
        {"bare.elf", rodata, ""},
        {"bare.elf", 0x10000, ""},
        {"far.elf", rodata, "it is in .rodata, a section that holds no instructions"},
        {"far.elf", base + 0x100, "it is in no section of the file"},
        {"far.elf", base, "it is in the file's ELF header"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file + " " + UpperHex(row.origin));
        const std::string origin = Hex(row.origin);
        const Outcome run = RunWith({"patch", "--dry-run", dir + "/" + row.file, origin, origin, "b"});
        if (row.why.empty()) {
            EXPECT_EQ(run.status, 0) << Shown(run);
            continue;
        }
        EXPECT_EQ(run.err, kError + "origin " + UpperHex(row.origin) + " is not code: " + row.why +
                               "\n" + kError + "nothing was written\n");
    }
    // Not executable: the data segment, named where no section does.
    const Outcome inData = RunWith({"patch", "--dry-run", dir + "/bare.elf", Hex(data), Hex(data)});
    EXPECT_EQ(inData.err, kError + "origin " + UpperHex(data) +
                              " is not code: it is in " + dataSegment +
                              ", a segment that is not executable\n" +
                              kError + "nothing was written\n");

    // _start's BL to g, 64 MiB away, through a veneer: without sections it
    // goes into the zeros after the program headers, whole words, and the
    // program runs; with them there is no free code. No symbol says what
    // starts at 10000, so the run's last 16 bytes are left as a guard.
    const std::string cli = std::string("'") + BRANTIX_CLI_EXE + "' patch --cave auto -o '";
    const std::string out = dir + "/bare-patched.elf";
    fs::remove(out);
    const auto bare = RunCommand(cli + out + "' '" + dir + "/bare.elf' 10000 4010000 bl 2>&1");
    ASSERT_TRUE(bare.ok) << bare.text;
    const std::uint64_t afterHeaders =
        base + phoff + 32 * HeaderField(dir + "/far.elf", "Number of program headers:");
    EXPECT_NE(bare.text.find("--cave auto: " + UpperHex((afterHeaders + 3) / 4 * 4) + "-FFF0 "),
              std::string::npos)
        << bare.text;
    EXPECT_EQ(RunCommand("readelf -lW '" + out + "'").text,
              RunCommand("readelf -lW '" + dir + "/bare.elf'").text);
    EXPECT_EQ(RunUnderQemu("qemu-arm", out), 9) << bare.text;

    // An explicit --cave is held to the same rule, named by what it
    // overlaps, though its bytes are all zeros (veneers there would write
    // over the headers or the data).
    struct CaveRow {
        std::string file;
        std::string range;
        std::uint64_t at;  // the first byte that is not code
        std::string why;
    };
    const std::uint64_t zeros = rodata + 8;    // words' four zero words
    const std::uint64_t eShoff = base + 0x20;  // zeroed in bare.elf
    const CaveRow caves[] = {
        {"bare.elf", Hex(eShoff) + "+4", eShoff, "is in the file's ELF header"},
        {"bare.elf", Hex(base + phoff) + "+10", base + phoff,
         "is in the file's program header table"},
        {"far.elf", Hex(zeros) + "+10", zeros,
         "is in .rodata, a section that holds no instructions"},
        {"far.elf", Hex(base + 0x100) + "+10", base + 0x100, "is in no section of the file"},
        {"far.elf", "10010+10", rodata, "is in .rodata, a section that holds no instructions"},
    };
    for (const CaveRow& row : caves) {
        SCOPED_TRACE(row.file + " --cave " + row.range);
        const Outcome run = RunWith({"patch", "--dry-run", "--cave", row.range,
                                     dir + "/" + row.file, "10000", "4010000", "bl"});
        EXPECT_EQ(run.status, 1) << Shown(run);
        EXPECT_EQ(run.err, kError + "--cave \"" + row.range +
                               "\" is not all code: " + UpperHex(row.at) + " " + row.why + "\n" +
                               kError + "nothing was written\n");
    }
    // Without sections, the zeros after the headers are code: taken.
    const Outcome taken = RunWith({"patch", "--dry-run", "--cave", Hex(afterHeaders) + "+8",
                                   dir + "/bare.elf", "10000", "4010000", "bl"});
    EXPECT_EQ(taken.status, 0) << Shown(taken);

    fs::remove(dir + "/far-patched.elf");
    const auto sectioned =
        RunCommand(cli + dir + "/far-patched.elf' '" + dir + "/far.elf' 10000 4010000 bl 2>&1");
    EXPECT_FALSE(sectioned.ok);
    EXPECT_NE(sectioned.text.find("--cave auto found no free space"), std::string::npos)
        << sectioned.text;
    EXPECT_FALSE(fs::exists(dir + "/far-patched.elf"));
}

}  // namespace
}  // namespace brantix::cli
