// The scan on real code nobody here wrote: Debian's ARM (Thumb-2 and A32)
// and AArch64 C libraries. For chosen functions and branch targets, every
// branch GNU objdump prints to one of them is a hit, and every further hit
// (inside another instruction, in a literal pool) is one cstool, given that
// place's bytes alone, also reads as a branch there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "branch_scan.h"
#include "oracle_run.h"
#include "../support/missing_oracle.h"
#include "oracle_support.h"

namespace brantix {
namespace {

using oracle::Hex;
using oracle::Number;
using oracle::Run;

struct Library {
    const char* name;
    const char* path;
    const char* tools;  // binutils prefix
    bool hasArmCode;    // 32-bit: A32 and Thumb side by side
};

void PrintTo(const Library& l, std::ostream* out) {
    *out << l.path;
}

// Functions called from all over both libraries.
// clang-format off
const std::vector<std::string> kFunctions = {
    "abort", "free", "malloc", "__libc_fatal", "__stack_chk_fail", "__assert_fail", "memset",
    "__libc_malloc", "realloc", "calloc", "strchr", "__libc_dlsym",
};
// clang-format on

// One line of objdump -d: "   1e046:\tf03c fae9 \tbl\t5a61c <...>".
struct Line {
    std::uint64_t address = 0;
    std::uint32_t size = 0;
    bool thumb = false;  // its bytes printed as halfwords
    std::string mnemonic;
    std::optional<std::uint64_t> target;  // a PC-relative branch's
};

std::vector<Line> Disassemble(const Library& lib) {
    std::vector<Line> lines;
    std::istringstream out(Run(std::string(lib.tools) + "objdump -d " + lib.path));
    for (std::string text; std::getline(out, text);) {
        std::vector<std::string_view> parts;
        std::string_view rest = text;
        for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos;) {
            parts.push_back(rest.substr(0, tab));
            rest.remove_prefix(tab + 1);
        }
        parts.push_back(rest);
        if (parts.size() < 3 || !parts[0].ends_with(':')) continue;
        std::string_view address = parts[0].substr(0, parts[0].size() - 1);
        address.remove_prefix(std::min(address.find_first_not_of(' '), address.size()));
        const std::optional<std::uint64_t> at = Number("0x" + std::string(address));
        if (!at) continue;
        Line line;
        line.address = *at;
        std::istringstream bytes{std::string(parts[1])};
        for (std::string group; bytes >> group;) {
            line.size += static_cast<std::uint32_t>(group.size() / 2);
            line.thumb = group.size() == 4;
        }
        line.mnemonic = parts[2];
        if (parts.size() > 3) {
            std::string_view operands = parts[3];
            operands = operands.substr(0, operands.find(" <"));
            const std::size_t comma = operands.rfind(", ");
            if (comma != std::string_view::npos) operands.remove_prefix(comma + 2);
            line.target = Number("0x" + std::string(operands));
        }
        lines.push_back(line);
    }
    return lines;
}

// The named dynamic symbols' addresses, Thumb bit cleared.
std::vector<std::uint64_t> FunctionAddresses(const Library& lib) {
    std::vector<std::uint64_t> found;
    std::istringstream out(Run(std::string(lib.tools) + "readelf --dyn-syms -W " + lib.path));
    for (std::string text; std::getline(out, text);) {
        std::istringstream words(text);
        std::string number, value, size, type, bind, visibility, section, name;
        if (!(words >> number >> value >> size >> type >> bind >> visibility >> section >> name))
            continue;
        if (type != "FUNC" || section == "UND") continue;
        name = name.substr(0, name.find('@'));
        if (std::find(kFunctions.begin(), kFunctions.end(), name) == kFunctions.end()) continue;
        if (const std::optional<std::uint64_t> v = Number("0x" + value)) found.push_back(*v & ~1u);
    }
    return found;
}

struct Section {
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// .text as objcopy writes it out, at the address readelf gives it.
Section Text(const Library& lib) {
    Section text;
    std::istringstream out(Run(std::string(lib.tools) + "readelf -SW " + lib.path));
    for (std::string line; std::getline(out, line);) {
        const std::size_t bracket = line.find(']');
        if (bracket == std::string::npos) continue;
        std::istringstream words(line.substr(bracket + 1));
        std::string name, type, address;
        if (words >> name >> type >> address && name == ".text")
            text.address = Number("0x" + address).value_or(0);
    }
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("brantix-scan-libc-" + std::to_string(getpid()) + ".bin"))
                                 .string();
    Run(std::string(lib.tools) + "objcopy -O binary --only-section=.text " + lib.path + " " + file);
    std::ifstream in(file, std::ios::binary);
    text.bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(file);
    return text;
}

// cstool on one place's bytes alone, at that place: the branch's target.
std::optional<std::uint64_t> CstoolTarget(Isa isa, std::uint64_t origin,
                                          std::span<const std::uint8_t> bytes) {
    std::string hex;
    for (std::uint8_t b : bytes) hex += Hex(b | 0x100u).substr(1);
    const char* mode = isa == Isa::A64 ? "arm64" : isa == Isa::Thumb ? "thumb" : "arm";
    const std::string out = Run(std::string("cstool ") + mode + " " + hex + " " + Hex(origin));
    const std::size_t tab = out.find('\t');
    if (tab == std::string::npos) return {};
    std::istringstream head(out.substr(0, tab));
    std::string word, last;
    while (head >> word) last = word;
    if (!oracle::IsBranchMnemonic(isa, last, false)) return {};
    const std::string operands = out.substr(tab + 1, out.find('\n') - tab - 1);
    const std::size_t hash = operands.rfind('#');
    if (hash == std::string::npos) return {};
    return Number(operands.substr(hash + 1));
}

class ScanOnLibc : public ::testing::TestWithParam<Library> {};

TEST_P(ScanOnLibc, FindsWhatObjdumpPrintsAndOnlyBranches) {
    const Library& lib = GetParam();
    if (!std::filesystem::exists(lib.path)) BRANTIX_MISSING_ORACLE(lib.path << " is not installed");
    if (!oracle::Have(std::string(lib.tools) + "objdump") || !oracle::Have("cstool"))
        BRANTIX_MISSING_ORACLE("binutils or cstool missing");
    const Section text = Text(lib);
    ASSERT_GT(text.bytes.size(), 100000u);
    const std::vector<Line> lines = Disassemble(lib);
    ASSERT_GT(lines.size(), 100000u);

    // The functions, and every 400th distinct target objdump shows, so that
    // the conditional forms have their turn too.
    std::vector<std::uint64_t> destinations = FunctionAddresses(lib);
    ASSERT_GE(destinations.size(), 8u);
    std::set<std::uint64_t> targets;
    for (const Line& l : lines) {
        if (l.target &&
            oracle::IsBranchMnemonic(lib.hasArmCode ? Isa::Thumb : Isa::A64, l.mnemonic, false))
            targets.insert(*l.target);
    }
    std::size_t n = 0;
    for (std::uint64_t t : targets) {
        if (n++ % 400 == 0) destinations.push_back(t);
    }
    std::sort(destinations.begin(), destinations.end());
    destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());

