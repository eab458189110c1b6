// find and patch on Mach-O files made by clang, ld64.lld and llvm-lipo,
// on DS ROMs written from the header layout with GNU as code, and a veneer
// in a Switch module, run as the real program: llvm-objdump and Capstone
// say which branches are there, objdump and cmp read the patched files
// back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "elf_fixture.h"
#include "macho_fixture.h"
#include "nds_fixture.h"
#include "nso_writer.h"
#include "patch_readers.h"

namespace brantix::cli {
namespace {

namespace fs = std::filesystem;
namespace fx = image::fixtures;

std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

struct CliRun {
    int status = 0;
    std::string out, err;
};

// The program as a shell runs it.
CliRun Cli(const std::vector<std::string>& args, const std::string& dir) {
    std::string command = Quoted(BRANTIX_CLI_EXE);
    for (const std::string& a : args) command.append(" ").append(Quoted(a));
    command.append(" </dev/null >").append(Quoted(dir + "/out"));
    command.append(" 2>").append(Quoted(dir + "/err"));
    const int raw = std::system(command.c_str());
    CliRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto text = [](const std::string& path) {
        const auto bytes = fx::ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(dir + "/out");
    run.err = text(dir + "/err");
    return run;
}

std::string Shown(const CliRun& run) {
    return "status " + std::to_string(run.status) + "\nout:\n" + run.out + "err:\n" + run.err;
}

// The origins find lists, by destination.
std::map<std::uint64_t, std::set<std::uint64_t>> FoundBy(const std::string& out) {
    std::map<std::uint64_t, std::set<std::uint64_t>> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find(' '), last = line.find_last_of(' ');
        if (blank == std::string::npos) continue;
        found[std::stoull(line.substr(last + 1), nullptr, 16)].insert(
            std::stoull(line.substr(0, blank), nullptr, 16));
    }
    return found;
}

bool IsBranch(const std::string& mnemonic) {
    static const std::set<std::string> kBranches = {"b", "bl", "blx", "cbz", "cbnz", "tbz", "tbnz"};
    std::string m = mnemonic.substr(0, mnemonic.find('.'));
    if (kBranches.count(m) != 0) return true;
    // b<cond>, bl<cond>
    static const std::set<std::string> kConds = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                                 "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};
    if (m.size() == 3 && m[0] == 'b') return kConds.count(m.substr(1)) != 0;
    if (m.size() == 4 && m.starts_with("bl")) return kConds.count(m.substr(2)) != 0;
    return false;
}

// The branches llvm-objdump disassembles, by destination: operands without
// symbols, the destination the last hex number.
std::map<std::uint64_t, std::set<std::uint64_t>> ObjdumpBranches(const std::string& path,
                                                                 const std::string& arch) {
    std::map<std::uint64_t, std::set<std::uint64_t>> branches;
    const std::string flag = arch.empty() ? "" : " --arch=" + arch;
    const fx::CommandOutput out =
        fx::RunCommand("llvm-objdump-14 --macho -d --no-symbolic-operands" + flag + " " + path);
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const std::size_t tab = line.find('\t', colon + 2);
        if (tab == std::string::npos) continue;
        const std::string rest = line.substr(tab + 1);
        const std::string mnemonic = rest.substr(0, rest.find('\t'));
        const std::size_t hex = rest.rfind("0x");
        if (!IsBranch(mnemonic) || hex == std::string::npos) continue;
        branches[std::stoull(rest.substr(hex), nullptr, 16)].insert(
            std::stoull(line.substr(0, colon), nullptr, 16));
    }
    return branches;
}

// Capstone's branches in ARM state over bytes at address, by destination.
std::map<std::uint64_t, std::set<std::uint64_t>> CapstoneArmBranches(
    const std::vector<std::uint8_t>& bytes, std::uint64_t address) {
    std::string hex;
    for (const std::uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    std::map<std::uint64_t, std::set<std::uint64_t>> branches;
    const fx::CommandOutput out = fx::RunCommand("cstool -s arm " + hex + " " + UpperHex(address));
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        // "2000000  00 00 00 ea  b\t#0x2000008"
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::size_t start = line.find_last_of(' ', tab);
        const std::string mnemonic = line.substr(start + 1, tab - start - 1);
        const std::string operands = line.substr(tab + 1);
        if (!IsBranch(mnemonic) || !operands.starts_with("#0x")) continue;
        branches[std::stoull(operands.substr(1), nullptr, 16)].insert(
            std::stoull(line.substr(0, line.find(' ')), nullptr, 16));
    }
    return branches;
}

std::vector<std::string> Destinations(const std::map<std::uint64_t, std::set<std::uint64_t>>& by) {
    std::vector<std::string> words;
    for (const auto& [destination, origins] : by) words.push_back(UpperHex(destination));
    return words;
}

const fx::MachOFixture& Thin(fx::MachOArch arch) {
    static const std::string dir = WorkDir("image_formats", "macho");
    static const fx::MachOFixture arm64 = fx::BuildMachO(dir, fx::MachOArch::Arm64);
    static const fx::MachOFixture armv7 = fx::BuildMachO(dir, fx::MachOArch::Armv7);
    return arch == fx::MachOArch::Arm64 ? arm64 : armv7;
}

const fx::MachOFixture& Fat() {
    static const fx::MachOFixture fat =
        fx::BuildFat(WorkDir("image_formats", "macho"), "fat.macho",
                     {Thin(fx::MachOArch::Armv7).path, Thin(fx::MachOArch::Arm64).path});
    return fat;
}

// find lists exactly the branches llvm-objdump shows in the text, and none
// of the words in __TEXT,__const that would decode as branches.
TEST(MachOCli, FindAsObjdumpDisassembles) {
    const std::string dir = WorkDir("image_formats", "find");
    struct Row {
        const fx::MachOFixture* file;
        std::string slice;
    };
    const Row rows[] = {{&Thin(fx::MachOArch::Arm64), ""},
                        {&Thin(fx::MachOArch::Armv7), ""},
                        {&Fat(), "arm64"},
                        {&Fat(), "armv7"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file->path + " " + row.slice);
        ASSERT_EQ(row.file->error, "");
        const auto want = ObjdumpBranches(row.file->path, row.slice);
        ASSERT_GE(want.size(), 3u);
        std::vector<std::string> args = {"find"};
        if (!row.slice.empty()) args.insert(args.end(), {"--slice", row.slice});
        args.push_back(row.file->path);
        const auto destinations = Destinations(want);
        args.insert(args.end(), destinations.begin(), destinations.end());
        // The __const words decode as a BL to the word after the first and a
        // B two words on: data, so no hit.
        const auto symbols = fx::ObjdumpSymbols(row.file->path, row.slice);
        if (const auto table = symbols.find("_table"); table != symbols.end()) {
            args.push_back(UpperHex(table->second.value + 4));
            args.push_back(UpperHex(table->second.value + 12));
        }
        const CliRun run = Cli(args, dir);
        ASSERT_EQ(run.status, 0) << Shown(run);
        EXPECT_EQ(FoundBy(run.out), want) << run.out;
    }
}

// What the reader refuses, as find and patch say it.
TEST(MachOCli, SlicesAndRefusals) {
    const std::string dir = WorkDir("image_formats", "refusals");
    const fx::MachOFixture& fat = Fat();
    ASSERT_EQ(fat.error, "");
    const CliRun none = Cli({"find", fat.path, "1000"}, dir);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("2 ARM slices: armv7 (file 4000), arm64 (file "), std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("--slice"), std::string::npos);
    const CliRun patch = Cli({"patch", "--dry-run", fat.path, "1000", "2000"}, dir);
    EXPECT_EQ(patch.status, 1) << Shown(patch);
    EXPECT_NE(patch.err.find("2 ARM slices"), std::string::npos) << patch.err;
    const CliRun base =
        Cli({"find", "--base", "1000", Thin(fx::MachOArch::Arm64).path, "1000"}, dir);
    EXPECT_EQ(base.status, 2);
    EXPECT_NE(base.err.find("Mach-O"), std::string::npos) << base.err;

