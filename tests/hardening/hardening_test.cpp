// The built brantix.exe read back byte by byte: the loader protections it
// asks for, what it imports, and its size. Each check is also shown to
// catch its fault on a copy of the exe with that one fault put in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe_image.h"

namespace brantix::hardening {
namespace {

// Runs a table of checks over what ReadPeImage extracts from the exe, then tests the checks
// themselves. BuiltExe expects each check to hold on the exe as built. FaultyExe patches a copy
// and expects only the check named in caughtBy to fail, so the two tables have to be kept in step.
// BrokenExe damages a copy so far that the reader must refuse it with an error text. The tests
// share one cached reading of the file and change only their own copies.
std::string g_exePath;  // from the command line

// A file that cannot be opened gives an empty vector and no error, which is why the parameterised
// tests assert first that there are bytes.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values other than EOF, and a plain char above 7F can be
    // negative, hence the cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// holds is true when the exe is as wanted; fault describes the opposite case. name is also the key
// that Fault::caughtBy refers to.
struct Check {
    const char* name;
    std::function<bool(const PeImage&)> holds;
    const char* fault;  // what the fault means for the user
};

void PrintTo(const Check& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<Check>& Checks() {
    static const std::vector<Check> checks = {
        {"Pe32I386",
         [](const PeImage& p) { return p.magic == kMagicPe32 && p.machine == kMachineI386; },
         "the exe is not a 32-bit x86 program"},
        {"GuiSubsystem", [](const PeImage& p) { return p.subsystem == kSubsystemWindowsGui; },
         "starting the exe opens a console window beside the calculator"},
        {"DynamicBase",
         [](const PeImage& p) {
             return (p.dllCharacteristics & kDllCharacteristicsDynamicBase) != 0;
         },
         "the exe always loads at the same address (no ASLR)"},
        {"NxCompat",
         [](const PeImage& p) { return (p.dllCharacteristics & kDllCharacteristicsNxCompat) != 0; },
         "the exe's data can be executed (no DEP)"},
        {"Relocations", [](const PeImage& p) { return p.relocationCount > 0; },
         "the exe has no relocations, so the loader cannot move it despite DYNAMIC_BASE"},
        {"NoWritableCode",
         [](const PeImage& p) {
             return std::none_of(p.sections.begin(), p.sections.end(), [](const PeSection& s) {
                 return (s.characteristics & kSectionMemWrite) &&
                        (s.characteristics & kSectionMemExecute);
             });
         },
         "a section of the exe is both writable and executable"},
        {"OnlySystemDlls",
         [](const PeImage& p) {
             static const std::vector<std::string> system = {
                 "KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "COMCTL32.DLL", "MSVCRT.DLL"};
             // all_of is true for an empty list, so an exe with no imports has to be turned down
             // separately. Upper case is used because Windows ignores case in DLL names.
             return !p.importedDlls.empty() &&
                    std::all_of(p.importedDlls.begin(), p.importedDlls.end(),
                                [](const std::string& dll) {
                                    return std::find(system.begin(), system.end(), Upper(dll)) !=
                                           system.end();
                                });
         },
         "the exe needs a DLL that a bare Windows does not have"},
        {"AtMost256KiB", [](const PeImage& p) { return p.fileSize <= 256 * 1024; },
         "the exe is larger than 256 KiB"},
    };
    return checks;
}

const Check& CheckNamed(const std::string& name) {
    for (const Check& c : Checks()) {
        if (name == c.name) return c;
    }
    // Reached when a caughtBy is misspelt: no check is then expected to fail, and the one that
    // does looks up its fault text here.
    throw std::invalid_argument(name);
}

const std::vector<std::uint8_t>& ExeBytes() {
    // Read on the first call only, so g_exePath must be set before that; changing it later has no
    // effect.
    static const std::vector<std::uint8_t> bytes = ReadFile(g_exePath);
    return bytes;
}

std::string Describe(const PeImage& p) {
    std::string text = "sections:";
    for (const PeSection& s : p.sections) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "%08X", static_cast<unsigned>(s.characteristics));
        text += " " + s.name + "(" + flags + ")";
    }
    text += "; imports:";
    for (const std::string& dll : p.importedDlls) text += " " + dll;
    return text + "; relocations: " + std::to_string(p.relocationCount);
}

class BuiltExe : public ::testing::TestWithParam<Check> {};

TEST_P(BuiltExe, PassesCheck) {
    ASSERT_FALSE(ExeBytes().empty()) << "could not read " << g_exePath;
    const PeReadResult read = ReadPeImage(ExeBytes());
    ASSERT_TRUE(read.image) << g_exePath << " is no PE32 image: " << read.error;
    EXPECT_TRUE(GetParam().holds(*read.image)) << g_exePath << ": " << GetParam().fault << "\n"
                                               << Describe(*read.image);
}

INSTANTIATE_TEST_SUITE_P(Hardening, BuiltExe, ::testing::ValuesIn(Checks()),
                         [](const auto& test) { return std::string(test.param.name); });

// The reader sees what is really there: the exe's code, its five system
// libraries and the relocation directory it carries.
TEST(BuiltExeReader, FindsTheKnownParts) {
    const PeReadResult read = ReadPeImage(ExeBytes());
    ASSERT_TRUE(read.image) << read.error;
    const PeImage& p = *read.image;
    const auto hasSection = [&](const char* name) {
        return std::any_of(p.sections.begin(), p.sections.end(),
                           [&](const PeSection& s) { return s.name == name; });
    };
    EXPECT_TRUE(hasSection(".text")) << Describe(p);
    EXPECT_TRUE(hasSection(".reloc")) << Describe(p);
    std::vector<std::string> imports;
    for (const std::string& dll : p.importedDlls) imports.push_back(Upper(dll));
    // Sorting makes the comparison independent of the order in the import table. A library listed
    // twice would still show as a difference.
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{"COMCTL32.DLL", "GDI32.DLL", "KERNEL32.DLL",
                                                 "MSVCRT.DLL", "USER32.DLL"}))
        << Describe(p);
    EXPECT_EQ(p.fileSize, ExeBytes().size());
}

