// DS ROMs written from the header layout with GNU as code (nds_fixture.h):
// every part at its RAM address and ROM offset, the overlay choice and the
// errors that name the parts holding an address, the compressed ARM9 and
// overlay decompressed, what patch may not write, and hostile headers.
#include <gtest/gtest.h>

#include <functional>

#include "image.h"
#include "nds_fixture.h"

namespace brantix::image {
namespace {

using fixtures::NdsFixture;

// The first call builds both ROMs and later calls share them, so tests change copies only and
// check error before they read the bytes.
const NdsFixture& Rom(bool compressed) {
    static const NdsFixture plain = fixtures::BuildNdsRom(BRANTIX_IMAGE_WORK_DIR, "plain", false);
    static const NdsFixture packed = fixtures::BuildNdsRom(BRANTIX_IMAGE_WORK_DIR, "packed", true);
    return compressed ? packed : plain;
}

ReadChoice Overlay(std::uint64_t id) {
    ReadChoice c;
    c.overlay = id;
    return c;
}

ReadChoice Arm7() {
    ReadChoice c;
    c.arm7 = true;
    return c;
}

// Every word of the part located at its RAM address, with the loaded
// bytes; where the ROM holds them plainly, at their ROM offset.
void ExpectPart(const Image& image, std::uint32_t ram, const std::vector<std::uint8_t>& loaded,
                std::optional<std::uint32_t> rom_offset, const std::vector<std::uint8_t>& rom) {
    // Goes in whole words; a rest of fewer than 4 bytes would not be compared.
    for (std::size_t at = 0; at + 4 <= loaded.size(); at += 4) {
        const LocateResult l = Locate(image, ram + at, 4);
        ASSERT_TRUE(l.location) << l.error;
        EXPECT_TRUE(std::equal(l.location->bytes.begin(), l.location->bytes.end(),
                               loaded.begin() + static_cast<long>(at)))
            << std::hex << ram + at;
        // Only a part stored plainly as a whole has one offset to count from. For a compressed
        // part the caller passes nullopt and checks single addresses itself.
        if (rom_offset) {
            ASSERT_EQ(l.location->file_offset, *rom_offset + at);
            // Writing must be refused exactly below ROM 0x8000, where the secure area ends. For
            // the ARM9 at ROM 0x4000 that means RAM 0x02003FFC (ROM 7FFC) is blocked and
            // 0x02004000 (ROM 8000) is the first word that is not.
            EXPECT_EQ(WriteRefusal(image, *l.location).kind == WriteBlockKind::None,
                      *rom_offset + at >= 0x8000)
                << std::hex << ram + at;
        }
        (void)rom;
    }
    // The first byte past the part must not be found, also in overlay 5, where zero-filled memory
    // without any bytes follows.
    EXPECT_FALSE(Locate(image, ram + loaded.size(), 1).location);
}

// The digits 1 to 9 are the usual test input for CRCs, and 0x4B37 is the published result for this
// kind of CRC-16. It ties the fixture's own sum to a value from outside, so a mistake shared by
// writer and reader would show.
TEST(Nds, CrcCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(fixtures::NdsCrc16(
                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              0x4B37);
}

TEST(Nds, EveryPartAtItsAddress) {
    const NdsFixture& f = Rom(false);
    ASSERT_EQ(f.error, "");
    const auto& rom = f.rom.bytes;
    {
        // With no choice at all the ARM9 is the part that is read.
        const ImageResult read = ReadImage(rom, std::nullopt);
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->kind, ImageKind::Nds);
        EXPECT_EQ(read.image->part, "ARM9");
        EXPECT_EQ(read.image->default_isa, Isa::Arm);
        EXPECT_EQ(read.image->default_arch, Arch::V5);
        // The overlays a choice may name, as the table lists them.
        EXPECT_EQ(read.image->overlay_ids, (std::vector<std::uint64_t>{0, 1, 5}));
        ExpectPart(*read.image, 0x02000000, f.layout.arm9, f.rom.arm9_offset, rom);
    }
    {
        const ImageResult read = ReadImage(rom, std::nullopt, Arm7());
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->part, "ARM7");
        EXPECT_EQ(read.image->default_arch, Arch::V4T);
        ExpectPart(*read.image, 0x02380000, f.layout.arm7, f.rom.arm7_offset, rom);
    }
    // The overlays and their ROM offsets are parallel lists, so i serves for both; the choice,
    // however, goes by id, which is 5 for the entry at index 2.
    for (std::size_t i = 0; i < f.layout.overlays.size(); ++i) {
        const auto& o = f.layout.overlays[i];
        SCOPED_TRACE(o.id);
        const ImageResult read = ReadImage(rom, std::nullopt, Overlay(o.id));
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->part, "overlay " + std::to_string(o.id));
        EXPECT_EQ(read.image->default_arch, Arch::V5);
        if (!o.compress) {
            ExpectPart(*read.image, o.ram, o.bytes, f.rom.overlay_offsets[i], rom);
            continue;
        }
        // The plain head at its ROM offset, the rest decompressed.
        ExpectPart(*read.image, o.ram, o.bytes, std::nullopt, rom);
        // 0x10 lies in the first 0x100 bytes, which are stored plainly, so it has a ROM offset and
        // may be written.
        const LocateResult head = Locate(*read.image, o.ram + 0x10, 4);
        ASSERT_TRUE(head.location);
        EXPECT_EQ(head.location->file_offset, f.rom.overlay_offsets[i] + 0x10);
        EXPECT_EQ(WriteRefusal(*read.image, *head.location).kind, WriteBlockKind::None);
        // 0x200 lies past the plain head. Its bytes exist only after decompression, so there is no
        // place in the ROM to point to, and the refusal names the part.
        const LocateResult tail = Locate(*read.image, o.ram + 0x200, 4);
        ASSERT_TRUE(tail.location);
        EXPECT_FALSE(tail.location->file_offset);
        const WriteBlock block = WriteRefusal(*read.image, *tail.location);
        EXPECT_EQ(block.kind, WriteBlockKind::Compressed);
        EXPECT_EQ(block.what, "overlay 5");
        // The overlay's 0x254 bytes end at 2100254, where 0x40 bytes of bss begin. An address
        // there belongs to the part but has no bytes, which the message must say.
        const LocateResult bss = Locate(*read.image, o.ram + o.bytes.size(), 4);
        EXPECT_NE(bss.error.find("zero-filled"), std::string::npos) << bss.error;
    }
}