    // An encrypted slice: LC_UUID (24 bytes) made LC_ENCRYPTION_INFO_64, cryptid 1.
    std::vector<std::uint8_t> bytes = Thin(fx::MachOArch::Arm64).bytes;
    std::size_t at = 32;
    for (std::uint32_t i = 0, n = fx::Get32(bytes, 16); i < n; ++i) {
        if (fx::Get32(bytes, at) == 0x1B) {
            fx::Put32(bytes, at, 0x2C);
            fx::Put32(bytes, at + 16, 1);
        }
        at += fx::Get32(bytes, at + 4);
    }
    const std::string encrypted = dir + "/encrypted.macho";
    std::FILE* f = std::fopen(encrypted.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"find", encrypted, "100000390"},
          std::vector<std::string>{"patch", "-o", dir + "/never.macho", encrypted, "100000390",
                                   "1000003a4", "bl"}}) {
        const CliRun run = Cli(args, dir);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("encrypted (LC_ENCRYPTION_INFO cryptid 1)"), std::string::npos)
            << run.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/never.macho"));
}

// A branch patched into each slice of a fat file: its report's offset is
// the whole file's, llvm-objdump shows it, no other byte changed, and the
// signature is said to no longer match.
TEST(MachOCli, PatchIntoEachSlice) {
    const std::string dir = WorkDir("image_formats", "patch");
    const fx::MachOFixture& fat = Fat();
    ASSERT_EQ(fat.error, "");
    std::map<std::string, std::uint64_t> slice_offsets;
    for (const auto& s : fx::ObjdumpSlices(fat.path)) slice_offsets[s.arch] = s.offset;
    struct Row {
        std::string slice;
        std::string symbol;  // the origin: the function's first instruction
        std::uint64_t skip;  // bytes into it
        std::string target;  // the destination's symbol
        std::string mnemonic;
        std::size_t size;
        bool signed_;  // ld64.lld signs the arm64 slice, not the armv7 one
    };
    const Row rows[] = {
        {"arm64", "_main", 4, "_main", "bl", 4, true},
        {"armv7", "_thumb_fn", 4, "_thumb_fn", "bl", 4, false},  // Thumb, by its symbol
        {"armv7", "_main", 8, "_main", "b", 4, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.slice + " " + row.symbol);
        const auto symbols = fx::ObjdumpSymbols(fat.path, row.slice);
        const std::uint64_t origin = symbols.at(row.symbol).value + row.skip;
        const std::uint64_t destination = symbols.at(row.target).value;
        std::uint64_t fileoff = 0;
        for (const auto& s : fx::ObjdumpSegments(fat.path, row.slice)) {
            if (origin >= s.vmaddr && origin < s.vmaddr + s.filesize)
                fileoff = s.fileoff + origin - s.vmaddr;
        }
        const std::uint64_t offset = slice_offsets.at(row.slice) + fileoff;
        const std::string out = dir + "/patched_" + row.slice + ".macho";
        fs::remove(out);
        const CliRun run = Cli({"patch", "--slice", row.slice, "-o", out, fat.path,
                                UpperHex(origin), UpperHex(destination), row.mnemonic},
                               dir);
        ASSERT_EQ(run.status, 0) << Shown(run);
        EXPECT_TRUE(run.out.starts_with(UpperHex(origin) + " file " + UpperHex(offset) + ": "))
            << run.out;
        if (row.signed_) {
            EXPECT_EQ(run.err,
                      "brantix-cli: warning: the code signature (LC_CODE_SIGNATURE) of \"" + out +
                          "\" no longer matches its code: re-sign it (codesign or "
                          "ldid) before it runs\n");
        } else {
            EXPECT_EQ(run.err, "");
        }

        const auto branches = ObjdumpBranches(out, row.slice);
        ASSERT_TRUE(branches.count(destination)) << UpperHex(destination);
        EXPECT_TRUE(branches.at(destination).count(origin)) << UpperHex(origin);
        const std::vector<std::uint8_t> patched = fx::ReadFileBytes(out);
        ASSERT_EQ(patched.size(), fat.bytes.size());
        for (std::size_t i = 0; i < patched.size(); ++i) {
            if (i >= offset && i < offset + row.size) continue;
            ASSERT_EQ(patched[i], fat.bytes[i]) << "byte " << i << " changed";
        }
        EXPECT_NE(
            std::vector<std::uint8_t>(patched.begin() + static_cast<long>(offset),
                                      patched.begin() + static_cast<long>(offset + row.size)),
            std::vector<std::uint8_t>(fat.bytes.begin() + static_cast<long>(offset),
                                      fat.bytes.begin() + static_cast<long>(offset + row.size)));
    }
}

