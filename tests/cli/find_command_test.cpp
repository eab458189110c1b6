// brantix-cli find as a process: on an ELF file GNU as and ld made with
// ARM code, Thumb code and data side by side, on Debian's armhf C library
// against what GNU objdump prints, on raw files for its errors and exit
// statuses, and with thousands of destinations on standard input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "../support/missing_oracle.h"
#include "cli_test_support.h"
#include "elf_fixture.h"

namespace brantix::cli {
namespace {

namespace fixtures = image::fixtures;

const std::string kWork = std::string(BRANTIX_TEST_WORK_DIR) + "/find";

struct Process {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ShellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted.append("'\\''");
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The built program with these arguments and standard input.
Process RunProgram(const std::vector<std::string>& args, const std::string& input = "") {
    std::filesystem::create_directories(kWork);
    const std::string in = kWork + "/stdin", out = kWork + "/stdout", err = kWork + "/stderr";
    WriteBytes(in, input);
    std::string command = ShellQuoted(BRANTIX_CLI_EXE);
    for (const std::string& arg : args) command.append(" ").append(ShellQuoted(arg));
    command.append(" <").append(in).append(" >").append(out).append(" 2>").append(err);
    Process run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

Process RunFind(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "find");
    return RunProgram(args, input);
}

std::string Shown(const std::vector<std::string>& args, const Process& run) {
    std::string text = "find";
    for (const std::string& arg : args) text += " " + arg;
    return text + ": exit " + std::to_string(run.status) + ", stdout \"" + run.out +
           "\", stderr \"" + run.err + "\"";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The origins of find's lines, each as hex.
std::vector<std::uint64_t> Origins(const std::string& out) {
    std::vector<std::uint64_t> origins;
    for (const std::string& line : Lines(out))
        origins.push_back(std::stoull(line.substr(0, line.find(' ')), nullptr, 16));
    return origins;
}

// ---- ARM, Thumb and data side by side ----------------------------------

// Each state calls a target of its own; the data words are branches to
// them too, in the other state's eyes or their own, and must not be hits
// unless --isa says to read every executable byte in one state.
constexpr const char* kMixedSource = R"(
    .syntax unified
    .section .text.arm, "ax", %progbits
    .arm
    .global arm_target, arm_calls, arm_data
    .type arm_target, %function
arm_target:
    bx lr
arm_calls:
    bl arm_target
    beq arm_target
    blx thumb_target
arm_data:
    .word 0xEB000000 | (((arm_target - arm_data - 8) >> 2) & 0xFFFFFF)
    mov r0, #0
    bx lr

    .section .text.thumb, "ax", %progbits
    .thumb
    .global thumb_target, thumb_calls, thumb_data
    .type thumb_target, %function
    .thumb_func
thumb_target:
    bx lr
thumb_calls:
    bl thumb_target
    b.n thumb_target
    blx arm_target
    cbz r0, thumb_after
thumb_data:
    .short 0xE000 | (((thumb_target - thumb_data - 4) >> 1) & 0x7FF)
    .short 0
thumb_after:
    nop
    bx lr
)";

constexpr const char* kMixedScript = R"(
ENTRY(arm_target)
PHDRS { arm PT_LOAD; thumb PT_LOAD; }
SECTIONS {
  .text.arm 0x00A04010 : { *(.text.arm) } :arm
  .text.thumb 0x00B00F04 : { *(.text.thumb) } :thumb
  /DISCARD/ : { *(.ARM.attributes) }
}
)";

// objdump -d's branches to a target: the origins of lines "addr: ... <sym>".
std::set<std::uint64_t> ObjdumpCallers(const std::string& disassembly, std::uint64_t target) {
    std::set<std::uint64_t> origins;
    std::ostringstream wantedText;
    wantedText << '\t' << std::hex << target << " <";
    const std::string wanted = wantedText.str();
    for (const std::string& line : Lines(disassembly)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || line.find(wanted) == std::string::npos) continue;
        origins.insert(std::stoull(line.substr(0, colon), nullptr, 16));
    }
    return origins;
}

struct MixedCase {
    std::vector<std::string> options;
    std::string target;                 // symbol
    std::vector<std::string> expected;  // lines, "@symbol+N" for the origin
};

class FindInMixedElf : public ::testing::TestWithParam<MixedCase> {};

TEST_P(FindInMixedElf, HitsOnlyInTheRightState) {
    const MixedCase& c = GetParam();
    std::filesystem::create_directories(kWork);
    const fixtures::ElfFixture elf = fixtures::BuildElf(fixtures::ElfTool::ArmLittle, kWork,
                                                        "find_mixed", kMixedSource, kMixedScript);
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const std::uint64_t target = elf.symbols.at(c.target) & ~std::uint64_t{1};
    std::vector<std::string> args = c.options;
    args.push_back(elf.path);
    args.push_back(UpperHex(elf.symbols.at(c.target)));  // odd for Thumb, as a symbol is
    const Process run = RunFind(args);
    std::string want;
    for (const std::string& line : c.expected) {
        const std::size_t plus = line.find('+'), blank = line.find(' ');
        const std::uint64_t at = (elf.symbols.at(line.substr(1, plus - 1)) & ~std::uint64_t{1}) +
                                 std::stoull(line.substr(plus + 1, blank - plus - 1));
        want += UpperHex(at) + line.substr(blank) + " " + UpperHex(target) + "\n";
    }
    EXPECT_EQ(run.status, 0) << Shown(args, run);
    EXPECT_EQ(run.out, want) << Shown(args, run);
    EXPECT_EQ(run.err, "") << Shown(args, run);

    // In the file's own states, exactly what objdump, reading them the same,
    // prints as branches there.
    if (c.options.empty()) {
        const fixtures::CommandOutput objdump =
            fixtures::RunCommand("arm-none-eabi-objdump -d " + elf.path);
        ASSERT_TRUE(objdump.ok);
        const std::vector<std::uint64_t> found = Origins(run.out);
        EXPECT_EQ(std::set<std::uint64_t>(found.begin(), found.end()),
                  ObjdumpCallers(objdump.text, target))
            << objdump.text;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, FindInMixedElf,
    ::testing::Values(
        MixedCase{{}, "arm_target", {"@arm_calls+0 BL", "@arm_calls+4 BEQ", "@thumb_calls+6 BLX"}},
        MixedCase{{}, "thumb_target", {"@arm_calls+8 BLX", "@thumb_calls+0 BL", "@thumb_calls+4 B.N"}},
        MixedCase{{"--calls"}, "thumb_target", {"@arm_calls+8 BLX", "@thumb_calls+0 BL"}},
        // Every executable byte as A32: the data word is a BL; Thumb code is
        // none of these.
        MixedCase{{"--isa", "arm"}, "arm_target", {"@arm_calls+0 BL", "@arm_calls+4 BEQ", "@arm_data+0 BL"}},
        MixedCase{{"--isa", "thumb"}, "thumb_target", {"@thumb_calls+0 BL", "@thumb_calls+4 B.N", "@thumb_data+0 B.N"}}));
// clang-format on

// ---- Debian's armhf C library against objdump ---------------------------

constexpr const char* kArmLibc = "/usr/arm-linux-gnueabihf/lib/libc.so.6";

TEST(FindInLibc, EveryCallObjdumpShowsIsFound) {
    if (!std::filesystem::exists(kArmLibc)) BRANTIX_MISSING_ORACLE(kArmLibc << " is not installed");
    const fixtures::CommandOutput objdump =
        fixtures::RunCommand(std::string("arm-none-eabi-objdump -d ") + kArmLibc);
    ASSERT_TRUE(objdump.ok);
    // Functions called from all over the library, by their dynamic symbols.
    const std::vector<std::string> names = {"__stack_chk_fail", "malloc", "free",        "abort",
                                            "memset",           "strlen", "__libc_fatal"};
    std::map<std::uint64_t, std::string> functions;
    for (const fixtures::ReadelfSymbol& s : fixtures::ReadelfSymbols(kArmLibc, true)) {
        const std::string name = s.name.substr(0, s.name.find('@'));
        if (s.type == "FUNC" && s.ndx != "UND" &&
            std::find(names.begin(), names.end(), name) != names.end())
            functions[s.value] = name;
    }
    ASSERT_GE(functions.size(), names.size());
    // Destinations from standard input as the symbols give them: odd, Thumb.
    std::string input = "# called from all over libc\n";
    for (const auto& [value, name] : functions) input += UpperHex(value) + "  ; " + name + "\n";

    const std::vector<std::string> args = {"--isa", "thumb", kArmLibc, "-"};
    const Process run = RunFind(args, input);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::uint64_t> found = Origins(run.out);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    const std::set<std::uint64_t> hits(found.begin(), found.end());
    std::size_t expected = 0;
    for (const auto& [value, name] : functions) {
        const std::set<std::uint64_t> callers = ObjdumpCallers(objdump.text, value & ~1u);
        EXPECT_GT(callers.size(), 0u) << name;
        expected += callers.size();
        for (const std::uint64_t origin : callers)
            EXPECT_TRUE(hits.count(origin))
                << name << " called at " << UpperHex(origin) << " not found";
    }
    EXPECT_GT(expected, 1000u);
    // Hits objdump does not show are places inside other instructions or in
    // data: a few, not a second copy.
    EXPECT_LE(found.size(), expected + expected / 50) << run.out;

    // --count tallies the same hits per destination, in the order given.
    const Process counted = RunFind({"--isa", "thumb", "--count", kArmLibc, "-"}, input);
    ASSERT_EQ(counted.status, 0) << counted.err;
    std::uint64_t total = 0;
    const std::vector<std::string> lines = Lines(counted.out);
    ASSERT_EQ(lines.size(), functions.size()) << counted.out;
    auto function = functions.begin();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(0, line.find(' ')), UpperHex(function->first)) << line;
        total += std::stoull(line.substr(line.find(' ') + 1));
        ++function;
    }
    EXPECT_EQ(total, found.size());
}

