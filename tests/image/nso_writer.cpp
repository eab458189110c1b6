/*
 * Lays out an NSO module in memory: a zeroed 0x100-byte header, then the three segments' bytes
 * back to back, with the header's fields put in along the way. A segment with a stored block goes
 * out as that block and gets its flag bit; LiteralBlock makes such a block without a compressor.
 */
#include "nso_writer.h"

#include "elf_writer.h"

namespace brantix::image::fixtures {

std::vector<std::uint8_t> WriteNso(const NsoFile& nso) {
    std::vector<std::uint8_t> out(0x100, 0);
    out[0] = 'N';
    out[1] = 'S';
    out[2] = 'O';
    out[3] = '0';
    std::uint32_t flags = nso.extra_flags;
    for (unsigned i = 0; i < 3; ++i) {
        const NsoSegment& s = nso.segments[i];
        const bool compressed = !s.stored.empty();
        const std::vector<std::uint8_t>& bytes = compressed ? s.stored : s.memory;
        if (compressed) flags |= 1u << i;
        // The offset is out.size() before the insert below, so the first segment starts at 0x100
        // and the next where it ends.
        Put(out, kNsoSegmentTable + 0x10 * i, 4, out.size(), false);
        Put(out, kNsoSegmentTable + 0x10 * i + 4, 4, s.module_offset, false);
        Put(out, kNsoSegmentTable + 0x10 * i + 8, 4, s.memory.size(), false);
        Put(out, kNsoStoredSizes + 4 * i, 4, bytes.size(), false);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    Put(out, kNsoFlags, 4, flags, false);
    Put(out, 0x3C, 4, nso.bss_size, false);
    for (unsigned i = 0; i < 32; ++i) out[0x40 + i] = nso.module_id[i];
    return out;
}

std::vector<std::uint8_t> LiteralBlock(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> block;
    std::size_t n = bytes.size();
    // A length of 15 or more goes on in further bytes: 0x1000 gives F0, sixteen bytes of 255, then
    // 1. A length of exactly 15 still needs its closing 0.
    block.push_back(static_cast<std::uint8_t>((n < 15 ? n : 15) << 4));
    if (n >= 15) {
        n -= 15;
        while (n >= 255) {
            block.push_back(255);
            n -= 255;
        }
        block.push_back(static_cast<std::uint8_t>(n));
    }
    block.insert(block.end(), bytes.begin(), bytes.end());
    return block;
}

}  // namespace brantix::image::fixtures