const fx::NdsFixture& Rom(bool compressed) {
    static const fx::NdsFixture plain =
        fx::BuildNdsRom(WorkDir("image_formats", "nds"), "plain", false);
    static const fx::NdsFixture packed =
        fx::BuildNdsRom(WorkDir("image_formats", "nds"), "packed", true);
    return compressed ? packed : plain;
}

// find in the ARM9 decompressed lists what Capstone disassembles there.
TEST(NdsCli, FindInTheDecompressedArm9AsCapstone) {
    const std::string dir = WorkDir("image_formats", "nds_find");
    const fx::NdsFixture& rom = Rom(true);
    ASSERT_EQ(rom.error, "");
    const auto want = CapstoneArmBranches(rom.rom.arm9_loaded, 0x02000000);
    ASSERT_TRUE(want.count(0x02000800));  // the tail's BL main9, from compressed bytes
    std::vector<std::string> args = {"find", rom.path};
    const auto destinations = Destinations(want);
    args.insert(args.end(), destinations.begin(), destinations.end());
    const CliRun run = Cli(args, dir);
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_EQ(FoundBy(run.out), want) << run.out;
}

TEST(NdsCli, OverlaysAreChosenAndAmbiguityNamed) {
    const std::string dir = WorkDir("image_formats", "nds_overlays");
    const fx::NdsFixture& rom = Rom(false);
    ASSERT_EQ(rom.error, "");
    // Each overlay's first BL lands at its own bx lr: one hit in the chosen one.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& o = rom.layout.overlays[i];
        const auto want = CapstoneArmBranches(o.bytes, o.ram);
        const CliRun run = Cli(
            {"find", "--overlay", std::to_string(o.id), rom.path, UpperHex(want.begin()->first)},
            dir);
        ASSERT_EQ(run.status, 0) << Shown(run);
        EXPECT_EQ(FoundBy(run.out)[want.begin()->first], want.begin()->second);
    }
    const CliRun ambiguous = Cli({"patch", "--dry-run", rom.path, "2100000", "2100010", "b"}, dir);
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_NE(ambiguous.err.find("is not in the ARM9"), std::string::npos) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("overlay 0 2100000"), std::string::npos) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("overlay 5 2100000"), std::string::npos) << ambiguous.err;
    const CliRun missing = Cli({"find", "--overlay", "7", rom.path, "2100000"}, dir);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no ARM9 overlay 7; its overlays: 0 1 5"), std::string::npos)
        << missing.err;
    const CliRun both = Cli({"find", "--overlay", "1", "--arm7", rom.path, "2100000"}, dir);
    EXPECT_EQ(both.status, 2) << Shown(both);
    // The ARM7 is an ARMv4T core: no BLX, unless --arch says otherwise.
    const CliRun blx =
        Cli({"patch", "--dry-run", "--arm7", rom.path, "2380000", "2380010", "blx"}, dir);
    EXPECT_EQ(blx.status, 1) << Shown(blx);
    EXPECT_NE(blx.err.find("armv4t"), std::string::npos) << blx.err;
    const CliRun v5 = Cli(
        {"patch", "--dry-run", "--arm7", "--arch", "armv5", rom.path, "2380000", "2380010", "blx"},
        dir);
    EXPECT_EQ(v5.status, 0) << Shown(v5);
}

