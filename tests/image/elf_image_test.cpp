// ELF files written here from the header layouts: addresses through the
// PT_LOAD headers, code states from symbols, and each malformed header.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "image.h"

namespace brantix::image {
namespace {

using fixtures::ElfFile;
using fixtures::ElfLayout;
using fixtures::ElfSection;
using fixtures::ElfSegment;
using fixtures::ElfSymbol;
using fixtures::Put;
using fixtures::WriteElf;

// Crosses the two file classes with the two byte orders. name goes into failure messages, so a
// failing loop pass tells which form broke.
struct Form {
    bool elf64;
    bool big;
    const char* name;
};

// clang-format off
const Form kForms[] = {
    {false, false, "ELF32 little-endian"},
    {false, true,  "ELF32 big-endian"},
    {true,  false, "ELF64 little-endian"},
    {true,  true,  "ELF64 big-endian"},
};
// clang-format on

// A code segment, a data segment with bss after it, and a PT_NOTE over
// addresses no PT_LOAD holds, which must not map.
ElfFile TwoSegments(const Form& form) {
    ElfFile f;
    f.elf64 = form.elf64;
    f.big_endian = form.big;
    // The machine has to follow the class: 183 is AArch64 and 40 is ARM, and the reader refuses
    // either one in a file of the other class.
    f.machine = form.elf64 ? 183 : 40;
    // Values in a row are file offset, address, size in the file, size in memory, flags (5 is R-X,
    // 6 is RW, 4 is R) and type (1 is PT_LOAD, 4 is PT_NOTE). The second row has 0x100 bytes in
    // the file and 0x300 in memory, so 0x20100-0x20300 is its bss. kMapRows is worked out from
    // these numbers, so change both together.
    f.segments = {
        {0x1000, 0x8000, 0x1000, 0x1000, 5, 1},
        {0x2000, 0x20000, 0x100, 0x300, 6, 1},
        {0x1000, 0x30000, 0x100, 0x100, 4, 4},
    };
    return f;
}

// One Locate call and its answer. The rows sit on both sides of each LOAD segment's edges: the
// last byte, a read that starts inside and runs over, and the first address past the end.
struct MapRow {
    std::uint64_t address;
    std::uint64_t size;
    // Signed so that -1 can mark a refusal; 0 could not, as it is a valid file offset.
    std::int64_t offset;  // -1: an error
    // A part of the message is enough here, since the test searches for it. Short texts pin just
    // the kind of refusal, long ones also the addresses printed.
    const char* error;
};

// clang-format off
const MapRow kMapRows[] = {
    {0x8000,  4, 0x1000, ""},
    {0x8FFC,  4, 0x1FFC, ""},
    {0x8FFF,  1, 0x1FFF, ""},
    {0x8FFE,  4, -1, "8FFE+4 runs past the end of LOAD[0]'s content at 9000"},
    {0x9000,  1, -1, "9000 is in no segment; the segments: LOAD[0] 8000-9000 (file 1000), LOAD[1] 20000-20100 (bss to 20300) (file 2000)"},
    {0x7FFF,  1, -1, "7FFF is in no segment"},
    {0x7FFE,  4, -1, "7FFE is in no segment"},
    {0x20000, 4, 0x2000, ""},
    {0x200FF, 1, 0x20FF, ""},
    {0x200FE, 4, -1, "runs past the end of LOAD[1]'s content at 20100"},
    {0x20100, 4, -1, "20100 is in LOAD[1]'s zero-filled memory (bss 20100-20300)"},
    {0x202FF, 1, -1, "zero-filled memory"},
    {0x20300, 1, -1, "in no segment"},
    {0x30000, 4, -1, "in no segment"},
};
// clang-format on

TEST(ElfImage, MapsThroughLoadSegments) {
    for (const Form& form : kForms) {
        // Has to outlive the image and its locations: the pointer check below expects Locate to
        // hand back bytes inside this very vector.
        const std::vector<std::uint8_t> file = WriteElf(TwoSegments(form));
        const ImageResult read = ReadImage(file, std::nullopt);
        // An ASSERT leaves the test at once, which keeps the dereference below from running on an
        // empty result.
        ASSERT_TRUE(read.image) << form.name << ": " << read.error;
        const Image& image = *read.image;
        EXPECT_EQ(image.kind, ImageKind::Elf);
        EXPECT_EQ(image.elf64, form.elf64);
        EXPECT_EQ(image.big_endian, form.big);
        EXPECT_EQ(image.default_isa, form.elf64 ? Isa::A64 : Isa::Arm);
        // The file has three program headers, but the PT_NOTE one must not become a segment.
        ASSERT_EQ(image.segments.size(), 2u) << form.name;
        EXPECT_TRUE(image.segments[0].executable);
        EXPECT_FALSE(image.segments[0].writable);
        EXPECT_FALSE(image.segments[1].executable);
        EXPECT_TRUE(image.segments[1].writable);
        // The size in memory is kept apart from the 0x100 bytes of content, as it takes both to
        // tell bss from an address in no segment.
        EXPECT_EQ(image.segments[1].memory_size, 0x300u);
        for (const MapRow& row : kMapRows) {
            SCOPED_TRACE(::testing::Message() << form.name << " " << std::hex << row.address);
            const LocateResult at = Locate(image, row.address, row.size);
            if (row.offset < 0) {
                EXPECT_FALSE(at.location);
                // at.error is printed on failure, so a changed wording can be read straight from
                // the test output.
                EXPECT_NE(at.error.find(row.error), std::string::npos) << at.error;
                continue;
            }
            ASSERT_TRUE(at.location) << at.error;
            // The offset is the address less the segment's address plus its file offset: 0x8FFC -
            // 0x8000 + 0x1000 = 0x1FFC.
            EXPECT_EQ(at.location->file_offset, static_cast<std::uint64_t>(row.offset));
            // Compares pointers, not contents: the location must be a view into the caller's file,
            // and a copy with equal bytes would fail.
            EXPECT_EQ(at.location->bytes.data(), file.data() + row.offset);
            EXPECT_EQ(at.location->bytes.size(), row.size);
        }
    }
}

// Checks that neither addresses nor offsets are cut to 32 bits on the way through the reader and
// Locate.
TEST(ElfImage, SixtyFourBitAddressesAboveFourGiB) {
    ElfFile f;
    f.elf64 = true;
    f.machine = 183;
    f.segments = {{0x10010, 0x7100000010, 0x40, 0x40, 5, 1}};
    const std::vector<std::uint8_t> file = WriteElf(f);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    // The last four bytes of the segment: 0x710000004C - 0x7100000010 = 0x3C, and 0x3C + 4 is its
    // whole size of 0x40. Added to the file offset 0x10010 this gives 0x1004C.
    const LocateResult at = Locate(*read.image, 0x710000004C, 4);
    ASSERT_TRUE(at.location) << at.error;
    EXPECT_EQ(at.location->file_offset, 0x1004Cu);
    // This address has the same low 32 bits as the one above, 0x0000004C, so a lookup that dropped
    // the high half would wrongly find it.
    EXPECT_NE(Locate(*read.image, 0x10000004C, 4).error.find("in no segment"), std::string::npos);
}

// The order of instructions is a separate answer from the order of the file's data, and depends on
// byte order, machine and header flags together.
TEST(ElfImage, ByteOrderOfCode) {
    // clang-format off
    struct Row { bool big; std::uint16_t machine; std::uint32_t flags; bool code_big; };
    // The second and third rows differ in the flags alone, which proves that the flag, and not the
    // file's byte order, turns the code little-endian.
    const Row rows[] = {
        {false, 40,  0,          false},
        {true,  40,  0,          true},   // BE32: instructions big-endian too
        {true,  40,  0x00800000, false},  // BE8: data big-endian, code little
        {true,  183, 0,          false},  // AArch64 code is little-endian always
    };
    // clang-format on
    for (const Row& row : rows) {
        ElfFile f;
        // Taken from the machine so that a row cannot pair a machine with the wrong class, which
        // the reader would refuse before any byte order is looked at.
        f.elf64 = row.machine == 183;
        f.big_endian = row.big;
        f.machine = row.machine;
        f.flags = row.flags;
        f.segments = {{0x100, 0x8000, 0x10, 0x10, 5, 1}};
        const std::vector<std::uint8_t> file = WriteElf(f);
        const ImageResult read = ReadImage(file, std::nullopt);
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->code_big_endian, row.code_big) << row.machine << " " << row.flags;
    }
}

// A machine number is accepted together with its class, so the table holds 40 and 183 once in the
// right class and once in the wrong one.
struct MachineRow {
    bool elf64;
    std::uint16_t machine;
    // Also picks the branch of the test: with a value the file must read, without one it must be
    // refused.
    std::optional<Isa> isa;  // nullopt: refused with the error
    const char* error;
};

// clang-format off
const MachineRow kMachineRows[] = {
    {false, 40,  Isa::Arm, ""},
    {true,  183, Isa::A64, ""},
    {true,  62,  std::nullopt, "the file is not an ARM or AArch64 ELF file (machine 62)"},
    {false, 3,   std::nullopt, "the file is not an ARM or AArch64 ELF file (machine 3)"},
    {false, 0,   std::nullopt, "the file is not an ARM or AArch64 ELF file (machine 0)"},
    {true,  40,  std::nullopt, "an ARM ELF file (machine 40) is 32-bit (ELFCLASS32), but this one is 64-bit"},
    {false, 183, std::nullopt, "an AArch64 ELF file (machine 183) is 64-bit (ELFCLASS64), but this one is 32-bit"},
};
// clang-format on

TEST(ElfImage, MachineGivesTheDefaultIsaOrIsRefused) {
    for (const MachineRow& row : kMachineRows) {
        // The machine is a two-byte field, so reading it in the wrong order shows at once: 40 is
        // 0x0028, and swapped it would be 0x2800, or 10240.
        for (const bool big : {false, true}) {
            ElfFile f;
            f.elf64 = row.elf64;
            f.big_endian = big;
            f.machine = row.machine;
            f.segments = {{0x100, 0x8000, 0x10, 0x10, 5, 1}};
            const std::vector<std::uint8_t> file = WriteElf(f);
            const ImageResult read = ReadImage(file, std::nullopt);
            SCOPED_TRACE(testing::Message() << row.machine << (row.elf64 ? " ELF64" : " ELF32")
                                            << (big ? " big" : " little"));
            if (row.isa) {
                ASSERT_TRUE(read.image) << read.error;
                EXPECT_EQ(read.image->default_isa, row.isa);
            } else {
                EXPECT_FALSE(read.image);
                // The whole message is compared here, not a part of it, so a change of wording in
                // the reader has to be made in kMachineRows too.
                EXPECT_EQ(read.error, row.error);
            }
        }
    }
}

// Each row breaks one field of a well-formed file.
struct ErrorRow {
    const char* name;
    // Picks the class of the file to break. It must agree with the field offsets and widths the
    // row's function uses, as these differ between ELF32 and ELF64.
    bool elf64;
    // Changes the finished bytes in place and may shorten them, as the rows for cut headers do.
    // The layout gives the places of the program headers, section headers and symbol table header
    // in that same file.
    std::function<void(std::vector<std::uint8_t>&, const ElfLayout&)> breaks;
    // A part of the expected message. It has to be distinct enough that another check, failing
    // earlier on the same bytes, would not match it.
    const char* error;
};

// The well-formed file that the rows of ErrorRows break. Their numbers rest on it: one segment at
// 8000-8100 from file offset 0x1000, and four sections, which are the null one, the code, the
// symbol table (2) and the string table (3).
ElfFile WithSymbols(bool elf64) {
    ElfFile f;
    f.elf64 = elf64;
    f.machine = elf64 ? 183 : 40;
    f.segments = {{0x1000, 0x8000, 0x100, 0x100, 5, 1}};
    f.sections = {{0x8000, 0x100, 6}};
    // The two-letter name matters to the string table rows. The table is a zero byte, the name and
    // its ending zero, four bytes in all: a size of 3 cuts off the ending zero, and a size of 1
    // puts the name's start, at 1, past the end.
    f.symtab = {{elf64 ? "$x" : "$a", 0x8000, 0, 0, 1}};
    return f;
}

// Overwrites one field of the ELF header, little-endian like the file from WithSymbols. Without a
// width it writes 8 or 4 bytes by class, which fits phoff and shoff; the counts and entry sizes
// are two bytes wide and must pass 2, or the write would spill into the fields after them.
void PutHeader(std::vector<std::uint8_t>& b, bool elf64, unsigned field, std::uint64_t value,
               unsigned width = 0) {
    Put(b, field, width != 0 ? width : (elf64 ? 8 : 4), value, false);
}

// Built on the first call and kept, since the rows are static. Their functions therefore capture
// the header fields by value: h32 and h64 are gone once this call returns, and references to them
// would dangle.
const std::vector<ErrorRow>& ErrorRows() {
    using B = std::vector<std::uint8_t>;
    using L = ElfLayout;
    // These give places in the ELF header; the bare numbers in the rows are places inside a table
    // entry. In an ELF32 program header 4 is the file offset, 8 the address, 16 the file size and
    // 20 the memory size. A section header is 40 bytes in ELF32 and 64 in ELF64, so symtab_header
    // plus that size reaches the string table's header. A phnum of 0xFFFF (PN_XNUM) moves the real
    // count to sh_info of section 0, at shoff + 44 in ELF64.
    const auto h32 = fixtures::HeaderFields(false);
    const auto h64 = fixtures::HeaderFields(true);
    // clang-format off
    static const std::vector<ErrorRow> rows = {
        {"magic only", false, [](B& b, const L&) { b.resize(4); }, "the ELF header is cut off"},
        {"ELF32 header cut", false, [](B& b, const L&) { b.resize(51); }, "the ELF header (52 bytes) is cut off by the end of the file (51 bytes)"},
        {"ELF64 header cut", true, [](B& b, const L&) { b.resize(63); }, "the ELF header (64 bytes) is cut off"},
        {"class 3", false, [](B& b, const L&) { b[4] = 3; }, "the ELF class 3"},
        {"data 0", false, [](B& b, const L&) { b[5] = 0; }, "the ELF data encoding 0"},
        {"phoff past end", false, [=](B& b, const L&) { PutHeader(b, false, h32.phoff, b.size() + 1); }, "the program header table (1 entries of 32 bytes at"},
        {"phoff at the last byte", true, [=](B& b, const L&) { PutHeader(b, true, h64.phoff, b.size() - 1); }, "runs past the end of the file"},
        {"phoff wraps", true, [=](B& b, const L&) { PutHeader(b, true, h64.phoff, 0xFFFFFFFFFFFFFFC0); }, "the program header table"},
        {"phnum*phentsize past end", false, [=](B& b, const L&) { PutHeader(b, false, h32.phnum, 0xFFFE, 2); }, "65534 entries of 32 bytes"},
        {"phnum*phentsize huge", true, [=](B& b, const L&) { PutHeader(b, true, h64.phnum, 0xFFFE, 2); PutHeader(b, true, h64.phentsize, 0xFFFF, 2); }, "65534 entries of 65535 bytes"},
        {"phentsize short", false, [=](B& b, const L&) { PutHeader(b, false, h32.phentsize, 16, 2); }, "entries are 16 bytes, less than the 32"},
        {"PN_XNUM count huge", true, [=](B& b, const L& l) { PutHeader(b, true, h64.phnum, 0xFFFF, 2); Put(b, l.shoff + 44, 4, 0xFFFFFFFF, false); }, "4294967295 entries of 56 bytes"},
        {"PN_XNUM without sections", false, [=](B& b, const L&) { PutHeader(b, false, h32.phnum, 0xFFFF, 2); PutHeader(b, false, h32.shoff, 0); }, "65535 entries"},
        {"segment past file end", false, [](B& b, const L& l) { Put(b, l.phoff + 16, 4, b.size(), false); Put(b, l.phoff + 20, 4, b.size(), false); }, "LOAD[0] (file 1000+"},
        {"segment offset wraps", false, [](B& b, const L& l) { Put(b, l.phoff + 4, 4, 0xFFFFFFF0, false); }, "LOAD[0] (file FFFFFFF0+100) runs past the end of the file"},
        {"segment offset wraps 64", true, [](B& b, const L& l) { Put(b, l.phoff + 8, 8, 0xFFFFFFFFFFFFFFF0, false); }, "runs past the end of the file"},
        {"filesz over memsz", false, [](B& b, const L& l) { Put(b, l.phoff + 20, 4, 0xFF, false); }, "LOAD[0]'s file size 256 exceeds its memory size 255"},
        {"ELF32 segment past 4 GiB", false, [](B& b, const L& l) { Put(b, l.phoff + 8, 4, 0xFFFFFF80, false); }, "LOAD[0] (FFFFFF80+100) runs past the end of the address space"},
        {"ELF64 segment wraps", true, [](B& b, const L& l) { Put(b, l.phoff + 16, 8, 0xFFFFFFFFFFFFFF80, false); }, "runs past the end of the address space"},
        {"segments overlap", false, [=](B& b, const L& l) { PutHeader(b, false, h32.phnum, 2, 2); for (const auto& [at, v] : {std::pair{0u, 1u}, {4u, 0x1000u}, {8u, 0x80FFu}, {16u, 1u}, {20u, 1u}}) Put(b, l.phoff + 32 + at, 4, v, false); }, "LOAD[0] (8000-8100) and LOAD[1] (80FF-8100) overlap in memory"},
        {"no PT_LOAD", false, [](B& b, const L& l) { Put(b, l.phoff, 4, 6, false); }, "no PT_LOAD segment"},
        {"section table past end", false, [=](B& b, const L&) { PutHeader(b, false, h32.shoff, b.size() - 8); }, "the section header table"},
        {"shentsize short", true, [=](B& b, const L&) { PutHeader(b, true, h64.shentsize, 40, 2); }, "entries are 40 bytes, less than the 64"},
        {"symtab past end", false, [](B& b, const L& l) { Put(b, l.symtab_header + 20, 4, 0x10000000, false); }, "symbol table in section 2"},
        {"symtab entsize 0", true, [](B& b, const L& l) { Put(b, l.symtab_header + 56, 8, 0, false); }, "gives no entry size"},
        {"symtab link past sections", false, [](B& b, const L& l) { Put(b, l.symtab_header + 24, 4, 99, false); }, "names string table 99, past the 4 sections"},
        {"strtab past end", false, [](B& b, const L& l) { Put(b, l.symtab_header + 40 + 16, 4, 0xFFFFFFF0, false); }, "string table in section 3 runs past the end of the file"},
        {"name unterminated", true, [](B& b, const L& l) { Put(b, l.symtab_header + 64 + 32, 8, 3, false); }, "symbol 1's name runs past its string table"},
        {"name past strtab", false, [](B& b, const L& l) { Put(b, l.symtab_header + 40 + 20, 4, 1, false); }, "symbol 1's name lies past its string table"},
    };
    // clang-format on
    return rows;
}

TEST(ElfImage, RefusesEachMalformedHeader) {
    for (const ErrorRow& row : ErrorRows()) {
        SCOPED_TRACE(row.name);
        ElfLayout layout;
        // Written anew for each row, because the break changes the bytes and must not carry over
        // into the next one.
        std::vector<std::uint8_t> file = WriteElf(WithSymbols(row.elf64), &layout);
        // The control: the file reads before the break, so the refusal below comes from the broken
        // field and nothing else.
        ASSERT_TRUE(ReadImage(file, std::nullopt).image) << "the unbroken file reads";
        row.breaks(file, layout);
        const ImageResult read = ReadImage(file, std::nullopt);
        // A broken symbol or section table refuses the whole file, even where the segments alone
        // could still be mapped.
        EXPECT_FALSE(read.image);
        EXPECT_NE(read.error.find(row.error), std::string::npos) << read.error;
    }
}

// A read-only PT_LOAD at file offset 0 that holds no section (lld's
// headers) under a later segment gives way to it, as the loader's later
// mapping does; every other overlap is refused.
TEST(ElfImage, OnlyASegmentOfHeadersGivesWayToALaterOne) {
    // The type is left to its default here, and the reader treats these as PT_LOAD, as the LOAD
    // names in the errors show.
    const ElfSegment code{0x1000, 0x8000, 0x100, 0x100, 5};
    // Starts at the same address as the code but at file offset 0. Its 0xD4 (212) bytes cover the
    // 52-byte ELF32 header and the two 32-byte program headers.
    const ElfSegment headers{0, 0x8000, 0xD4, 0xD4, 4};
    // The last value is the file offset. Address 0x8000 lies in both segments, so it takes the
    // offset 0x1000 to show that this section belongs to the code and not to the headers.
    const ElfSection text{0x8000, 0x100, 6, 0x1000};
    // The first row meets all the conditions for giving way. Each later row takes one of them away
    // and must bring back the overlap error.
    const struct {
        const char* name;
        std::vector<ElfSegment> segments;
        std::vector<ElfSection> sections;
        const char* error;  // "" when read
    } rows[] = {
        // clang-format off
        {"headers, then code", {headers, code}, {text}, ""},
        {"a section in the headers' segment", {headers, code}, {text, {0x8010, 0x10, 2, 0x10}},
         "LOAD[0] (8000-80D4) and LOAD[1] (8000-8100) overlap in memory"},
        {"no section table", {headers, code}, {},
         "LOAD[0] (8000-80D4) and LOAD[1] (8000-8100) overlap in memory"},
        {"headers executable", {{0, 0x8000, 0xD4, 0xD4, 5}, code}, {text},
         "LOAD[0] (8000-80D4) and LOAD[1] (8000-8100) overlap in memory"},
        {"headers with bss", {{0, 0x8000, 0xD4, 0x200, 4}, code}, {text},
         "LOAD[0] (8000-8200) and LOAD[1] (8000-8100) overlap in memory"},
        {"not at offset 0", {{0x40, 0x8000, 0x80, 0x80, 4}, code}, {text},
         "LOAD[0] (8000-8080) and LOAD[1] (8000-8100) overlap in memory"},
        {"code, then headers", {code, headers}, {text},
         "LOAD[0] (8000-8100) and LOAD[1] (8000-80D4) overlap in memory"},
        // clang-format on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ElfFile f;
        f.machine = 40;
        f.segments = row.segments;
        f.sections = row.sections;
        const std::vector<std::uint8_t> file = WriteElf(f);
        const ImageResult read = ReadImage(file, std::nullopt);
        if (*row.error != '\0') {
            EXPECT_FALSE(read.image);
            EXPECT_NE(read.error.find(row.error), std::string::npos) << read.error;
            continue;
        }
        ASSERT_TRUE(read.image) << read.error;
        // The headers' segment is dropped, not trimmed: the code segment is the one that is left.
        ASSERT_EQ(read.image->segments.size(), 1u);
        // The name keeps the program header's index. The segment that is left is first in the list
        // but still LOAD[1], so messages agree with what readelf shows.
        EXPECT_EQ(read.image->segments[0].name, "LOAD[1]");
        const LocateResult at = Locate(*read.image, 0x8000, 4);
        ASSERT_TRUE(at.location) << at.error;
        // Offset 0x1000 means the bytes come from the code; the headers' segment would have given
        // 0.
        EXPECT_EQ(at.location->file_offset, 0x1000u);
    }
}

// The headers a code segment loads are never code: a section over them is
// cut around them, and without a section table the rest of the segment is.
TEST(ElfImage, CodeLeavesOutTheHeadersTheCodeSegmentLoads) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        // ELF header plus two program headers: 64 + 2 * 56 = 176 (0xB0) in ELF64, 52 + 2 * 32 =
        // 116 (0x74) in ELF32. Code can thus start at 0x80B0 or 0x8074. The 2 is the number of
        // segments below and must change with it.
        const std::uint64_t headers = form.elf64 ? 64 + 2 * 56 : 52 + 2 * 32;
        ElfFile f;
        f.elf64 = form.elf64;
        f.big_endian = form.big;
        f.machine = form.elf64 ? 183 : 40;
        // The code segment starts at file offset 0, so the headers themselves are loaded at
        // 0x8000, in executable memory.
        f.segments = {{0, 0x8000, 0x1000, 0x1000, 5}, {0x1000, 0x20000, 0x100, 0x100, 6}};
        // Made inside the loop over the forms because the expected ranges depend on the size of
        // the headers.
        const struct {
            const char* name;
            std::vector<ElfSection> sections;
            // Half-open ranges, the end being the first address past the code.
            std::vector<std::pair<std::uint64_t, std::uint64_t>> code;
            NotCodeKind past;  // at 0x8900
        } rows[] = {
            {"no section table", {}, {{0x8000 + headers, 0x9000}}, NotCodeKind::None},
            {"a section over the headers", {{0x8000, 0x800, 6, 0}}, {{0x8000 + headers, 0x8800}},
             NotCodeKind::OutsideSections},
            {"code, then data", {{0x8100, 0x100, 6, 0x100}, {0x8200, 0x100, 2, 0x200}},
             {{0x8100, 0x8200}}, NotCodeKind::OutsideSections},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // The other fields of f stay as they are from row to row; the section list is replaced
            // as a whole.
            f.sections = row.sections;
            const std::vector<std::uint8_t> file = WriteElf(f);
            const ImageResult read = ReadImage(file, std::nullopt);
            ASSERT_TRUE(read.image) << read.error;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> code;
            // Reduced to pairs of addresses so that the comparison rests on begin and end alone.
            for (const CodeRange& r : CodeRanges(*read.image)) code.emplace_back(r.begin, r.end);
            EXPECT_EQ(code, row.code);
            // In the last row 0x8000 is also outside the one code section, yet the answer must be
            // the ELF header: the more exact reason comes first.
            EXPECT_EQ(WhyNotCode(*read.image, 0x8000).kind, NotCodeKind::ElfHeader);
            // The last byte before the code may start, 0x80AF or 0x8073. With the ranges above it
            // pins the border from both sides.
            EXPECT_EQ(WhyNotCode(*read.image, 0x8000 + headers - 1).kind,
                      NotCodeKind::ProgramHeaders);
            EXPECT_EQ(WhyNotCode(*read.image, 0x8900).kind, row.past);
            // The second segment is writable data, so the reason is its missing execute flag, and
            // the name tells the user which segment was hit.
            const NotCode data = WhyNotCode(*read.image, 0x20000);
            EXPECT_EQ(data.kind, NotCodeKind::NotExecutable);
            EXPECT_EQ(data.name, "LOAD[1]");
        }
    }
}