const std::string& ArmLibcDisassembly() {
    static const std::string text =
        fixtures::RunCommand(std::string("arm-none-eabi-objdump -d ") + kArmLibc).text;
    return text;
}

bool IsCondition(std::string_view c) {
    static const std::set<std::string_view> kConditions = {"eq", "ne", "cs", "cc", "hs", "lo",
                                                           "mi", "pl", "vs", "vc", "hi", "ls",
                                                           "ge", "lt", "gt", "le", "al"};
    return kConditions.count(c) != 0;
}

// Every branch to an address objdump -d prints: origin to destination.
std::map<std::uint64_t, std::uint64_t> ObjdumpBranches(const std::string& disassembly) {
    std::map<std::uint64_t, std::uint64_t> branches;
    for (const std::string& line : Lines(disassembly)) {
        // "   1e176:\tf7ff ff47 \tbl\t1e008 <abort@@GLIBC_2.4>"
        const std::size_t colon = line.find(":\t");
        const std::size_t tab = colon == std::string::npos ? colon : line.find('\t', colon + 2);
        if (tab == std::string::npos) continue;
        const std::size_t end = line.find('\t', tab + 1);
        const std::size_t marker = line.find(" <", end);
        if (end == std::string::npos || marker == std::string::npos) continue;
        std::string mnemonic = line.substr(tab + 1, end - tab - 1);
        if (mnemonic.ends_with(".w") || mnemonic.ends_with(".n"))
            mnemonic.resize(mnemonic.size() - 2);
        const std::string_view m = mnemonic;
        const bool branch = m == "b" || m == "bl" || m == "blx" || m == "cbz" || m == "cbnz" ||
                            (m.size() == 3 && m[0] == 'b' && IsCondition(m.substr(1))) ||
                            (m.size() == 4 && m.starts_with("bl") && IsCondition(m.substr(2)));
        if (!branch) continue;
        const std::string operands = line.substr(end + 1, marker - end - 1);
        const std::size_t last = operands.find_last_of(" ,");
        const std::string target = last == std::string::npos ? operands : operands.substr(last + 1);
        branches[std::stoull(line.substr(0, colon), nullptr, 16)] =
            std::stoull(target, nullptr, 16);
    }
    return branches;
}