TEST(Nds, AnAddressInAnotherPartNamesIt) {
    const NdsFixture& f = Rom(false);
    ASSERT_EQ(f.error, "");
    const ImageResult read = ReadImage(f.rom.bytes, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    // The address lies in all three overlays, as they share one RAM address, so the message must
    // list every one of them and not stop at the first. The ends follow from the sizes: 2100000
    // plus 0x74, 0x94 and 0x254.
    EXPECT_EQ(
        Locate(*read.image, 0x02100004, 4).error,
        "2100004 is not in the ARM9 (ARM9 2000000-2005100 (file 4000)); it lies in "
        "overlay 0 2100000-2100074 (file " +
            [&] {
                // The offsets are chosen by the ROM writer, so they are put into the expected text
                // in the same form, capital hex without a prefix.
                char text[16];
                std::snprintf(text, sizeof text, "%X", f.rom.overlay_offsets[0]);
                return std::string(text);
            }() +
            "), overlay 1 2100000-2100094 (file " +
            [&] {
                char text[16];
                std::snprintf(text, sizeof text, "%X", f.rom.overlay_offsets[1]);
                return std::string(text);
            }() +
            "), overlay 5 2100000-2100254 (bss to 2100294) (compressed): "
            "choose the part with --overlay ID or --arm7");
    EXPECT_NE(
        Locate(*read.image, 0x02380000, 4).error.find("; it lies in ARM7 2380000-2380100"),
        std::string::npos);
    // No part covers this address, so there is nothing to suggest and the message must say that.
    EXPECT_NE(Locate(*read.image, 0x03000000, 4).error.find("no part of the ROM holds it"),
              std::string::npos);
    // The ARM9 does hold 0x02000800, but only the chosen part is searched for bytes.
    const ImageResult one = ReadImage(f.rom.bytes, std::nullopt, Overlay(1));
    ASSERT_TRUE(one.image);
    EXPECT_NE(Locate(*one.image, 0x02000800, 4).error.find("is not in the overlay 1"),
              std::string::npos);
    EXPECT_EQ(ReadImage(f.rom.bytes, std::nullopt, Overlay(2)).error,
              "the ROM has no ARM9 overlay 2; its overlays: 0 1 5");
    // The two choices name different parts, and neither may silently win.
    ReadChoice both = Overlay(1);
    both.arm7 = true;
    EXPECT_EQ(ReadImage(f.rom.bytes, std::nullopt, both).error,
              "an ARM9 overlay and the ARM7 cannot both be chosen");
    EXPECT_NE(ReadImage(f.rom.bytes, 0x02000000).error.find("a base address does not apply"),
              std::string::npos);
}

// The module parameters' magic counts only on a word boundary: a copy of
// it off one, with a compressed end that would be refused, is passed over.
TEST(Nds, ModuleParametersOnlyOnAWordBoundary) {
    const NdsFixture& f = Rom(true);
    ASSERT_EQ(f.error, "");
    // The copies lie before the real magic at 0x11C, so a search from the start that did not keep
    // to word steps would meet them first.
    for (const std::uint32_t at : {0x41u, 0x42u, 0x43u}) {
        SCOPED_TRACE(at);
        std::vector<std::uint8_t> bytes = f.rom.bytes;
        fixtures::Put32(bytes, 0x4000 + at, 0xDEC00621);
        fixtures::Put32(bytes, 0x4000 + at + 4, 0x2106C0DE);
        // The end field stands 8 bytes before the magic, at 0x14 against 0x1C in the block.
        // 0x03000000 is outside the ARM9, so a reader that took this copy for real would refuse
        // the ROM.
        fixtures::Put32(bytes, 0x4000 + at - 0x1C + 0x14, 0x03000000);
        fixtures::FixNdsCrc(bytes);
        const ImageResult read = ReadImage(bytes, std::nullopt);
        ASSERT_TRUE(read.image) << read.error;
        // Two segments, the second compressed, mean that the real parameters at 0x100 were still
        // found.
        ASSERT_EQ(read.image->segments.size(), 2u);
        EXPECT_TRUE(read.image->segments[1].compressed);
    }
}

TEST(Nds, CompressedArm9IsDecompressed) {
    const NdsFixture& f = Rom(true);
    ASSERT_EQ(f.error, "");
    const ImageResult read = ReadImage(f.rom.bytes, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    const Image& image = *read.image;
    // A compressed part is split where the compression starts: the plain head keeps its ROM bytes,
    // the rest has only the decompressed ones.
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_FALSE(image.segments[0].compressed);
    EXPECT_EQ(image.segments[0].content_size, 0x4800u);
    EXPECT_TRUE(image.segments[1].compressed);
    ExpectPart(image, 0x02000000, f.rom.arm9_loaded, std::nullopt, f.rom.bytes);
    // The secure area and the plain head past it, and the compressed rest.
    const auto refusal = [&](std::uint64_t address) {
        const LocateResult at = Locate(image, address, 4);
        EXPECT_TRUE(at.location) << at.error;
        return at.location ? WriteRefusal(image, *at.location) : WriteBlock{};
    };
    // RAM 0x02000800 is ROM 0x4000 + 0x800 = 0x4800, inside the secure area.
    const WriteBlock secure = refusal(0x02000800);
    EXPECT_EQ(secure.kind, WriteBlockKind::Sealed);
    EXPECT_EQ(secure.offset, 0x4800u);
    EXPECT_EQ(secure.what, "the secure area (ROM 4000-8000)");
    // 0x4400 into the ARM9 is ROM 0x8400: past the secure area and still before 0x4800, where the
    // compression starts. Only this stretch of the packed ARM9 may be written.
    EXPECT_EQ(refusal(0x02004400).kind, WriteBlockKind::None);
    const WriteBlock packed = refusal(0x02005000);
    EXPECT_EQ(packed.kind, WriteBlockKind::Compressed);
    EXPECT_EQ(packed.what, "ARM9");
    // Only the ARM9's footer gave its size: the other parts name it.
    const ImageResult arm7 = ReadImage(f.rom.bytes, std::nullopt, Arm7());
    ASSERT_TRUE(arm7.image);
    EXPECT_NE(Locate(*arm7.image, 0x02005000, 4)
                  .error.find("it lies in ARM9 2000000-2005100 (compressed)"),
              std::string::npos);
}

// A file whose header does not match its CRC is not taken for a DS ROM at all. It is read as raw
// bytes, without an error, so one flipped bit is enough to change the kind.
TEST(Nds, ACorruptHeaderIsARawFile) {
    const NdsFixture& f = Rom(false);
    ASSERT_EQ(f.error, "");
    std::vector<std::uint8_t> bytes = f.rom.bytes;
    bytes[0] ^= 1;  // the title, without the CRC made again
    const ImageResult read = ReadImage(bytes, std::nullopt);
    ASSERT_TRUE(read.image);
    EXPECT_EQ(read.image->kind, ImageKind::Raw);
}

// Each row breaks one value of a good ROM and expects the message for it. Several rows break an
// overlay while the ARM9 is read by default, so the overlay table must be checked whichever part
// is chosen.
TEST(Nds, HostileHeadersAreRefusedWithTheReason) {
    using Bytes = std::vector<std::uint8_t>;
    using fixtures::Get32;
    using fixtures::Put32;
    const NdsFixture& f = Rom(false);
    const NdsFixture& packed = Rom(true);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(packed.error, "");
    const auto& r = f.rom;
    struct Row {
        const char* name;
        bool on_packed;
        // The rows on compressed data in an overlay choose overlay 5, the one that is compressed.
        ReadChoice choice;
        std::function<void(Bytes&)> mutate;
        const char* error;
    };
    // Taken from the writer's result, so the rows still hit their fields if the parts move.
    const std::uint32_t ovt = r.overlay_table, fat = r.fat,
                        end = static_cast<std::uint32_t>(r.bytes.size());
    // The header has the overlay table's offset at 0x50 and its size at 0x54, and the file
    // allocation table's size at 0x4C. An overlay entry takes 32 bytes: id at 0, RAM address at 4,
    // RAM size at 8, file number at 24, compressed size and flag at 28. A file entry takes 8
    // bytes, start and then end. Overlay 5 is third in both tables, hence ovt + 64 and fat + 16.
    const Row rows[] = {
        {"overlay table past the ROM",
         false,
         {},
         [&](Bytes& b) {
             // Three entries take 0x60 bytes, but only 0x20 are left from here, so the table
             // passes the end by 0x40.
             Put32(b, 0x50, end - 0x20);
             Put32(b, 0x54, 0x60);
         },
         "the ARM9 overlay table (ROM "},
        {"overlay table of part entries",
         false,
         {},
         [&](Bytes& b) { Put32(b, 0x54, 0x50); },
         "is not a whole number of 32-byte entries"},
        {"overlay file past the ROM",
         false,
         {},
         [&](Bytes& b) { Put32(b, fat + 4, end + 0x1000); },
         "the overlay 0 (ROM "},
        {"overlay file ending before it starts",
         false,
         {},
         [&](Bytes& b) { Put32(b, fat + 4, 0x100); },
         "ends (ROM 100) before it starts"},
        {"overlay naming a file past the FAT",
         false,
         {},
         [&](Bytes& b) { Put32(b, ovt + 24, 99); },
         "the overlay 0 names file 99, past the 3 entries"},
        {"FAT past the ROM",
         false,
         {},
         [&](Bytes& b) { Put32(b, 0x4C, end); },
         "the file allocation table (ROM "},
        {"overlay shorter than its RAM size",
         false,
         {},
         [&](Bytes& b) { Put32(b, ovt + 8, 0x10000); },
         "is shorter than its RAM size 65536"},
        {"overlay past the address space",
         false,
         {},
         [&](Bytes& b) { Put32(b, ovt + 4, 0xFFFFFFF0); },
         "runs past the end of the address space"},
        {"overlay listed twice",
         false,
         {},
         [&](Bytes& b) { Put32(b, ovt + 32, 0); },
         "lists overlay 0 twice"},
        {"overlay file inside the header",
         false,
         {},
         [&](Bytes& b) { Put32(b, fat, 0x20); },
         "starts inside the header"},
        {"compressed size past the overlay's file", false, Overlay(5),
         [&](Bytes& b) { Put32(b, ovt + 64 + 28, 0x01FFFFFF); },
         "'s compressed size 16777215 does not fit"},
        {"BLZ footer lying about the compressed length", false, Overlay(5),
         [&](Bytes& b) {
             const std::uint32_t e = Get32(b, fat + 16 + 4);
             // The footer is the last 8 bytes of the file. The low 24 bits of its first word are
             // the compressed length, and the top byte is kept so that only the length is wrong.
             Put32(b, e - 8, (Get32(b, e - 8) & 0xFF000000) | 0xFFFFF);
         },
         "the overlay 5: its BLZ footer gives a compressed length of 1048575"},
        {"BLZ footer lying about the size increase", false, Overlay(5),
         [&](Bytes& b) {
             const std::uint32_t e = Get32(b, fat + 16 + 4);
             // The footer's second word says how much larger the data gets. Past the plain 0x100
             // the overlay has 596 - 256 = 340 bytes, and 4 more in this word make the footer
             // promise 344.
             Put32(b, e - 4, Get32(b, e - 4) + 4);
         },
         "the overlay 5: its BLZ stream fills 340 bytes of the 344 its footer gives"},
        {"overlay table lying about the RAM size", false, Overlay(5),
         [&](Bytes& b) { Put32(b, ovt + 64 + 8, Get32(b, ovt + 64 + 8) + 4); },
         "the overlay 5 decompresses to 596 bytes, not the 600 its table gives"},
        {"ARM9 compressed end outside it",
         true,
         {},
         [&](Bytes& b) { Put32(b, 0x4000 + 0x100 + 0x14, 0x03000000); },
         "the ARM9's module parameters (at 2000100) give its compressed code's end as 3000000"},
        {"ARM9 BLZ footer lying",
         true,
         {},
         [&](Bytes& b) {
             // 0x2C holds the size of the ARM9 as stored, so this is the end of its compressed
             // data, with the footer just before it.
             const std::uint32_t e = 0x4000 + Get32(b, 0x2C);
             Put32(b, e - 4, 0x7FFFFFFF);
         },
         "the ARM9: its BLZ footer gives a size increase of 2147483647"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = row.on_packed ? packed.rom.bytes : r.bytes;
        row.mutate(bytes);
        // Comes after the change, for a header with a wrong CRC would be read as a raw file and no
        // row that touches the header would see its error.
        fixtures::FixNdsCrc(bytes);
        const ImageResult read = ReadImage(bytes, std::nullopt, row.choice);
        EXPECT_FALSE(read.image);
        EXPECT_NE(read.error.find(row.error), std::string::npos) << read.error;
    }
}

}  // namespace
}  // namespace brantix::image