// Faults put into a copy of the exe, at the places the documented header
// layout gives.
std::uint32_t PeOffset(const std::vector<std::uint8_t>& b) {
    // The DOS header stores the offset of the PE signature at 3C, low byte first: 80 00 00 00
    // gives 80. The top byte is made unsigned before the shift, since 80 hex or more shifted by 24
    // does not fit an int. b must hold at least 64 bytes.
    return b[0x3C] | b[0x3D] << 8 | b[0x3E] << 16 | static_cast<std::uint32_t>(b[0x3F]) << 24;
}
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::size_t OptionalHeader(const std::vector<std::uint8_t>& b) {
    // The signature takes 4 bytes and the COFF header after it 20.
    return PeOffset(b) + 24;
}
std::size_t SectionHeaderNamed(const std::vector<std::uint8_t>& b, const char* name) {
    // The section table follows the optional header, whose size is stored 16 bytes into the COFF
    // header. With a PE offset of 80 hex and a size of E0, the table starts at 80 + 18 + E0 = 178
    // hex.
    const std::size_t table = OptionalHeader(b) + Get16(b, PeOffset(b) + 20);
    for (std::size_t at = table; at + 40 <= b.size(); at += 40) {
        // A section name that fills its 8 bytes has no terminating zero, so the comparison stops
        // at 8.
        if (std::strncmp(reinterpret_cast<const char*>(&b[at]), name, 8) == 0) return at;
    }
    throw std::runtime_error(std::string("no section ") + name);
}
void ReplaceAll(std::vector<std::uint8_t>& b, const std::string& from, const std::string& to) {
    for (auto it = b.begin();
         (it = std::search(it, b.end(), from.begin(), from.end())) != b.end();) {
        // Overwrites in place, so from and to must have the same length; a longer to would run
        // over the bytes behind the name.
        it = std::copy(to.begin(), to.end(), it);
    }
}