// The library has no mapping symbols: each function's state holds to the
// next function, as objdump reads it. The default search finds in Thumb
// functions, in the ARM memcpy and in the local functions between exported
// ones exactly the branches objdump prints there, and no A32 reading of
// Thumb code.
TEST(FindInLibc, FunctionStatesReachToTheNextFunction) {
    if (!std::filesystem::exists(kArmLibc)) BRANTIX_MISSING_ORACLE(kArmLibc << " is not installed");
    const std::map<std::uint64_t, std::uint64_t> branches = ObjdumpBranches(ArmLibcDisassembly());
    ASSERT_GT(branches.size(), 50000u);
    std::set<std::uint64_t> chosen;
    const std::vector<std::string> names = {"abort", "malloc", "free", "wmemcpy"};
    for (const fixtures::ReadelfSymbol& s : fixtures::ReadelfSymbols(kArmLibc, true)) {
        const std::string name = s.name.substr(0, s.name.find('@'));
        if (s.type == "FUNC" && s.ndx != "UND" &&
            std::find(names.begin(), names.end(), name) != names.end())
            chosen.insert(s.value & ~std::uint64_t{1});
        // The ARM memcpy: the places its own branches go to.
        if (name == "__aeabi_memcpy") {
            for (const auto& [origin, destination] : branches) {
                if (destination > s.value && destination < s.value + s.size)
                    chosen.insert(destination);
            }
        }
    }
    ASSERT_GT(chosen.size(), names.size() + 10);
    std::string input;
    for (const std::uint64_t destination : chosen) input += UpperHex(destination) + "\n";
    std::map<std::string, std::set<std::string>> by;  // "" (default), "thumb", "arm": lines
    for (const std::string isa : {"", "thumb", "arm"}) {
        std::vector<std::string> args = {kArmLibc, "-"};
        if (!isa.empty()) args.insert(args.begin(), {"--isa", isa});
        const Process run = RunFind(args, input);
        ASSERT_EQ(run.status, 0) << Shown(args, run);
        for (const std::string& line : Lines(run.out)) by[isa].insert(line);
    }
    std::set<std::uint64_t> confirmed;
    for (const auto& [origin, destination] : branches) {
        if (chosen.count(destination)) confirmed.insert(origin);
    }
    std::set<std::string> wanted;  // the one state's hits that objdump confirms
    for (const std::string isa : {"thumb", "arm"}) {
        for (const std::string& line : by[isa]) {
            if (confirmed.count(std::stoull(line.substr(0, line.find(' ')), nullptr, 16)))
                wanted.insert(line);
        }
    }
    EXPECT_EQ(by[""], wanted);
    std::set<std::uint64_t> found;
    for (const std::string& line : by[""]) found.insert(std::stoull(line, nullptr, 16));
    EXPECT_EQ(found, confirmed);
}

