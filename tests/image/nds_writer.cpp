/*
 * Builds DS ROM images in memory, with a BLZ compressor for the parts stored compressed. WriteNds
 * puts each part at the next aligned end of one growing byte vector, so a part's offset is known
 * only once those before it are placed; the overlay table, the FAT and the header fields are
 * therefore written after the data they point to, and the CRC last. CompressBlz runs CompressFrom
 * again with a longer plain head for as long as it reports a deficit. Compression failures travel
 * up in the error strings, which WriteNds checks before it uses the bytes.
 */
#include "nds_writer.h"

#include <algorithm>

namespace brantix::image::fixtures {

// Little-endian, and grows the vector with zeros when the word ends past it, so the tables can be
// filled from empty: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The caller keeps at + 4 within bytes; nothing is checked here.
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
    return v;
}

// Bit by bit: the form the check value 0x4B37 of "123456789" is known for.
std::uint16_t NdsCrc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// The rom must reach past the CRC's two bytes. They lie outside the summed range, so a second call
// stores the same value.
void FixNdsCrc(std::vector<std::uint8_t>& rom) {
    const std::uint16_t crc = NdsCrc16(std::span(rom).first(kNdsCrc));
    rom[kNdsCrc] = static_cast<std::uint8_t>(crc);
    rom[kNdsCrc + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// The stream is built in the order the decoder reads it, from the end of
// the binary down: each item is a literal byte or a match copying length
// bytes from distance bytes above, which the decoder has already written.
namespace {

BlzPacked CompressFrom(std::span<const std::uint8_t> bytes, std::size_t head,
                       std::size_t& deficit) {
    BlzPacked out;
    out.head = head;
    const std::size_t n = bytes.size();
    std::vector<std::uint8_t> stream;  // in read order: stream[0] is the highest byte
    struct Step {
        std::size_t read;     // stream bytes read after this item
        std::size_t written;  // the output's lowest byte after it
    };
    std::vector<Step> steps;
    std::size_t p = n;  // everything at and above p is written
    std::size_t flag_at = 0;
    int bit = -1;
    while (p > head) {
        if (bit < 0) {
            // A flag byte leads each group of up to eight items and is filled in as they are
            // chosen, top bit first: 1 for a match, 0 for a literal.
            flag_at = stream.size();
            stream.push_back(0);
            bit = 7;
        }
        std::size_t best_len = 0, best_dist = 0;
        // A match needs a source already written, so the top three bytes are always literals. A
        // length above the distance is allowed: the copy then reads bytes it has just written, as
        // in a run. Only a longer match replaces the best, so the nearest of equals wins.
        for (std::size_t dist = 3; dist <= 0x1002 && p + dist <= n; ++dist) {
            std::size_t len = 0;
            while (len < 18 && p - len > head && p - len - 1 + dist < n &&
                   bytes[p - len - 1] == bytes[p - len - 1 + dist]) {
                ++len;
            }
            if (len > best_len) {
                best_len = len;
                best_dist = dist;
            }
        }
        if (best_len >= 3) {
            // Four bits hold length - 3 and twelve distance - 3, hence the limits 18 and 0x1002:
            // length 5 at distance 0x10 gives 0x200D.
            const unsigned token = static_cast<unsigned>((best_len - 3) << 12 | (best_dist - 3));
            stream[flag_at] = static_cast<std::uint8_t>(stream[flag_at] | 1u << bit);
            stream.push_back(static_cast<std::uint8_t>(token >> 8));  // read first: the higher
            stream.push_back(static_cast<std::uint8_t>(token));
            p -= best_len;
        } else {
            stream.push_back(bytes[p - 1]);
            --p;
        }
        steps.push_back({stream.size(), p});
        --bit;
    }
    // Brings head, stream and footer to a multiple of 4: head 0 and a 5-byte stream make 13, so 3
    // bytes of padding and a compressed size of 16.
    const std::size_t padding = (4 - (head + stream.size() + 8) % 4) % 4;
    const std::size_t compressed = stream.size() + padding + 8;
    // deficit is still the caller's 0 here, so CompressBlz returns this error instead of trying a
    // longer head.
    if (compressed > n - head) {
        out.error = "the stream does not shrink the bytes";
        return out;
    }
    // Decoded in place, the output may never pass below the next byte to read.
    deficit = 0;
    for (const Step& s : steps) {
        // After this item the unread stream lies below src; output that has come down further has
        // overwritten src - written bytes of it.
        const std::size_t src = head + stream.size() - s.read;
        if (s.written < src) deficit = std::max(deficit, src - s.written);
    }
    if (deficit != 0) {
        out.error = "the stream would overwrite itself decoded in place";
        return out;
    }
    out.bytes.assign(bytes.begin(), bytes.begin() + static_cast<long>(head));
    out.bytes.insert(out.bytes.end(), stream.rbegin(), stream.rend());
    out.bytes.insert(out.bytes.end(), padding, 0xFF);
    const std::size_t at = out.bytes.size();
    // The top byte is the distance from the end down to the stream, the rest the compressed size
    // with padding and footer. The next word is what decoding adds: head + compressed + that word
    // is n.
    Put32(out.bytes, at, static_cast<std::uint32_t>(compressed | (padding + 8) << 24));
    Put32(out.bytes, at + 4, static_cast<std::uint32_t>(n - head - compressed));
    return out;
}

}  // namespace

BlzPacked CompressBlz(std::span<const std::uint8_t> bytes, std::size_t head) {
    for (;;) {
        std::size_t deficit = 0;
        BlzPacked packed = CompressFrom(bytes, head, deficit);
        if (deficit == 0 || head >= bytes.size()) return packed;
        // The loop ends: a deficit is at most the stream's size, which is at least 8 less than the
        // bytes after head, so head grows each time yet stays below the end.
        head += std::max<std::size_t>(deficit, 4);
    }
}

namespace {

// Rounds up to 0x200: 0x4001 becomes 0x4200, and 0x4200 stays.
std::size_t Align(std::size_t v) {
    return (v + 0x1FF) & ~std::size_t{0x1FF};
}

void Place(std::vector<std::uint8_t>& rom, std::size_t at, std::span<const std::uint8_t> bytes) {
    if (rom.size() < at + bytes.size()) rom.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), rom.begin() + static_cast<long>(at));
}

}  // namespace

