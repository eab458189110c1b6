// Nintendo DS ROMs written in the tests from the header layout: the ARM9
// and ARM7 at their ROM offsets and RAM addresses, the ARM9 overlay table
// and the file allocation table, the header's CRC-16; and a BLZ compressor
// written from the format, to make the compressed parts real ROMs have.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brantix::image::fixtures {

// Header fields the rows break.
inline constexpr unsigned kNdsArm9 = 0x20;  // rom_offset, entry, ram_address, size
inline constexpr unsigned kNdsArm7 = 0x30;
inline constexpr unsigned kNdsFat = 0x48;  // offset, size
inline constexpr unsigned kNdsArm9Overlays = 0x50;
inline constexpr unsigned kNdsCrc = 0x15E;

struct NdsOverlay {
    std::uint32_t id = 0;
    std::uint32_t ram = 0;
    std::vector<std::uint8_t> bytes;  // as loaded
    std::uint32_t bss = 0;
    bool compress = false;  // stored BLZ-compressed, the first head bytes plain
    std::size_t head = 0;
};

struct NdsLayout {
    std::vector<std::uint8_t> arm9;  // as loaded
    std::uint32_t arm9_ram = 0x02000000;
    // Compressed ARM9: the bytes from arm9_head on are BLZ-compressed and
    // the module parameters at arm9_params (the offset of their first
    // word) give the compressed end.
    bool compress_arm9 = false;
    std::size_t arm9_head = 0;
    std::size_t arm9_params = 0;
    std::vector<std::uint8_t> arm7;
    std::uint32_t arm7_ram = 0x02380000;
    std::vector<NdsOverlay> overlays;
};

struct NdsRom {
    std::vector<std::uint8_t> bytes;
    std::uint32_t arm9_offset = 0, arm7_offset = 0;
    std::vector<std::uint32_t> overlay_offsets;  // each overlay's file in the ROM
    std::uint32_t overlay_table = 0, fat = 0;
    std::vector<std::uint8_t> arm9_loaded;  // the ARM9 decompressed, its parameters as stored
    std::string error;                      // empty when written
};

// ARM9 at ROM 0x4000 (the secure area's place), then the ARM7, the
// overlays, the overlay table and the FAT, each 0x200-aligned.
NdsRom WriteNds(const NdsLayout& layout);

// Sets the header's CRC-16 (over 0x000-0x15D) after a change.
void FixNdsCrc(std::vector<std::uint8_t>& rom);
std::uint16_t NdsCrc16(std::span<const std::uint8_t> bytes);

// bytes with bytes[head..] compressed: the plain head, the stream, padding
// to a word and the 8-byte footer. Where the stream would overwrite itself
// decoded in place, the plain head grows until it does not, as the DS
// tools' own streams are made; an error when the stream would not shrink.
struct BlzPacked {
    std::vector<std::uint8_t> bytes;
    std::size_t head = 0;  // the plain head it has
    std::string error;
};
BlzPacked CompressBlz(std::span<const std::uint8_t> bytes, std::size_t head);

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace brantix::image::fixtures