// A Thumb BL as objdump shows it: where, to where, and its two halfwords.
struct ThumbCall {
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
    std::string halfwords[2];
};

// The first small local function objdump shows that saves the return
// address and calls straight on ("push {r3, lr}" then a Thumb BL): such
// stubs sit behind exported functions' literal pools, with no symbol of
// their own. Found in the listing, so a rebuilt library finds its own.
std::optional<ThumbCall> FirstLocalStubCall(const std::string& disassembly) {
    const std::vector<std::string> lines = Lines(disassembly);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].ends_with("\tpush\t{r3, lr}")) continue;
        // "   1e176:\tf7ff ff47 \tbl\t1e008 <abort@@GLIBC_2.4>"
        const std::string& line = lines[i + 1];
        const std::size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.size() < colon + 12) continue;
        const std::string code = line.substr(colon + 2, 10);
        if (code[4] != ' ' || code[9] != ' ' || line.compare(colon + 12, 4, "\tbl\t") != 0) continue;
        ThumbCall call;
        call.origin = std::stoull(line.substr(0, colon), nullptr, 16);
        call.destination = std::stoull(line.substr(colon + 16), nullptr, 16);
        call.halfwords[0] = code.substr(0, 4);
        call.halfwords[1] = code.substr(5, 4);
        return call;
    }
    return std::nullopt;
}