// A branch into an uncompressed overlay, written in the ROM itself: the
// bytes at the overlay's file offset, nothing else changed (the header's
// CRC and the secure area included); compressed bytes refused.
TEST(NdsCli, PatchIntoAnOverlayAndNotIntoCompressedBytes) {
    const std::string dir = WorkDir("image_formats", "nds_patch");
    const fx::NdsFixture& rom = Rom(true);
    ASSERT_EQ(rom.error, "");
    const std::string copy = dir + "/rom.nds";
    fs::copy_file(rom.path, copy, fs::copy_options::overwrite_existing);
    const auto& o = rom.layout.overlays[1];
    const std::uint64_t origin = o.ram + 8, destination = o.ram + o.bytes.size() - 4;
    const CliRun run = Cli({"patch", "--in-place", "--overlay", "1", copy, UpperHex(origin),
                            UpperHex(destination), "bl"},
                           dir);
    ASSERT_EQ(run.status, 0) << Shown(run);
    const std::uint64_t offset = rom.rom.overlay_offsets[1] + 8;
    EXPECT_TRUE(run.out.starts_with(UpperHex(origin) + " file " + UpperHex(offset) + ": "))
        << run.out;
    const std::vector<std::uint8_t> patched = fx::ReadFileBytes(copy);
    ASSERT_EQ(patched.size(), rom.rom.bytes.size());
    for (std::size_t i = 0; i < patched.size(); ++i) {
        if (i >= offset && i < offset + 4) continue;
        ASSERT_EQ(patched[i], rom.rom.bytes[i]) << "byte " << i << " changed";
    }
    const auto now = CapstoneArmBranches(
        std::vector<std::uint8_t>(patched.begin() + static_cast<long>(offset),
                                  patched.begin() + static_cast<long>(offset + 4)),
        origin);
    ASSERT_TRUE(now.count(destination)) << UpperHex(destination);

    for (const auto& [address, what] : std::vector<std::pair<std::uint64_t, std::string>>{
             {0x02005000, "which the ROM holds compressed (BLZ)"}, {0x02000800, "secure area"}}) {
        const CliRun refused =
            Cli({"patch", "--in-place", copy, UpperHex(address), "2000000", "b"}, dir);
        EXPECT_EQ(refused.status, 1) << Shown(refused);
        EXPECT_NE(refused.err.find(what), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("nothing was written"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(fx::ReadFileBytes(copy), patched);
}

// A module whose text ends in zeros, the run --cave auto takes in a Switch
// module: 24000-28000, its rodata and data after it.
std::vector<std::uint8_t> FarNsoText() {
    std::vector<std::uint8_t> text(0x28000, 0);
    const std::vector<std::uint8_t> nop = {0x1F, 0x20, 0x03, 0xD5};
    for (std::size_t at = 0; at < 0x24000; at += 4)
        std::copy(nop.begin(), nop.end(), text.begin() + static_cast<long>(at));
    return text;
}

std::vector<std::uint8_t> FarNso(const std::vector<std::uint8_t>& text) {
    fx::NsoFile nso;
    nso.segments[0] = {text, 0x0, fx::LiteralBlock(text)};
    nso.segments[1] = {std::vector<std::uint8_t>(0x800, 2), 0x28000, {}};
    nso.segments[2] = {std::vector<std::uint8_t>(0x400, 3), 0x29000, {}};
    return fx::WriteNso(nso);
}

// A branch no cave can serve says why in the terms of what was given: the
// distance to the nearest cave, or the module's end, which no veneer
// passes.
TEST(NsoCli, AnUnservedBranchNamesWhatStandsInTheWay) {
    const std::string dir = WorkDir("image_formats", "nso_refusals");
    const std::vector<std::uint8_t> bytes = FarNso(FarNsoText());
    const std::string path = dir + "/far.nso";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string e = "brantix-cli: error: ";
    const std::string nothing = e + "nothing was written\n";
    const std::string outside = e + "destination 100000000 lies outside the module (0-29400)\n" + nothing;
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Row& row : std::vector<Row>{
             // The cave starts 0x14010 past the TBZ; its destination is 0x10000 behind it.
             {{"--cave", "auto", path, "10000", "0", "tbz", "x1,", "#5"},
              e + "no --cave with room for the veneer lies in reach of the TBZ at 10000: TBZ "
                  "reaches -32768..+32764 bytes from PC; the nearest room, at 24010, is +81936 "
                  "(+0x14010)\n" + nothing},
             {{path, "10000", "100000000", "bl"}, outside},
             {{"--cave", "auto", path, "10000", "100000000", "bl"}, outside},
             {{"--cave", "auto", "--veneer", "short", path, "10000", "100000000", "bl"}, outside},
         }) {
        std::vector<std::string> args = {"patch", "--format", "ips32", "--dry-run"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const CliRun run = Cli(args, dir);
        EXPECT_EQ(run.status, 1) << Shown(run);
        EXPECT_EQ(run.out, "") << Shown(run);
        EXPECT_EQ(run.err, row.err) << Shown(run);
    }
}

// A module cut short: find and patch refuse it in the same words.
TEST(NsoCli, FindAndPatchWordADamagedModuleAlike) {
    const std::string dir = WorkDir("image_formats", "nso_cut");
    std::vector<std::uint8_t> bytes = FarNso(FarNsoText());
    bytes.resize(bytes.size() / 2);
    const std::string path = dir + "/cut.nso";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const CliRun found = Cli({"find", path, "100"}, dir);
    const CliRun patched = Cli({"patch", "--format", "ips32", "--dry-run", path, "10", "20"}, dir);
    EXPECT_EQ(found.status, 2) << Shown(found);
    EXPECT_EQ(patched.status, 1) << Shown(patched);
    const std::string head = "brantix-cli: error: cannot read the image \"" + path + "\": the NSO's ";
    EXPECT_EQ(found.err.substr(0, head.size()), head) << Shown(found);
    EXPECT_EQ(patched.err, found.err + "brantix-cli: error: nothing was written\n") << Shown(patched);
}

// A module whose text ends in zeros, the run --cave auto takes in a Switch
// module. A TBZ reaches 32 KiB, so one at 0x20000 to 0x100 goes through a
// veneer there, a B, as it reaches and the module loads anywhere; the
// IPS32 applied to the text as a loader would, the text read back by GNU
// objdump.
TEST(NsoCli, TbzGoesThroughAVeneerAtTheEndOfText) {
    if (std::system("command -v aarch64-linux-gnu-objdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "aarch64-linux-gnu-objdump is missing";
    const std::string dir = WorkDir("image_formats", "nso_veneer");
    using Bytes = std::vector<std::uint8_t>;
    Bytes text = FarNsoText();
    const auto put = [&](const std::string& name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    const std::string path = put("far.nso", FarNso(text));

    const CliRun run = Cli(
        {"patch", "--format", "ips32", "--cave", "auto", path, "20000", "100", "tbz", "x1,", "#5"},
        dir);
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_NE(run.err.find("--cave auto: 24010-28000"), std::string::npos) << run.err;
    const patch::testing::ReadPatch read = patch::testing::ReadIps32(
        std::span(reinterpret_cast<const std::uint8_t*>(run.out.data()), run.out.size()));
    ASSERT_EQ(read.error, "");
    ASSERT_FALSE(read.records.empty());
    for (const patch::testing::ReadRecord& r : read.records) {
        ASSERT_GE(r.offset, 0x100u);  // IPS32 counts the module's header
        ASSERT_LE(r.offset - 0x100 + r.bytes.size(), text.size());
        std::copy(r.bytes.begin(), r.bytes.end(),
                  text.begin() + static_cast<long>(r.offset - 0x100));
    }
    const std::string patched = put("far-text.bin", text);
    const std::string objdump = "aarch64-linux-gnu-objdump -D -b binary -maarch64 ";
    const fx::CommandOutput dump = fx::RunCommand(
        objdump + "--start-address=0x20000 --stop-address=0x20004 " + Quoted(patched) + " && " +
        objdump + "--start-address=0x24010 --stop-address=0x24014 " + Quoted(patched));
    ASSERT_TRUE(dump.ok) << dump.text;
    // The TBZ now goes to the veneer, the veneer on to the destination.
    EXPECT_NE(dump.text.find("tbz\tw1, #5, 0x24010"), std::string::npos) << dump.text;
    EXPECT_NE(dump.text.find("\tb\t0x100"), std::string::npos) << dump.text;
    EXPECT_NE(run.err.find("(a64_b, 4 bytes, changes nothing)"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace brantix::cli