// The base given is the very address of the file's segment and is refused all the same: what
// counts is that a base was given, not whether it agrees.
TEST(ElfImage, BaseDoesNotApply) {
    const std::vector<std::uint8_t> file = WriteElf(WithSymbols(false));
    const ImageResult read = ReadImage(file, 0x8000);
    EXPECT_FALSE(read.image);
    EXPECT_EQ(read.error,
              "a base address does not apply to an ELF file: its program headers give the "
              "addresses");
}

// Two code sections in one segment, mapping symbols out of table order,
// and symbols that only look like mapping symbols.
ElfFile MappedArm(const Form& form) {
    // The caller must pass a 32-bit form, since the machine is fixed at 40 and the reader refuses
    // that in an ELF64 file.
    ElfFile f;
    f.elf64 = form.elf64;
    f.big_endian = form.big;
    f.machine = 40;
    // One segment spans 0x8000-0x9040 and so covers both sections and the gap between them, which
    // has no state.
    f.segments = {{0x1000, 0x8000, 0x1040, 0x1040, 5, 1}};
    f.sections = {{0x8000, 0x100, 6}, {0x9000, 0x40, 6}};
    // Values are name, address, size, info (binding in the high four bits, type in the low four)
    // and section index. The first six rows count; the rest would change a state if taken for
    // mapping symbols. $t.x at 0x8028 comes first although it is the highest in its section, so
    // the reader has to sort by address.
    f.symtab = {
        {"$t.x", 0x8028, 0, 0, 1},        {"$a", 0x8000, 0, 0, 1}, {"$d.realdata", 0x8020, 0, 0, 1},
        {"$t", 0x8010, 0, 0, 1},          {"$a", 0x9010, 0, 0, 2}, {"$d", 0x9000, 0, 0, 2},
        {"$ab", 0x8040, 0, 0, 1},          // not a mapping symbol: no dot after the letter
        {"$x", 0x8050, 0, 0, 1},           // AArch64's, not ARM's
        {"$d", 0x8060, 0, 0x10, 1},        // global: not a mapping symbol
        {"$d", 0x8070, 0, 0x02, 1},        // STT_FUNC: not one either
        {"$d", 0x8080, 0, 0, 0xFFF1},      // absolute
        {"thumb_fn", 0x8081, 8, 0x12, 1},  // ignored while mapping symbols exist
    };
    return f;
}