// patch reads the same states: the Thumb BL of a local function after an
// exported one, as objdump shows it, is one patch may write.
TEST(FindInLibc, PatchTakesTheThumbCallObjdumpShows) {
    if (!std::filesystem::exists(kArmLibc)) BRANTIX_MISSING_ORACLE(kArmLibc << " is not installed");
    const std::optional<ThumbCall> call = FirstLocalStubCall(ArmLibcDisassembly());
    ASSERT_TRUE(call.has_value()) << "objdump shows no push {r3, lr} followed by a Thumb BL";
    const std::map<std::uint64_t, std::uint64_t> branches = ObjdumpBranches(ArmLibcDisassembly());
    ASSERT_EQ(branches.count(call->origin), 1u);
    ASSERT_EQ(branches.at(call->origin), call->destination);
    // Memory order: each halfword little-endian, the first one first.
    auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string& h0 = call->halfwords[0];
    const std::string& h1 = call->halfwords[1];
    const std::string bytes = upper(h0.substr(2) + h0.substr(0, 2) + h1.substr(2) + h1.substr(0, 2));
    const std::string origin = UpperHex(call->origin);
    const std::string destination = UpperHex(call->destination);
    const std::vector<std::string> args = {"patch", "--dry-run", kArmLibc, origin, destination,
                                           "bl"};
    const Process run = RunProgram(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, origin + " file " + origin + ": " + bytes + " (BL " + destination + ") -> " +
                           bytes + " (BL " + destination + ")\n");
    EXPECT_EQ(run.err, "");
}