    const std::vector<Isa> isas =
        lib.hasArmCode ? std::vector<Isa>{Isa::Thumb, Isa::Arm} : std::vector<Isa>{Isa::A64};
    std::size_t printed = 0;
    std::set<std::string> forms;
    for (Isa isa : isas) {
        ScanRequest request;
        request.isa = isa;
        request.arch = DefaultArch(isa);
        request.address = text.address;
        request.bytes = text.bytes;
        request.destinations = destinations;
        std::vector<ScanHit> hits;
        ScanBranchesInBlocks(request, 0, hits);
        std::map<std::uint64_t, ScanHit> byOrigin;
        for (const ScanHit& h : hits) byOrigin[h.origin] = h;

        // Every branch objdump prints in this state to a destination is a hit.
        std::set<std::uint64_t> listed;
        for (const Line& l : lines) {
            const bool inState = isa == Isa::A64 || l.thumb == (isa == Isa::Thumb);
            const bool inText =
                l.address >= text.address && l.address - text.address < text.bytes.size();
            if (!inState || !inText || !l.target ||
                !oracle::IsBranchMnemonic(isa, l.mnemonic, false) ||
                !std::binary_search(destinations.begin(), destinations.end(), *l.target))
                continue;
            ++printed;
            forms.insert(l.mnemonic.substr(0, 2) + std::to_string(l.size));
            listed.insert(l.address);
            const auto hit = byOrigin.find(l.address);
            ASSERT_NE(hit, byOrigin.end()) << l.mnemonic << " at " << Hex(l.address) << " to "
                                           << Hex(*l.target) << " not found";
            EXPECT_EQ(destinations[hit->second.destination], *l.target) << Hex(l.address);
            EXPECT_EQ(hit->second.size, l.size) << Hex(l.address);
        }
        // Every other hit reads, by itself, as a branch to its destination.
        for (const ScanHit& h : hits) {
            if (listed.count(h.origin) != 0) continue;
            const std::size_t at = static_cast<std::size_t>(h.origin - text.address);
            EXPECT_EQ(CstoolTarget(isa, h.origin, std::span(text.bytes).subspan(at, h.size)),
                      destinations[h.destination])
                << IsaName(isa) << " hit at " << Hex(h.origin);
        }
    }
    // Enough of them, and of several forms, to mean something.
    EXPECT_GE(printed, 200u);
    EXPECT_GE(forms.size(), 4u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Debian, ScanOnLibc, ::testing::Values(
    Library{"armhf", "/usr/arm-linux-gnueabihf/lib/libc.so.6", "arm-none-eabi-", true},
    Library{"arm64", "/usr/aarch64-linux-gnu/lib/libc.so.6", "aarch64-linux-gnu-", false}
), [](const ::testing::TestParamInfo<Library>& row) { return std::string(row.param.name); });
// clang-format on

}  // namespace
}  // namespace brantix
