// find --through-veneers on files GNU ld and lld linked with far calls, on
// ARM, Thumb and AArch64 cores: every call objdump shows going to one of
// the linker's veneers or thunks must be listed, with that veneer's target,
// and nothing else through a veneer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cli_test_support.h"
#include "elf_fixture.h"

namespace brantix::cli {
namespace {

namespace fs = std::filesystem;
using image::fixtures::RunCommand;

// Far functions 64 MiB (A32, Thumb) or 256 MiB (AArch64) from their callers:
// beyond every form's reach, so the linker puts a veneer between.
const char* const kArmSource =
    ".syntax unified\n"
    ".arm\n"
    ".global _start\n.type _start, %function\n"
    "_start:\n  bl far_arm\n  bl far_thumb\n  b far_arm\n  bx lr\n"
    ".thumb\n.type tfun, %function\n.thumb_func\n"
    "tfun:\n  bl far_thumb\n  bl far_arm\n  bx lr\n"
    ".section .far, \"ax\"\n"
    ".arm\n.global far_arm\n.type far_arm, %function\nfar_arm:\n  mov r0, #1\n  bx lr\n"
    ".thumb\n.thumb_func\n.global far_thumb\n.type far_thumb, %function\n"
    "far_thumb:\n  movs r0, #2\n  bx lr\n";

// Thumb-2 adds B.W far; armv7-a only.
const char* const kThumb2Extra =
    ".text\n.thumb\n.type tfun2, %function\n.thumb_func\ntfun2:\n  b.w far_thumb\n";

// The BL and the B sit at different origins, so each makes its own entry in the expected set even
// where one veneer serves both.
const char* const kA64Source =
    ".global _start\n.type _start, %function\n"
    "_start:\n  bl far_a64\n  b far_a64\n  ret\n"
    ".section .far, \"ax\"\n.global far_a64\n.type far_a64, %function\n"
    "far_a64:\n  mov x0, #1\n  ret\n";

// One assemble-and-link setup of the test. march is empty on the AArch64 rows, where the assembler
// takes no -march; on the others it also decides whether the B.W source is added.
struct Link {
    std::string name;
    bool a64;
    std::string march;  // -march for the ARM assembler
    std::string linker;  // the command, with its far layout
};

// ARM rows: 0x4010000 - 0x10000 = 0x4000000, 64 MiB, against the 32 MiB an A32 BL reaches. AArch64
// rows: 0x10400000 - 0x400000 = 0x10000000, 256 MiB, against 128 MiB. A smaller gap could let the
// linker branch directly, leaving nothing to expect. Each name is also the stem of the row's
// files, so keep them distinct.
const Link kLinks[] = {
    {"gnu_v4t", false, "armv4t",
     "arm-none-eabi-ld -Ttext=0x10000 --section-start=.far=0x4010000"},
    {"gnu_v5", false, "armv5te",
     "arm-none-eabi-ld -Ttext=0x10000 --section-start=.far=0x4010000"},
    {"gnu_v7", false, "armv7-a",
     "arm-none-eabi-ld -Ttext=0x10000 --section-start=.far=0x4010000"},
    {"gnu_v7_pic", false, "armv7-a",
     "arm-none-eabi-ld --pic-veneer -Ttext=0x10000 --section-start=.far=0x4010000"},
    {"gnu_v4t_pic", false, "armv4t",
     "arm-none-eabi-ld --pic-veneer -Ttext=0x10000 --section-start=.far=0x4010000"},
    {"lld_v7", false, "armv7-a",
     "ld.lld-14 -Ttext=0x10000 --section-start=.far=0x4010000"},
    {"lld_v7_pie", false, "armv7-a",
     "ld.lld-14 --pie -Ttext=0x10000 --section-start=.far=0x4010000"},
    {"gnu_a64", true, "",
     "aarch64-linux-gnu-ld -Ttext=0x400000 --section-start=.far=0x10400000"},
    {"lld_a64", true, "",
     "ld.lld-14 -Ttext=0x400000 --section-start=.far=0x10400000"},
    {"lld_a64_pie", true, "",
     "ld.lld-14 --pie -Ttext=0x400000 --section-start=.far=0x10400000"},
};

// "origin -> target" for every branch objdump shows to a veneer, outside
// the veneers themselves; the target read from the veneer's name.
std::set<std::string> ObjdumpVeneerCalls(const std::string& dump,
                                         const std::map<std::string, std::uint64_t>& targets) {
    std::set<std::string> calls;
    std::istringstream lines(dump);
    std::string line;
    // Carried from a symbol's header line to the instruction lines below it, until the next
    // header.
    bool inVeneer = false;
    // GNU ld names its stubs with "veneer" or, for ARM/Thumb interworking, "_from_"; lld uses
    // "Thunk". Takes a whole header line as well as a bare symbol.
    const auto isVeneer = [](const std::string& name) {
        return name.find("veneer") != std::string::npos || name.find("Thunk") != std::string::npos ||
               name.find("_from_") != std::string::npos;
    };
    while (std::getline(lines, line)) {
        // "00010018 <__far_arm_veneer>:" starts a symbol.
        if (!line.empty() && line.back() == ':' && line.find(" <") != std::string::npos) {
            inVeneer = isVeneer(line);
            continue;
        }
        // In "10000: ... bl 10018 <__far_arm_veneer>" the last " <" opens the destination's symbol
        // and the first colon ends the origin. Lines lacking either, such as section titles, are
        // skipped below.
        const std::size_t open = line.rfind(" <");
        const std::size_t colon = line.find(':');
        if (inVeneer || open == std::string::npos || colon == std::string::npos) continue;
        const std::string symbol = line.substr(open + 2, line.find('>', open) - open - 2);
        // "<__far_a64_veneer+0x18>": past a veneer (ld's branch over its stubs).
        if (!isVeneer(symbol) || symbol.find('+') != std::string::npos) continue;
        std::string origin = line.substr(0, colon);
        origin.erase(0, origin.find_first_not_of(' '));
        // A substring match is enough because no target's name lies within another's, nor in the
        // interworking suffixes: "__far_thumb_from_arm" holds far_thumb but not far_arm.
        for (const auto& [name, address] : targets) {
            if (symbol.find(name) == std::string::npos) continue;
            // The text must equal, character for character, what the test builds from the
            // program's own lines, hence the upper case.
            std::string call = Upper(origin);
            call.append(" -> ").append(UpperHex(address));
            calls.insert(call);
        }
    }
    return calls;
}

TEST(FindThroughVeneers, EveryCallThroughALinkersVeneerAsObjdumpShowsIt) {
    const fs::path dir = fs::path(BRANTIX_TEST_WORK_DIR) / "find_veneers";
    fs::create_directories(dir);
    for (const Link& link : kLinks) {
        SCOPED_TRACE(link.name);
        const std::string base = (dir / link.name).string();
        std::string source = link.a64 ? kA64Source : kArmSource;
        // The extra source opens with .text because kArmSource ends in .far; without that, tfun2
        // would land beside far_thumb and need no veneer.
        if (link.march == "armv7-a") source += kThumb2Extra;
        {
            // Closed before the assembler runs, so that the whole source is on disk by then.
            std::FILE* file = std::fopen((base + ".s").c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fwrite(source.data(), 1, source.size(), file);
            std::fclose(file);
        }
        const std::string as =
            link.a64 ? "aarch64-linux-gnu-as" : "arm-none-eabi-as -march=" + link.march;
        // && keeps the linker from running on a failed assembly, and both commands' messages go
        // into built.text for the assertion.
        const auto built = RunCommand(as + " -o '" + base + ".o' '" + base + ".s' 2>&1 && " +
                                      link.linker + " -e _start -o '" + base + ".elf' '" + base +
                                      ".o' 2>&1");
        ASSERT_TRUE(built.ok) << built.text;
        std::map<std::string, std::uint64_t> targets;
        std::string destinations;
        for (const auto& s : image::fixtures::ReadelfSymbols(base + ".elf", false)) {
            if (s.name == "far_arm" || s.name == "far_thumb" || s.name == "far_a64") {
                // A Thumb function's symbol value has bit 0 set as the state flag: 0x4010009
                // stands for code at 0x4010008. The veneer's target is compared as an address, so
                // the bit is cleared.
                targets[s.name] = s.value & ~std::uint64_t{1};
                destinations.append(" ").append(Hex(s.value & ~std::uint64_t{1}));
            }
        }
        ASSERT_FALSE(targets.empty());
        const std::string objdump = link.a64 ? "aarch64-linux-gnu-objdump" : "arm-none-eabi-objdump";
        const auto dump = RunCommand(objdump + " -d '" + base + ".elf'");
        ASSERT_TRUE(dump.ok);
        const std::set<std::string> expected = ObjdumpVeneerCalls(dump.text, targets);
        // Two empty sets would compare equal, so a link without veneers must stop here instead of
        // passing.
        ASSERT_FALSE(expected.empty()) << "the linker put no veneer in:\n" << dump.text;

        // The destinations given are the far functions themselves, not the veneers, so find has to
        // follow each veneer to its end.
        const auto found = RunCommand(std::string("'") + BRANTIX_CLI_EXE +
                                      "' find --through-veneers '" + base + ".elf'" + destinations);
        ASSERT_TRUE(found.ok) << found.text;
        std::set<std::string> through;
        std::istringstream lines(found.text);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t at = line.find(" (veneer to ");
            if (at == std::string::npos) continue;
            std::string call = line.substr(0, line.find(' '));
            // " (veneer to " is 12 characters, and one more comes off for the closing parenthesis:
            // " (veneer to 4010000)" is 20 long, and 20 - 13 leaves the 7 digits.
            call.append(" -> ").append(line, at + 12, line.size() - at - 13);
            through.insert(call);
        }
        // Set equality fails on a missed call as well as on an extra one.
        EXPECT_EQ(through, expected) << found.text << "\n" << dump.text;

        // Without the option none of them is a hit.
        const auto plain = RunCommand(std::string("'") + BRANTIX_CLI_EXE + "' find '" + base +
                                      ".elf'" + destinations);
        EXPECT_EQ(plain.text.find("veneer"), std::string::npos) << plain.text;
        for (const std::string& call : expected) {
            // Looks for the origin alone, as "10000 "; the blank keeps it from matching the start
            // of a longer address.
            EXPECT_EQ(plain.text.find(call.substr(0, call.find(' ')) + " "), std::string::npos)
                << call;
        }
    }
}

}  // namespace
}  // namespace brantix::cli