// Shared by the ARM, AArch64 and function symbol tests. The addresses chosen are mostly the first
// and last of a run, where a border that is off by one shows.
struct StateRow {
    std::uint64_t address;
    CodeState state;
};

// clang-format off
const StateRow kArmStates[] = {
    {0x7FFF, CodeState::Unknown},
    {0x8000, CodeState::Arm},
    {0x800F, CodeState::Arm},
    {0x8010, CodeState::Thumb},
    {0x801F, CodeState::Thumb},
    {0x8020, CodeState::Data},
    {0x8027, CodeState::Data},
    {0x8028, CodeState::Thumb},
    {0x8080, CodeState::Thumb},
    {0x80FF, CodeState::Thumb},
    {0x8100, CodeState::Unknown},   // the section's end
    {0x8FFF, CodeState::Unknown},
    {0x9000, CodeState::Data},
    {0x900F, CodeState::Data},
    {0x9010, CodeState::Arm},
    {0x903F, CodeState::Arm},
    {0x9040, CodeState::Unknown},
};
// clang-format on

TEST(ElfStates, FromArmMappingSymbols) {
    for (const Form& form : kForms) {
        if (form.elf64) continue;  // an ARM ELF file is 32-bit
        const std::vector<std::uint8_t> file = WriteElf(MappedArm(form));
        const ImageResult read = ReadImage(file, std::nullopt);
        ASSERT_TRUE(read.image) << form.name << ": " << read.error;
        // The file also has the function symbol thumb_fn, but one kind of source is used for the
        // whole file, and mapping symbols win.
        EXPECT_EQ(read.image->state_source, StateSource::MappingSymbols);
        for (const StateRow& row : kArmStates) {
            // A state holds until the next mapping symbol or the section's end. 0x8080 is Thumb
            // because $t.x at 0x8028 still holds there: the $d entries at 0x8060, 0x8070 and
            // 0x8080 do not count.
            EXPECT_EQ(StateAt(*read.image, row.address), row.state)
                << form.name << " " << std::hex << row.address;
        }
        // clang-format off
        const std::vector<StateRun> runs = {
            {0x8000, 0x8010, CodeState::Arm},
            {0x8010, 0x8020, CodeState::Thumb},
            {0x8020, 0x8028, CodeState::Data},
            {0x8028, 0x8100, CodeState::Thumb},
            {0x8100, 0x9000, CodeState::Unknown},
            {0x9000, 0x9010, CodeState::Data},
            {0x9010, 0x9040, CodeState::Arm},
        };
        // clang-format on
        EXPECT_EQ(CodeRuns(*read.image), runs) << form.name;
    }
}