// Over the whole file, every branch objdump prints is found in one run;
// the further hits are halfwords inside Thumb 32-bit instructions, a few.
TEST(FindInLibc, EveryBranchObjdumpShowsIsFoundByDefault) {
    if (!std::filesystem::exists(kArmLibc)) BRANTIX_MISSING_ORACLE(kArmLibc << " is not installed");
    const std::map<std::uint64_t, std::uint64_t> branches = ObjdumpBranches(ArmLibcDisassembly());
    std::set<std::uint64_t> destinations;
    for (const auto& [origin, destination] : branches) destinations.insert(destination);
    std::string input;
    for (const std::uint64_t destination : destinations) input += UpperHex(destination) + "\n";
    const Process run = RunFind({kArmLibc, "-"}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::uint64_t, std::string> hits;
    for (const std::string& line : Lines(run.out)) hits[std::stoull(line, nullptr, 16)] = line;
    std::size_t missed = 0;
    for (const auto& [origin, destination] : branches) {
        const auto hit = hits.find(origin);
        // Built by append: gcc 12 warns falsely (-Wrestrict) on " " + text.
        const std::string tail = std::string(" ").append(UpperHex(destination));
        if (hit == hits.end() || !hit->second.ends_with(tail)) {
            if (++missed <= 10)
                ADD_FAILURE() << UpperHex(origin) << " to " << UpperHex(destination)
                              << " not found";
        }
    }
    EXPECT_EQ(missed, 0u) << "of " << branches.size();
    EXPECT_LE(hits.size(), branches.size() + branches.size() / 200);
}

// ---- Errors and exit statuses, on raw files ------------------------------

struct StatusCase {
    std::vector<std::string> args;  // @NAME: a file of the table below
    std::string input;
    int status;
    std::string out;
    std::string err;  // what stderr must contain; empty: nothing at all
};

// A32 B to 8001000 at 8000000; A64 TBNZ W5 #3 to 7100012400 at 7100012340;
// Thumb BL to 8001236 at 8000000.
const std::map<std::string, std::string> kFiles = {
    {"arm", std::string("\xFE\x03\x00\xEA", 4)},
    {"a64", std::string("\x05\x06\x18\x37", 4)},
    {"thumb", std::string("\x01\xF0\x19\xF9", 4)},
    {"empty", ""},
    {"bad\x01name", ""},
    {"new\nline", ""},
};

class FindStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FindStatus, ExitsAsGrepWithNothingHalfPrinted) {
    const StatusCase& c = GetParam();
    std::filesystem::create_directories(kWork);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        if (!arg.starts_with("@")) {
            args.push_back(arg);
            continue;
        }
        const std::string path = kWork + "/" + arg.substr(1) + ".bin";
        if (kFiles.count(arg.substr(1))) WriteBytes(path, kFiles.at(arg.substr(1)));
        args.push_back(path);
    }
    const Process run = RunFind(args, c.input);
    EXPECT_EQ(run.status, c.status) << Shown(args, run);
    EXPECT_EQ(run.out, c.out) << Shown(args, run);
    if (c.err.empty())
        EXPECT_EQ(run.err, "") << Shown(args, run);
    else
        EXPECT_TRUE(run.err.starts_with("brantix-cli: error: ") &&
                    run.err.find(c.err) != std::string::npos)
            << Shown(args, run);
    // One message, one line, whatever bytes a file name holds.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.err.empty() ? 0 : 1)
        << Shown(args, run);
    EXPECT_EQ(std::count_if(run.err.begin(), run.err.end(),
                            [](char b) { return b != '\n' && (b < 0x20 || b > 0x7E); }),
              0)
        << Shown(args, run);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, FindStatus,
    ::testing::Values(
        StatusCase{{"--base", "8000000", "@arm", "8001000"}, "", 0, "8000000 B 8001000\n", ""},
        StatusCase{{"--base", "0x8000000", "@arm", "1", "8001000"}, "", 0, "8000000 B 8001000\n", ""},
        StatusCase{{"--base", "8000000", "@arm", "8001004"}, "", 1, "", ""},
        StatusCase{{"--base", "8000000", "--calls", "@arm", "8001000"}, "", 1, "", ""},
        StatusCase{{"--base", "8000000", "--count", "@arm", "8001000", "8001001", "8001004"}, "", 0, "8001000 1\n8001001 1\n8001004 0\n", ""},
        StatusCase{{"--base", "8000000", "--count", "@arm", "8001004"}, "", 1, "8001004 0\n", ""},
        StatusCase{{"--isa", "a64", "--base", "7100012340", "@a64", "7100012400"}, "", 0, "7100012340 TBNZ W5 #3 7100012400\n", ""},
        StatusCase{{"--isa", "thumb", "--base", "8000000", "@thumb", "8001237"}, "", 0, "8000000 BL 8001236\n", ""},
        StatusCase{{"--isa", "thumb", "--base", "8000000", "--arch", "armv5", "@thumb", "8001236"}, "", 0, "8000000 BL 8001236\n", ""},
        StatusCase{{"--base", "8000000", "@arm", "-"}, "# none\n\n8001000 // the one\r\n", 0, "8000000 B 8001000\n", ""},
        StatusCase{{"@empty", "0"}, "", 2, "", "the file is empty"},
        // Errors: nothing on stdout, exit 2.
        StatusCase{{"@missing", "1000"}, "", 2, "", "cannot read \"" + kWork + "/missing.bin\": "},
        // Every file name in quotes, its unprintable bytes escaped.
        StatusCase{{"@bad\x01name", "0"}, "", 2, "", "cannot read the image \"" + kWork + "/bad\\x01name.bin\": the file is empty"},
        StatusCase{{"@new\nline", "0"}, "", 2, "", "cannot read the image \"" + kWork + "/new\\nline.bin\": the file is empty"},
        StatusCase{{"@gone\x7F\\", "0"}, "", 2, "", "cannot read \"" + kWork + "/gone\\x7F\\\\.bin\": "},
        StatusCase{{"@gone\nline", "0"}, "", 2, "", "cannot read \"" + kWork + "/gone\\nline.bin\": "},
        StatusCase{{"/", "0"}, "", 2, "", "cannot read \"/\": "},
        StatusCase{{"--base", "1", "@bad\x01name", "0"}, "", 2, "", "the image \"" + kWork + "/bad\\x01name.bin\""},
        StatusCase{{"/bin/ls", "1DBF5CC"}, "", 2, "", "cannot read the image \"/bin/ls\": the file is not an ARM or AArch64 ELF file (machine 62)"},
        StatusCase{{"@arm"}, "", 2, "", "find needs a DESTINATION"},
        StatusCase{{}, "", 2, "", "find needs IMAGE and DESTINATION"},
        StatusCase{{"@arm", "8001000", "xyz"}, "", 2, "", "destination \"xyz\" has \"x\""},
        // find takes no --lenient: no hint of it.
        StatusCase{{"@arm", "80001G0"}, "", 2, "", "destination \"80001G0\" has \"G\" at column 6, which is not a hex digit; see --help\n"},
        StatusCase{{"@arm", "-"}, "8000\n80001G0 # two\n", 2, "", "line 2: destination \"80001G0\" has \"G\" at column 6, which is not a hex digit\n"},
        StatusCase{{"@arm", "123456789"}, "", 2, "", "has 9 significant hex digits; an address has at most 8"},
        StatusCase{{"--isa", "a64", "@a64", "12345678901234567"}, "", 2, "", "has 17 significant"},
        StatusCase{{"--base", "8000000", "@arm", "-"}, "8001000\n8001000 8001004\n", 2, "", "line 2: a line holds one destination"},
        StatusCase{{"--base", "8000000", "@arm", "-"}, "8001000\nq\n", 2, "", "line 2: destination \"q\""},
        StatusCase{{"@arm", "-", "-"}, "", 2, "", "more than once"},
        StatusCase{{"--base", "100000000", "@arm", "1"}, "", 2, "", "past the end of arm's addresses"},
        StatusCase{{"--base", "FFFFFFFC", "@arm", "1"}, "", 1, "", ""},  // its last byte at the end
        StatusCase{{"--base", "FFFFFFFE", "@arm", "1"}, "", 2, "", "is not a multiple of 4"},
        StatusCase{{"--base", "x", "@arm", "1"}, "", 2, "", "--base \"x\" is not an address"},
        StatusCase{{"--isa", "a64", "--arch", "armv7", "@a64", "1"}, "", 2, "", "a64"},
        StatusCase{{"--format", "word", "@arm", "1"}, "", 2, "", "--format is not an option of find"}));
