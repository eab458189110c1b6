// NSO modules written in the tests from the header layout (0x100 bytes,
// little-endian), with each segment stored plainly or as an LZ4 block the
// caller gives.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace brantix::image::fixtures {

struct NsoSegment {
    std::vector<std::uint8_t> memory;  // the segment as loaded
    std::uint32_t module_offset = 0;
    std::vector<std::uint8_t> stored;  // an LZ4 block; empty: stored plainly
};

struct NsoFile {
    std::array<NsoSegment, 3> segments;  // text, rodata, data
    std::uint32_t bss_size = 0;
    std::uint32_t extra_flags = 0;
    std::array<std::uint8_t, 32> module_id{};
};

// Header offsets the rows break.
inline constexpr unsigned kNsoFlags = 0x0C;
inline constexpr unsigned kNsoSegmentTable = 0x10;  // + 0x10 * i: file offset, memory offset, size
inline constexpr unsigned kNsoStoredSizes = 0x60;   // + 4 * i

std::vector<std::uint8_t> WriteNso(const NsoFile& nso);

// A valid LZ4 block of literals only: what any decoder must read back.
std::vector<std::uint8_t> LiteralBlock(const std::vector<std::uint8_t>& bytes);

}  // namespace brantix::image::fixtures