// The same rules with $x in place of $a and $t, at addresses above 4 GiB, and with a $d in a
// segment that is not executable.
TEST(ElfStates, FromAArch64MappingSymbols) {
    ElfFile f;
    f.elf64 = true;
    f.machine = 183;
    f.segments = {{0x1000, 0x7100000000, 0x100, 0x100, 5, 1},
                  {0x1100, 0x7100001000, 0x10, 0x10, 4, 1}};
    f.sections = {{0x7100000000, 0x100, 6}, {0x7100001000, 0x10, 2}};
    // $x.foo ends the data that starts at 0x7100000010, so the suffixed form must count. $a at
    // 0x7100000080 stands inside A64 code, where taking it for a state would split the last run.
    f.symtab = {{"$x", 0x7100000000, 0, 0, 1},
                {"$d", 0x7100000010, 0, 0, 1},
                {"$x.foo", 0x7100000018, 0, 0, 1},
                {"$a", 0x7100000080, 0, 0, 1},
                {"$d", 0x7100001000, 0, 0, 2}};
    const std::vector<std::uint8_t> file = WriteElf(f);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    // clang-format off
    const StateRow rows[] = {
        {0x7100000000, CodeState::A64},
        {0x710000000F, CodeState::A64},
        {0x7100000010, CodeState::Data},
        {0x7100000018, CodeState::A64},
        {0x7100000080, CodeState::A64},   // $a means nothing in AArch64
        {0x71000000FF, CodeState::A64},
        {0x7100000100, CodeState::Unknown},
        {0x7100001000, CodeState::Data},
    };
    // clang-format on
    for (const StateRow& row : rows) {
        // StateAt also answers for the read-only segment, where $d gives Data at 0x7100001000,
        // while the runs below leave that segment out.
        EXPECT_EQ(StateAt(*read.image, row.address), row.state) << std::hex << row.address;
    }
    // Only the executable segment is searched.
    // clang-format off
    const std::vector<StateRun> runs = {
        {0x7100000000, 0x7100000010, CodeState::A64},
        {0x7100000010, 0x7100000018, CodeState::Data},
        {0x7100000018, 0x7100000100, CodeState::A64},
    };
    // clang-format on
    EXPECT_EQ(CodeRuns(*read.image), runs);
}