// clang-format on

// An image on a pipe: find reads it whole, as grep does; patch, which
// writes, still takes only a regular file. Run by the shell, as a user's
// pipe is.
struct PipeCase {
    std::string command;  // @CLI the program, @ARM the A32 file, @FIFO a FIFO's path
    int status;
    std::string out;
    std::string err;  // what stderr must contain; empty: nothing at all
};

class FindPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(FindPipe, ReadsTheImageWholeFromAPipe) {
    const PipeCase& c = GetParam();
    std::filesystem::create_directories(kWork);
    const std::string arm = kWork + "/pipe-arm.bin", fifo = kWork + "/pipe-fifo";
    WriteBytes(arm, kFiles.at("arm"));
    std::filesystem::remove(fifo);
    std::string command = c.command;
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@CLI", BRANTIX_CLI_EXE},
                                      {"@ARM", arm},
                                      {"@FIFO", fifo}}) {
        for (std::size_t at = command.find(mark); at != std::string::npos; at = command.find(mark))
            command.replace(at, mark.size(), ShellQuoted(value));
    }
    const Process shell = [&] {
        const std::string out = kWork + "/pipe-out", err = kWork + "/pipe-err";
        const int raw = std::system(("(" + command + ") >" + out + " 2>" + err).c_str());
        return Process{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(out), ReadText(err)};
    }();
    // A writer left waiting on the FIFO, had find not opened it, is let go.
    if (const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    EXPECT_EQ(shell.status, c.status) << command << ": " << shell.err;
    EXPECT_EQ(shell.out, c.out) << command << ": " << shell.err;
    if (c.err.empty())
        EXPECT_EQ(shell.err, "") << command;
    else
        EXPECT_NE(shell.err.find(c.err), std::string::npos) << command << ": " << shell.err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pipes, FindPipe, ::testing::Values(
    PipeCase{"cat @ARM | @CLI find --base 8000000 - 8001000", 0, "8000000 B 8001000\n", ""},
    PipeCase{"cat @ARM | @CLI find --base 8000000 /dev/stdin 8001000", 0, "8000000 B 8001000\n", ""},
    PipeCase{"mkfifo @FIFO && { cat @ARM > @FIFO & } && @CLI find --base 8000000 @FIFO 8001000", 0, "8000000 B 8001000\n", ""},
    PipeCase{"@CLI find --base 8000000 - 8001000 < @ARM", 0, "8000000 B 8001000\n", ""},
    PipeCase{"printf '' | @CLI find - 0", 2, "", "cannot read the image \"-\": the file is empty"},
    PipeCase{"cat @ARM | @CLI find --base 8000000 - -", 2, "", "error: IMAGE - and the destinations' - both read standard input: give the image's file, or the destinations as arguments; see --help\n"},
    PipeCase{"cat @ARM | @CLI patch --dry-run --base 8000000 /dev/stdin 0 4", 1, "", "it is not a regular file"}
));
// clang-format on