NdsRom WriteNds(const NdsLayout& layout) {
    NdsRom rom;
    std::vector<std::uint8_t>& b = rom.bytes;
    b.assign(0x4000, 0);
    const char title[] = "BRANTIXTEST";
    std::copy(title, title + 11, b.begin());

    std::vector<std::uint8_t> arm9 = layout.arm9;
    if (layout.compress_arm9) {
        // The compressed end is known once compressed, and the parameters
        // lie in the plain head: written there before compressing the rest.
        std::vector<std::uint8_t> plain = arm9;
        // This word has to lie in the plain head. It is zero while compressing and gets the same
        // value in both copies afterwards, so the stored ARM9 decompresses to arm9_loaded.
        Put32(plain, layout.arm9_params + 0x14, 0);
        BlzPacked packed = CompressBlz(plain, layout.arm9_head);
        if (!packed.error.empty()) {
            rom.error = "ARM9: " + packed.error;
            return rom;
        }
        arm9 = std::move(packed.bytes);
        const auto end = layout.arm9_ram + static_cast<std::uint32_t>(arm9.size());
        Put32(arm9, layout.arm9_params + 0x14, end);
        Put32(plain, layout.arm9_params + 0x14, end);
        rom.arm9_loaded = std::move(plain);
    } else {
        rom.arm9_loaded = arm9;
    }
    rom.arm9_offset = 0x4000;
    Place(b, rom.arm9_offset, arm9);
    rom.arm7_offset = static_cast<std::uint32_t>(Align(b.size()));
    Place(b, rom.arm7_offset, layout.arm7);

    std::vector<std::vector<std::uint8_t>> stored;
    std::vector<std::uint32_t> flags;
    for (const NdsOverlay& o : layout.overlays) {
        std::vector<std::uint8_t> s = o.bytes;
        std::uint32_t f = 0;
        if (o.compress) {
            BlzPacked packed = CompressBlz(o.bytes, o.head);
            if (!packed.error.empty()) {
                rom.error = "overlay: " + packed.error;
                return rom;
            }
            s = std::move(packed.bytes);
            // The low 24 bits are the stored size and bit 24 marks the overlay compressed; a plain
            // one keeps 0.
            f = static_cast<std::uint32_t>(s.size()) | 0x01000000;
        }
        const auto at = static_cast<std::uint32_t>(Align(b.size()));
        rom.overlay_offsets.push_back(at);
        Place(b, at, s);
        stored.push_back(std::move(s));
        flags.push_back(f);
    }
    rom.overlay_table = static_cast<std::uint32_t>(Align(b.size()));
    std::vector<std::uint8_t> table;
    for (std::size_t i = 0; i < layout.overlays.size(); ++i) {
        const NdsOverlay& o = layout.overlays[i];
        const std::size_t e = i * 32;
        Put32(table, e, o.id);
        Put32(table, e + 4, o.ram);
        Put32(table, e + 8, static_cast<std::uint32_t>(o.bytes.size()));
        Put32(table, e + 12, o.bss);
        // Start and end are equal: an empty range of static initializers.
        Put32(table, e + 16, o.ram);
        Put32(table, e + 20, o.ram);
        Put32(table, e + 24, static_cast<std::uint32_t>(i));  // file ID: its FAT entry
        Put32(table, e + 28, flags[i]);
    }
    Place(b, rom.overlay_table, table);
    rom.fat = static_cast<std::uint32_t>(Align(b.size()));
    std::vector<std::uint8_t> fat;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // The end is exclusive and counts stored bytes: 0x120 bytes at 0x4400 give 0x4400 and
        // 0x4520.
        Put32(fat, i * 8, rom.overlay_offsets[i]);
        Put32(fat, i * 8 + 4,
              rom.overlay_offsets[i] + static_cast<std::uint32_t>(stored[i].size()));
    }
    Place(b, rom.fat, fat);
    b.resize(Align(b.size()));

    Put32(b, kNdsArm9, rom.arm9_offset);
    Put32(b, kNdsArm9 + 4, layout.arm9_ram);
    Put32(b, kNdsArm9 + 8, layout.arm9_ram);
    Put32(b, kNdsArm9 + 12, static_cast<std::uint32_t>(arm9.size()));
    Put32(b, kNdsArm7, rom.arm7_offset);
    Put32(b, kNdsArm7 + 4, layout.arm7_ram);
    Put32(b, kNdsArm7 + 8, layout.arm7_ram);
    Put32(b, kNdsArm7 + 12, static_cast<std::uint32_t>(layout.arm7.size()));
    Put32(b, kNdsFat, rom.fat);
    Put32(b, kNdsFat + 4, static_cast<std::uint32_t>(fat.size()));
    // Without overlays the header gets offset 0, though rom.overlay_table still holds the aligned
    // position.
    Put32(b, kNdsArm9Overlays, table.empty() ? 0 : rom.overlay_table);
    Put32(b, kNdsArm9Overlays + 4, static_cast<std::uint32_t>(table.size()));
    Put32(b, 0x80, static_cast<std::uint32_t>(b.size()));  // the ROM's used size
    Put32(b, 0x84, 0x4000);                                // the header's size
    // Last, as the sum covers the fields set above.
    FixNdsCrc(b);
    return rom;
}

}  // namespace brantix::image::fixtures