// Without mapping symbols a function's state holds from its address to the
// next function's in its section, or the section's end, as a disassembler
// reads a stripped file: a local function after an exported one (no symbol
// of its own here) is in the exported one's state.
TEST(ElfStates, FromFunctionSymbolsWithoutMappingSymbols) {
    ElfFile f;
    f.machine = 40;
    // The whole of 0x8000-0x8400 is executable by its segment. That isolates the section flags:
    // the third section, without the execute flag, must still give Unknown.
    f.segments = {{0x1000, 0x8000, 0x400, 0x400, 5, 1}};
    f.sections = {{0x8000, 0x200, 6}, {0x8200, 0x100, 6}, {0x8300, 0x100, 2}};
    // Bit 0 of a function's address marks Thumb and is not part of the place: thumb_fn at 0x8011
    // starts its state at 0x8010. The info 0x12 is a global function, 0x02 a local one and 0x11 an
    // object; section 0 means undefined and 0xFFF1 absolute.
    f.dynsym = {
        {"thumb_fn", 0x8011, 0x10, 0x12, 1},   {"arm_fn", 0x8100, 0x8, 0x12, 1},
        {"local_thumb", 0x8041, 0x4, 0x02, 1}, {"sizeless", 0x8081, 0, 0x12, 1},
        {"object", 0x80C1, 0x10, 0x11, 1},     {"undefined", 0x80E1, 0x10, 0x12, 0},
        {"last_thumb", 0x8281, 0x4, 0x12, 2},  {"absolute", 0x82C1, 0x4, 0x12, 0xFFF1},
        {"in_data", 0x8301, 0x4, 0x12, 3},
    };
    // The same function in .symtab, and an alias of it of the other state:
    // the first symbol at an address decides.
    f.symtab = {{"$ab", 0x8000, 0, 0, 1},  // looks like one, is not
                {"arm_fn", 0x8100, 0x8, 0x12, 1},
                {"arm_alias", 0x8101, 0x8, 0x12, 1},
                {"first_arm", 0x8200, 0x4, 0x12, 2}};
    const std::vector<std::uint8_t> file = WriteElf(f);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    // $ab in .symtab must not count as a mapping symbol, or the source would change and the
    // functions would be ignored.
    EXPECT_EQ(read.image->state_source, StateSource::FunctionSymbols);
    // clang-format off
    const StateRow rows[] = {
        {0x800F, CodeState::Unknown},   // before the first function
        {0x8010, CodeState::Thumb},
        {0x8011, CodeState::Thumb},
        {0x801F, CodeState::Thumb},
        {0x8020, CodeState::Thumb},     // past thumb_fn's size: still its state
        {0x803F, CodeState::Thumb},
        {0x8040, CodeState::Thumb},
        {0x8044, CodeState::Thumb},
        {0x8080, CodeState::Thumb},     // a function without a size counts too
        {0x80C0, CodeState::Thumb},     // an object does not end a function
        {0x80E0, CodeState::Thumb},     // nor does an undefined symbol
        {0x80FF, CodeState::Thumb},
        {0x8100, CodeState::Arm},
        {0x8107, CodeState::Arm},
        {0x8108, CodeState::Arm},
        {0x81FF, CodeState::Arm},       // up to the section's end
        {0x8200, CodeState::Arm},       // the next section starts afresh
        {0x827F, CodeState::Arm},
        {0x8280, CodeState::Thumb},
        {0x82C0, CodeState::Thumb},     // an absolute symbol is in no section
        {0x82FF, CodeState::Thumb},
        {0x8300, CodeState::Unknown},   // a non-executable section's symbol
        {0x8301, CodeState::Unknown},
    };
    // clang-format on
    for (const StateRow& row : rows) {
        // Functions come from both tables: 0x8010 is known from .dynsym alone and 0x8200 from
        // .symtab alone. At 0x8100 arm_fn is listed before arm_alias (0x8101), so the state is
        // Arm.
        EXPECT_EQ(StateAt(*read.image, row.address), row.state) << std::hex << row.address;
    }
    // clang-format off
    const std::vector<StateRun> runs = {
        {0x8000, 0x8010, CodeState::Unknown},
        {0x8010, 0x8100, CodeState::Thumb},
        {0x8100, 0x8280, CodeState::Arm},
        {0x8280, 0x8300, CodeState::Thumb},
        {0x8300, 0x8400, CodeState::Unknown},
    };
    // clang-format on
    EXPECT_EQ(CodeRuns(*read.image), runs);
}

// An odd address says nothing about state in AArch64, which has no Thumb code, so function symbols
// cannot stand in for missing mapping symbols there.
TEST(ElfStates, AArch64HasNoFunctionSymbolRule) {
    ElfFile f;
    f.elf64 = true;
    f.machine = 183;
    f.segments = {{0x1000, 0x8000, 0x200, 0x200, 5, 1}};
    f.sections = {{0x8000, 0x200, 6}};
    // Under the ARM rule this symbol would make 0x8010 Thumb. That is the wrong answer the two
    // checks below rule out.
    f.dynsym = {{"odd_fn", 0x8011, 0x10, 0x12, 1}};
    const std::vector<std::uint8_t> file = WriteElf(f);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    // None tells a caller that the file gave no states at all, which Unknown at a single address
    // would not show.
    EXPECT_EQ(read.image->state_source, StateSource::None);
    EXPECT_EQ(StateAt(*read.image, 0x8010), CodeState::Unknown);
}

}  // namespace
}  // namespace brantix::image
