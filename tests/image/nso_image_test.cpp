// NSO modules written from the header layout: segments at base + module
// offset, plain and LZ4-compressed, the build ID, and each bad header.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "image.h"
#include "nso_writer.h"

namespace brantix::image {
namespace {

using fixtures::LiteralBlock;
using fixtures::NsoFile;
using fixtures::Put;
using fixtures::WriteNso;

// Above 4 GiB, so an address cut to 32 bits does not match the rows.
constexpr std::uint64_t kBase = 0x7100000000;

// Adding i >> 8 keeps each 256 bytes from repeating the ones before: with seed 1, byte 0 is 1,
// byte 1 is 8 and byte 256 is 2. Different seeds make equal offsets in two segments differ, so a
// mix-up of segments shows.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
    return v;
}

// text 0x1000 bytes at module 0, rodata 0x800 at 0x1000, data 0x400 at
// 0x2000 with 0x300 bytes of bss after it.
NsoFile Module(bool compress_text) {
    NsoFile nso;
    nso.segments[0] = {Pattern(0x1000, 1), 0x0, {}};
    nso.segments[1] = {Pattern(0x800, 2), 0x1000, {}};
    nso.segments[2] = {Pattern(0x400, 3), 0x2000, {}};
    // One run of literals, 4114 bytes for 4096: a token, 17 length bytes (4096 - 15 = 16 * 255 +
    // 1) and the data. A segment whose stored is empty goes into the file plainly.
    if (compress_text) nso.segments[0].stored = LiteralBlock(nso.segments[0].memory);
    nso.bss_size = 0x300;
    for (unsigned i = 0; i < 32; ++i) nso.module_id[i] = static_cast<std::uint8_t>(0xA0 + i);
    return nso;
}

// One lookup of size bytes at address. An error row leaves module_offset unused, and its error
// need only occur somewhere in the message. The rows sit on both sides of the segment edges: 4
// bytes at 0x0FFC end exactly at text's end and are found, while 4 bytes at 0x0FFE cross it by two
// and are refused even though rodata follows directly.
struct MapRow {
    std::uint64_t address;
    std::uint64_t size;
    int segment;  // -1: an error
    std::uint64_t module_offset;
    const char* error;
};

// clang-format off
const MapRow kMapRows[] = {
    {kBase + 0x0000, 4, 0, 0x0000, ""},
    {kBase + 0x0FFC, 4, 0, 0x0FFC, ""},
    {kBase + 0x0FFF, 1, 0, 0x0FFF, ""},
    {kBase + 0x0FFE, 4, -1, 0, "7100000FFE+4 runs past the end of text's content at 7100001000"},
    {kBase + 0x1000, 4, 1, 0x1000, ""},
    {kBase + 0x17FF, 1, 1, 0x17FF, ""},
    {kBase + 0x2000, 4, 2, 0x2000, ""},
    {kBase + 0x23FC, 4, 2, 0x23FC, ""},
    {kBase + 0x2400, 4, -1, 0, "7100002400 is in data's zero-filled memory (bss 7100002400-7100002700)"},
    {kBase + 0x26FF, 1, -1, 0, "zero-filled memory"},
    {kBase + 0x2700, 1, -1, 0, "7100002700 is in no segment; the segments: text 7100000000-7100001000 (file 100, module 0)"},
    {kBase - 1,      1, -1, 0, "in no segment"},
    {0x2000,         4, -1, 0, "in no segment"},
};
// clang-format on

TEST(NsoImage, MapsBasePlusModuleOffset) {
    // The same rows hold for both forms, as addresses follow the sizes in memory; only the file
    // offsets depend on how text is stored.
    for (const bool compressed : {false, true}) {
        const NsoFile nso = Module(compressed);
        const std::vector<std::uint8_t> file = WriteNso(nso);
        const ImageResult read = ReadImage(file, kBase);
        ASSERT_TRUE(read.image) << read.error;
        const Image& image = *read.image;
        EXPECT_EQ(image.kind, ImageKind::Nso);
        EXPECT_EQ(image.default_isa, Isa::A64);
        ASSERT_EQ(image.segments.size(), 3u);
        EXPECT_EQ(image.segments[0].compressed, compressed);
        EXPECT_TRUE(image.segments[0].executable);
        EXPECT_FALSE(image.segments[1].executable);
        EXPECT_FALSE(image.segments[2].executable);
        for (const MapRow& row : kMapRows) {
            // This row's message spells out text's place in the file, so it is compared for the
            // plain module only.
            if (compressed && row.segment < 0 && row.address == kBase + 0x2700) continue;
            SCOPED_TRACE(::testing::Message() << compressed << " " << std::hex << row.address);
            const LocateResult at = Locate(image, row.address, row.size);
            if (row.segment < 0) {
                EXPECT_FALSE(at.location);
                EXPECT_NE(at.error.find(row.error), std::string::npos) << at.error;
                continue;
            }
            // An ASSERT, since the checks below dereference the location.
            ASSERT_TRUE(at.location) << at.error;
            const auto seg = static_cast<std::size_t>(row.segment);
            EXPECT_EQ(at.location->segment, seg);
            EXPECT_EQ(at.location->module_offset, row.module_offset);
            // The offset within the segment: 0x17FF in rodata, which starts at 0x1000, gives
            // 0x7FF.
            const std::uint64_t skip = row.module_offset - nso.segments[seg].module_offset;
            const std::vector<std::uint8_t> expected(
                nso.segments[seg].memory.begin() + static_cast<std::ptrdiff_t>(skip),
                nso.segments[seg].memory.begin() + static_cast<std::ptrdiff_t>(skip + row.size));
            EXPECT_EQ(
                std::vector<std::uint8_t>(at.location->bytes.begin(), at.location->bytes.end()),
                expected);
            // Decompressed bytes stand nowhere in the file, so there is no offset to report.
            if (compressed && seg == 0) {
                EXPECT_FALSE(at.location->file_offset);
            } else {
                // Plain segments follow one another after the header in the writer.
                std::uint64_t offset = 0x100;
                // Sums the stored sizes of the segments before this one. For module offset 0x17FF
                // the plain file gives 0x1100 + 0x7FF = 0x18FF; with text compressed to 0x1012
                // bytes, rodata starts at 0x1112 and the result is 0x1911.
                for (std::size_t i = 0; i < seg; ++i) {
                    offset += nso.segments[i].stored.empty() ? nso.segments[i].memory.size()
                                                             : nso.segments[i].stored.size();
                }
                ASSERT_TRUE(at.location->file_offset);
                EXPECT_EQ(*at.location->file_offset, offset + skip);
                // The same pointer, not just equal bytes: a plain segment is a view into file,
                // which must therefore outlive the image.
                EXPECT_EQ(at.location->bytes.data(), file.data() + offset + skip);
            }
        }
    }
}

TEST(NsoImage, BaseDefaultsToZero) {
    const std::vector<std::uint8_t> file = WriteNso(Module(false));
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    // With no base given, an address is the module offset itself; 0x1004 lies in rodata, 4 bytes
    // in.
    const LocateResult at = Locate(*read.image, 0x1004, 4);
    ASSERT_TRUE(at.location) << at.error;
    EXPECT_EQ(at.location->module_offset, 0x1004u);
    EXPECT_EQ(at.location->segment, 1u);
}

TEST(NsoImage, BuildIdIsTheModuleIdInHex) {
    NsoFile nso = Module(false);
    EXPECT_EQ(ReadImage(WriteNso(nso), kBase).image->build_id,
              "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");
    // All 32 bytes are printed, with trailing zeros kept: 8 digits for the four set here, then 56
    // zeros.
    nso.module_id = {0x12, 0x34, 0xAB, 0xCD};  // a shorter ID, zero bytes after
    EXPECT_EQ(ReadImage(WriteNso(nso), kBase).image->build_id, "1234ABCD" + std::string(56, '0'));
}

TEST(NsoImage, CodeRunsAreTheTextSegment) {
    const std::vector<std::uint8_t> file = WriteNso(Module(true));
    const ImageResult read = ReadImage(file, kBase);
    ASSERT_TRUE(read.image) << read.error;
    // The run has text's size in memory, 0x1000, and not the 0x1012 bytes of its compressed block.
    EXPECT_EQ(CodeRuns(*read.image),
              (std::vector<StateRun>{{kBase, kBase + 0x1000, CodeState::Unknown}}));
}

// One way to spoil a module that reads well. breaks edits the written file in place; base is the
// one given to the failing read, so a row with an empty breaks fails by its base alone. error is a
// part of the expected message.
struct ErrorRow {
    const char* name;
    bool compress_text;
    std::function<void(std::vector<std::uint8_t>&)> breaks;
    std::uint64_t base;
    const char* error;
};

// Built once, on the first call. The rows outlive this call, so their lambdas capture put by
// value; a reference to it would dangle.
const std::vector<ErrorRow>& ErrorRows() {
    using B = std::vector<std::uint8_t>;
    // Overwrites one 32-bit header field. The segment entries start at 0x10, 0x20 and 0x30, each
    // with file offset, module offset and size in memory; text's stored size is at 0x60. Some
    // values are picked for their sums: file offset 0xFFFFFFF0 + 0x1000 would wrap to 0xFF0 in 32
    // bits and seem to lie inside the file, and rodata at 0x2500 misses data's content, which ends
    // at 0x2400, but hits its bss up to 0x2700.
    const auto put = [](B& b, unsigned at, std::uint64_t v) { Put(b, at, 4, v, false); };
    // clang-format off
    static const std::vector<ErrorRow> rows = {
        {"header cut", false, [](B& b) { b.resize(0xFF); }, kBase, "the NSO header (256 bytes) is cut off by the end of the file (255 bytes)"},
        {"magic only", false, [](B& b) { b.resize(4); }, kBase, "the NSO header (256 bytes) is cut off"},
        {"other compression", false, [=](B& b) { put(b, 0x0C, 0x80); }, kBase, "a compression other than LZ4 (flag 0x80)"},
        {"text past file end", false, [=](B& b) { put(b, 0x60, 0x100000); put(b, 0x18, 0x100000); }, kBase, "the NSO's text (file 100+100000) runs past the end of the file"},
        {"text offset wraps", false, [=](B& b) { put(b, 0x10, 0xFFFFFFF0); }, kBase, "the NSO's text (file FFFFFFF0+1000) runs past the end of the file"},
        {"text inside the header", false, [=](B& b) { put(b, 0x10, 0x10); }, kBase, "the NSO's text (file 10) starts inside the 256-byte header"},
        {"plain sizes differ", false, [=](B& b) { put(b, 0x28, 0x7FF); }, kBase, "the NSO's rodata is stored plainly in 2048 bytes but is 2047 bytes in memory"},
        {"data past 4 GiB", false, [=](B& b) { put(b, 0x34, 0xFFFFFF00); }, kBase, "the NSO's data (module FFFFFF00+700) runs past 4 GiB"},
        {"segments overlap", false, [=](B& b) { put(b, 0x24, 0xF00); }, kBase, "the NSO's text (module 0+1000) and rodata (module F00+800) overlap"},
        {"bss overlaps", false, [=](B& b) { put(b, 0x24, 0x2500); }, 0, "the NSO's rodata (module 2500+800) and data (module 2000+700) overlap"},
        {"base past the top", false, [](B&) {}, 0xFFFFFFFFFFFFF004, "the NSO's text at base FFFFFFFFFFFFF004 + module 0 runs past the end of the address space"},
        {"rodata past the top", false, [](B&) {}, 0xFFFFFFFFFFFFF000, "the NSO's rodata at base FFFFFFFFFFFFF000 + module 1000 runs past the end of the address space"},
        {"compressed too long", true, [=](B& b) { put(b, 0x18, 0xFFF); }, kBase, "the NSO's text: a literal run of 4096 bytes runs past the output's 4095 bytes"},
        {"compressed too short", true, [=](B& b) { put(b, 0x18, 0x1001); }, kBase, "the NSO's text: the LZ4 block decompresses to 4096 bytes, not 4097"},
        {"compressed size beyond any block", true, [=](B& b) { put(b, 0x18, 0xFFFFFF00); }, kBase, "the NSO's text: an LZ4 block of 4114 bytes cannot decompress to 4294967040"},
        {"compressed block hostile", true, [](B& b) { b[0x100] = 0x1F; b[0x102] = 0; b[0x103] = 0; }, kBase, "the NSO's text: a match offset of 0"},
    };
    // clang-format on
    return rows;
}

TEST(NsoImage, RefusesEachBadHeader) {
    // With base FFFFFFFFFFFFF000 text fills the last 0x1000 bytes of the address space and still
    // fits, so the error names rodata; a base 4 higher already fails on text.
    for (const ErrorRow& row : ErrorRows()) {
        SCOPED_TRACE(row.name);
        // A fresh file for each row, so no edit carries over to the next.
        std::vector<std::uint8_t> file = WriteNso(Module(row.compress_text));
        // Read before the edit, so that the failure below can come only from the row's edit or
        // base.
        ASSERT_TRUE(ReadImage(file, kBase).image) << "the unbroken file reads";
        row.breaks(file);
        const ImageResult read = ReadImage(file, row.base);
        EXPECT_FALSE(read.image);
        EXPECT_NE(read.error.find(row.error), std::string::npos) << read.error;
    }
}

}  // namespace
}  // namespace brantix::image