struct Fault {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> putIn;
    const char* caughtBy;
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

const std::vector<Fault>& Faults() {
    static const std::vector<Fault> faults = {
        {"Amd64Machine", [](auto& b) { Put16(b, PeOffset(b) + 4, 0x8664); }, "Pe32I386"},
        {"ConsoleSubsystem", [](auto& b) { Put16(b, OptionalHeader(b) + 68, 3); }, "GuiSubsystem"},
        {"NoDynamicBase",
         [](auto& b) {
             const std::size_t at = OptionalHeader(b) + 70;
             // Clears this one bit and keeps the other flags, because the NxCompat check must
             // still pass on this copy.
             Put16(b, at, Get16(b, at) & ~kDllCharacteristicsDynamicBase);
         },
         "DynamicBase"},
        {"NoNxCompat",
         [](auto& b) {
             const std::size_t at = OptionalHeader(b) + 70;
             Put16(b, at, Get16(b, at) & ~kDllCharacteristicsNxCompat);
         },
         "NxCompat"},
        // Base relocation entry of the data directories: its size made 0.
        {"NoRelocations",
         [](auto& b) {
             // In PE32 the data directories start 96 bytes into the optional header and take 8
             // bytes each, a 4-byte address and then the size. For entry 5 that is 96 + 40 + 4 =
             // 140.
             const std::size_t size = OptionalHeader(b) + 96 + 5 * 8 + 4;
             Put16(b, size, 0);
             Put16(b, size + 2, 0);
         },
         "Relocations"},
        {"WritableText", [](auto& b) { b[SectionHeaderNamed(b, ".text") + 39] |= 0x80; },
         "NoWritableCode"},
        {"ForeignDll", [](auto& b) { ReplaceAll(b, "USER32.dll", "USERXX.dll"); },
         "OnlySystemDlls"},
        {"TooLarge", [](auto& b) { b.resize(256 * 1024 + 1); }, "AtMost256KiB"},
    };
    return faults;
}

class FaultyExe : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultyExe, IsCaughtByItsCheckAlone) {
    std::vector<std::uint8_t> bytes = ExeBytes();
    ASSERT_FALSE(bytes.empty()) << "could not read " << g_exePath;
    GetParam().putIn(bytes);
    // Catches a patch that changes nothing, for example when ReplaceAll does not find the DLL name
    // in that exact spelling.
    ASSERT_NE(bytes, ExeBytes()) << "the fault was not put in";
    const PeReadResult read = ReadPeImage(bytes);
    ASSERT_TRUE(read.image) << read.error;
    for (const Check& check : Checks()) {
        // False for the one check that must fail, true for the others. The std::string makes this
        // compare the texts and not the pointers.
        const bool expected = check.name != std::string(GetParam().caughtBy);
        EXPECT_EQ(check.holds(*read.image), expected)
            << "check " << check.name << (expected ? " failed" : " passed") << " on an exe where "
            << CheckNamed(GetParam().caughtBy).fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, FaultyExe, ::testing::ValuesIn(Faults()),
                         [](const auto& test) { return std::string(test.param.name); });

// Bytes that are no PE32 image are refused with a reason, never read past.
struct Broken {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> breakIt;
};

void PrintTo(const Broken& b, std::ostream* os) {
    *os << b.name;
}

class BrokenExe : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenExe, IsRefused) {
    std::vector<std::uint8_t> bytes = ExeBytes();
    ASSERT_FALSE(bytes.empty()) << "could not read " << g_exePath;
    GetParam().breakIt(bytes);
    const PeReadResult read = ReadPeImage(bytes);
    // The message is built only when the expectation fails, and then there is an image to
    // describe.
    EXPECT_FALSE(read.image) << "read as an image: " << Describe(*read.image);
    EXPECT_FALSE(read.error.empty());
}

// DosHeaderOnly leaves 63 bytes, which cuts off the last byte of the PE offset. PeOffsetPastEnd
// makes that byte 7F, so the offset is at least 7F000000 hex. The next two cuts end 6 bytes into
// the COFF header and halfway through a 40-byte section header.
INSTANTIATE_TEST_SUITE_P(
    Hardening, BrokenExe,
    ::testing::Values(Broken{"Empty", [](auto& b) { b.clear(); }},
                      Broken{"DosHeaderOnly", [](auto& b) { b.resize(0x3F); }},
                      Broken{"NoMz", [](auto& b) { b[0] = 'X'; }},
                      Broken{"Pe32Plus", [](auto& b) { Put16(b, OptionalHeader(b), 0x20B); }},
                      Broken{"PeOffsetPastEnd", [](auto& b) { b[0x3F] = 0x7F; }},
                      Broken{"CutInCoffHeader", [](auto& b) { b.resize(PeOffset(b) + 10); }},
                      Broken{"CutInSectionTable",
                             [](auto& b) { b.resize(SectionHeaderNamed(b, ".text") + 20); }},
                      // Everything from the import table on is gone.
                      Broken{"CutBeforeImports",
                             [](auto& b) {
                                 const std::size_t idata = SectionHeaderNamed(b, ".idata");
                                 // A section header stores the file position of its data at byte
                                 // 20. Three of the four bytes are enough for positions below 16
                                 // MiB.
                                 b.resize(b[idata + 20] | b[idata + 21] << 8 | b[idata + 22] << 16);
                             }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace brantix::hardening

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Only the path may be left once gtest has taken its flags. Without it the run ends here, even
    // with --gtest_list_tests.
    if (argc != 2) {
        std::fprintf(stderr, "usage: hardening_tests PATH-OF-brantix.exe\n");
        return 2;
    }
    brantix::hardening::g_exePath = argv[1];
    return RUN_ALL_TESTS();
}
