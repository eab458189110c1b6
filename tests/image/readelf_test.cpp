// Debian's ARM and AArch64 C libraries, files nobody here wrote, read by the
// image room and by GNU readelf: the same segments, and each function's
// state as its .dynsym value says.
#include <gtest/gtest.h>

#include <filesystem>

#include "elf_fixture.h"
#include "image.h"

namespace brantix::image {
namespace {

using fixtures::ReadelfLoads;
using fixtures::ReadelfSymbols;

// A cross C library and the instruction set its headers must give. The pair covers 32-bit ELF,
// where ARM and Thumb code mix, and 64-bit ELF, where there is one state.
struct Library {
    const char* path;
    Isa isa;
};

// clang-format off
const Library kLibraries[] = {
    {"/usr/arm-linux-gnueabihf/lib/libc.so.6", Isa::Arm},
    {"/usr/aarch64-linux-gnu/lib/libc.so.6",   Isa::A64},
};
// clang-format on

std::string Flags(const Segment& s) {
    // A missing right leaves a blank in its column, as in readelf's own listing: a segment that
    // can be read and run but not written gives "R E".
    return std::string(s.readable ? "R" : " ") + (s.writable ? "W" : " ") +
           (s.executable ? "E" : " ");
}

TEST(DebianLibc, SegmentsAgreeWithReadelf) {
    for (const Library& lib : kLibraries) {
        SCOPED_TRACE(lib.path);
        // A missing library fails the test rather than skipping it, and the message names the
        // packages that bring it.
        ASSERT_TRUE(std::filesystem::exists(lib.path))
            << "install libc6-armhf-cross and libc6-arm64-cross";
        const std::vector<std::uint8_t> file = fixtures::ReadFileBytes(lib.path);
        const ImageResult read = ReadImage(file, std::nullopt);
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->default_isa, lib.isa);
        EXPECT_TRUE(read.image->position_independent);  // a shared object, ET_DYN
        const auto loads = ReadelfLoads(lib.path);
        // An empty listing would let the loop below pass without checking anything. The equal
        // counts that follow make it possible to index both lists by i, in the same order.
        ASSERT_GE(loads.size(), 2u);
        ASSERT_EQ(read.image->segments.size(), loads.size());
        for (std::size_t i = 0; i < loads.size(); ++i) {
            const Segment& s = read.image->segments[i];
            EXPECT_EQ(s.file_offset, loads[i].offset) << i;
            EXPECT_EQ(s.address, loads[i].vaddr) << i;
            EXPECT_EQ(s.content_size, loads[i].filesz) << i;
            EXPECT_EQ(s.memory_size, loads[i].memsz) << i;
            EXPECT_EQ(Flags(s), loads[i].flags) << i;
            // The content has to point into the file's own buffer at the segment's offset, so file
            // must live as long as the image.
            EXPECT_EQ(s.content.data(), file.data() + loads[i].offset) << i;
        }
    }
}

// Every defined function of .dynsym: where readelf's segments say its first
// bytes lie, and (32-bit ARM) Thumb exactly when its value is odd.
TEST(DebianLibc, FunctionsLieWhereReadelfSaysInTheirState) {
    for (const Library& lib : kLibraries) {
        SCOPED_TRACE(lib.path);
        const std::vector<std::uint8_t> file = fixtures::ReadFileBytes(lib.path);
        const ImageResult read = ReadImage(file, std::nullopt);
        ASSERT_TRUE(read.image) << read.error;
        // On 32-bit ARM the state must come from the function symbols, whose low bit marks Thumb.
        // AArch64 has no second state, so there is no source to name.
        EXPECT_EQ(read.image->state_source,
                  lib.isa == Isa::Arm ? StateSource::FunctionSymbols : StateSource::None);
        const auto loads = ReadelfLoads(lib.path);
        std::size_t checked = 0, thumb = 0;
        for (const auto& sym : ReadelfSymbols(lib.path, true)) {
            // An undefined symbol has no place in this file, and a function under four bytes could
            // not fill the lookup below.
            if (sym.type != "FUNC" || sym.ndx == "UND" || sym.size < 4) continue;
            // Bit 0 marks Thumb and is not part of the address: the value 0x1235 names code at
            // 0x1234. AArch64 functions start at multiples of 4, so nothing changes there.
            const std::uint64_t start = sym.value & ~std::uint64_t{1};
            SCOPED_TRACE(sym.name);
            const LocateResult at = Locate(*read.image, start, 4);
            ASSERT_TRUE(at.location) << at.error;
            // The expected segment is found from readelf's list alone, so that Locate is not
            // checked against itself. The bound is filesz and not memsz, since the zero-filled
            // tail has no bytes in the file.
            const auto load = std::find_if(loads.begin(), loads.end(), [&](const auto& l) {
                return l.vaddr <= start && start < l.vaddr + l.filesz;
            });
            ASSERT_NE(load, loads.end());
            EXPECT_EQ(at.location->file_offset, load->offset + (start - load->vaddr));
            EXPECT_EQ(at.location->bytes.data(), file.data() + *at.location->file_offset);
            EXPECT_TRUE(read.image->segments[at.location->segment].executable);
            const CodeState expected = lib.isa == Isa::A64    ? CodeState::Unknown
                                       : (sym.value & 1) != 0 ? CodeState::Thumb
                                                              : CodeState::Arm;
            EXPECT_EQ(StateAt(*read.image, start), expected);
            // The state must hold up to the function's last byte, not only at its symbol. The size
            // counts from the address without the Thumb bit.
            EXPECT_EQ(StateAt(*read.image, start + sym.size - 1), expected);
            thumb += (sym.value & 1);
            ++checked;
        }
        // These floors prove that the loop did its work: with an empty symbol list, or one with
        // hardly any Thumb functions, the checks inside it would show little.
        EXPECT_GT(checked, 1000u);
        if (lib.isa == Isa::Arm) {
            EXPECT_GT(thumb, 1000u);
        }
    }
}

// What is code: exactly the executable sections readelf lists; a byte of
// any other allocated section is not, by that section's name, nor are the
// headers.
TEST(DebianLibc, CodeIsTheExecutableSectionsReadelfLists) {
    for (const Library& lib : kLibraries) {
        SCOPED_TRACE(lib.path);
        const std::vector<std::uint8_t> file = fixtures::ReadFileBytes(lib.path);
        const ImageResult read = ReadImage(file, std::nullopt);
        ASSERT_TRUE(read.image) << read.error;
        const Image& image = *read.image;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> expected, got;
        std::size_t data = 0;
        for (const fixtures::ReadelfSection& s : fixtures::ReadelfSections(lib.path)) {
            // A section without the A flag is not loaded, a NOBITS one has no bytes in the file,
            // and an empty one has no first or last byte to ask about.
            if (s.flags.find('A') == std::string::npos || s.type == "NOBITS" || s.size == 0)
                continue;
            SCOPED_TRACE(s.name);
            if (s.flags.find('X') != std::string::npos) {
                // One range for each executable section, in readelf's order. The lists are
                // compared whole at the end, so a merged, missing or reordered range fails.
                expected.emplace_back(s.addr, s.addr + s.size);
                EXPECT_EQ(WhyNotCode(image, s.addr).kind, NotCodeKind::None);
                continue;
            }
            // The first and last bytes are asked for, since a boundary wrong by one shows there.
            for (const std::uint64_t at : {s.addr, s.addr + s.size - 1}) {
                const NotCode why = WhyNotCode(image, at);
                EXPECT_EQ(why.kind, NotCodeKind::Section);
                EXPECT_EQ(why.name, s.name);
            }
            ++data;
        }
        for (const CodeRange& range : CodeRanges(image)) got.emplace_back(range.begin, range.end);
        EXPECT_EQ(got, expected);
        // Guards against a listing in which no data section was found, which would leave the name
        // checks above unused.
        EXPECT_GT(data, 10u);
        // The first segment loads the file from offset 0 at address 0.
        EXPECT_EQ(WhyNotCode(image, 0).kind, NotCodeKind::ElfHeader);
        // The program headers come right after the ELF header, which is 64 bytes long in 64-bit
        // files and 52 in 32-bit ones.
        EXPECT_EQ(WhyNotCode(image, image.elf64 ? 64 : 52).kind, NotCodeKind::ProgramHeaders);
    }
}

}  // namespace
}  // namespace brantix::image