TEST(FindStatus, BaseWithAnElfIsRefused) {
    std::filesystem::create_directories(kWork);
    const fixtures::ElfFixture elf = fixtures::MixedArmElf(kWork);
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const std::vector<std::string> args = {"--base", "1000", elf.path, "1000"};
    const Process run = RunFind(args);
    EXPECT_EQ(run.status, 2) << Shown(args, run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--base does not apply"), std::string::npos) << run.err;
}

// ---- Thousands of destinations -----------------------------------------

// Random bytes hold branches everywhere: the hits for 5,000 destinations
// read from standard input are those of the same destinations given as
// arguments a few hundred at a time, in address order.
TEST(FindManyDestinations, StandardInputIsTheArgumentsInOnePass) {
    std::filesystem::create_directories(kWork);
    std::mt19937 random(18);
    std::string bytes(1 << 20, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string path = kWork + "/random.bin";
    WriteBytes(path, bytes);
    for (const char* isa : {"arm", "thumb", "a64"}) {
        std::vector<std::string> destinations;
        std::string input;
        for (int i = 0; i < 5000; ++i) {
            destinations.push_back(UpperHex(0x8000000 + 2 * (random() % (1 << 19))));
            input += destinations.back() + "\n";
        }
        const Process all = RunFind({"--isa", isa, "--base", "8000000", path, "-"}, input);
        ASSERT_EQ(all.status, 0) << all.err;
        std::vector<std::string> merged;
        for (std::size_t from = 0; from < destinations.size(); from += 500) {
            std::vector<std::string> args = {"--isa", isa, "--base", "8000000", path};
            args.insert(args.end(), destinations.begin() + static_cast<std::ptrdiff_t>(from),
                        destinations.begin() + static_cast<std::ptrdiff_t>(from + 500));
            const Process part = RunFind(args);
            ASSERT_LE(part.status, 1) << part.err;
            for (std::string& line : Lines(part.out)) merged.push_back(std::move(line));
        }
        const std::vector<std::uint64_t> origins = Origins(all.out);
        EXPECT_TRUE(std::is_sorted(origins.begin(), origins.end())) << isa;
        std::vector<std::string> lines = Lines(all.out);
        EXPECT_GT(lines.size(), 5u) << isa;
        std::sort(lines.begin(), lines.end());
        // A destination given twice, in two parts, gives its hits twice.
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        EXPECT_EQ(lines, merged) << isa;
    }
}

}  // namespace
}  // namespace brantix::cli
