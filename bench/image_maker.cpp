// Writes the large images image_bench.sh times find on, from the formats'
// layouts: a thin arm64 Mach-O whose __TEXT,__text holds SIZE random
// bytes; a DS ROM of SIZE bytes whose ARM9 holds ARM9SIZE random bytes
// (default: all of it), the rest file data; a DS ROM whose ARM9
// decompresses (BLZ) to SIZE bytes.
// Usage: image_maker macho|nds|nds-blz OUT SIZE [ARM9SIZE]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds one of three images wholly in memory, and main then writes it out in a single call. The
// builders size a zero-filled buffer first and store only the fields that matter, little-endian,
// so a field left unwritten reads as zero. Both DS kinds go through Rom, which wraps either random
// bytes or the output of BlzArm9 in a header. Fixed seeds make the same arguments give the same
// file.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    Put32(b, at, v);
    Put32(b, at + 4, v >> 32);
}

// Fills [from, to) with eight bytes per draw, cutting the last draw short at the end; an empty
// range is left alone.
void Random(std::vector<std::uint8_t>& b, std::size_t from, std::size_t to, unsigned seed) {
    std::mt19937_64 random(seed);
    for (std::size_t i = from; i < to; i += 8) {
        const std::uint64_t v = random();
        for (std::size_t k = 0; k < 8 && i + k < to; ++k)
            b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

std::vector<std::uint8_t> MachO(std::size_t size) {
    const std::size_t text_off = 0x4000;
    std::vector<std::uint8_t> b(text_off + size);
    const std::uint64_t base = 0x100000000;
    std::size_t at = 32;
    // Appends one load command at the running position and moves past it: 72 bytes, plus 80 when a
    // section header follows. The order of calls is therefore the order in the file.
    auto segment = [&](const char* name, std::uint64_t addr, std::uint64_t vmsize,
                       std::uint64_t off, std::uint64_t filesize, std::uint32_t prot, bool text) {
        const std::size_t start = at;
        Put32(b, at, 0x19);
        Put32(b, at + 4, text ? 72 + 80 : 72);
        std::memcpy(&b[at + 8], name, std::strlen(name));
        Put64(b, at + 24, addr);
        Put64(b, at + 32, vmsize);
        Put64(b, at + 40, off);
        Put64(b, at + 48, filesize);
        Put32(b, at + 56, prot);
        Put32(b, at + 60, prot);
        Put32(b, at + 64, text ? 1 : 0);
        at += 72;
        if (text) {
            std::memcpy(&b[at], "__text", 6);
            std::memcpy(&b[at + 16], "__TEXT", 6);
            Put64(b, at + 32, base + text_off);
            Put64(b, at + 40, size);
            Put32(b, at + 48, static_cast<std::uint32_t>(text_off));
            Put32(b, at + 52, 2);
            Put32(b, at + 64, 0x80000400);
            at += 80;
        }
        (void)start;
    };
    segment("__PAGEZERO", 0, base, 0, 0, 0, false);
    // Maps the file from offset 0, headers included, which is why the section's address is base
    // plus its file offset.
    segment("__TEXT", base, text_off + size, 0, text_off + size, 5, true);
    Put32(b, 0, 0xFEEDFACF);
    Put32(b, 4, 0x0100000C);
    Put32(b, 12, 2);
    Put32(b, 16, 2);
    // Known only after both segments are appended: 72 + 152 = 224 bytes. The command count above
    // must match the number of segment calls.
    Put32(b, 20, at - 32);
    Random(b, text_off, b.size(), 27);
    return b;
}

std::uint16_t Crc16(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ p[i]);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

std::vector<std::uint8_t> Rom(const std::vector<std::uint8_t>& arm9, std::size_t rom_size = 0) {
    const std::size_t arm9_at = 0x4000;
    // Rounds up to the next 0x200 boundary: an ARM9 of 0x1001 bytes ends at 0x5001, so the ARM7
    // starts at 0x5200.
    const std::size_t arm7_at = (arm9_at + arm9.size() + 0x1FF) & ~std::size_t{0x1FF};
    // rom_size is a minimum; the image grows past it when the two programs need more.
    std::vector<std::uint8_t> b(std::max(arm7_at + 0x200, rom_size));
    Random(b, arm7_at + 0x200, b.size(), 41);
    std::memcpy(&b[arm9_at], arm9.data(), arm9.size());
    Put32(b, 0x20, arm9_at);
    Put32(b, 0x24, 0x02000000);
    Put32(b, 0x28, 0x02000000);
    Put32(b, 0x2C, arm9.size());
    Put32(b, 0x30, arm7_at);
    Put32(b, 0x34, 0x02380000);
    Put32(b, 0x38, 0x02380000);
    Put32(b, 0x3C, 0x200);
    // Covers the header bytes before 0x15E, so it must come after every field above is stored.
    const std::uint16_t crc = Crc16(b.data(), 0x15E);
    b[0x15E] = static_cast<std::uint8_t>(crc);
    b[0x15F] = static_cast<std::uint8_t>(crc >> 8);
    return b;
}

// An ARM9 whose compressed tail decodes to size bytes: the stream made by
// drawing its tokens (70% matches) and decoding them as drawn, from the
// top down; the last 4 KiB matches only, so that decoded in place the
// output never passes the bytes still to be read.
std::vector<std::uint8_t> BlzArm9(std::size_t size) {
    const std::size_t params = 0x100;
    std::vector<std::uint8_t> out(size);
    Random(out, 0, 0x800, 5);
    std::mt19937 random(9);
    std::vector<std::uint8_t> stream;  // in read order
    std::size_t p = size, flag_at = 0;
    int bit = -1;
    const std::size_t floor = 0x800;
    // A match is at most 18 bytes long, so stopping here keeps the plain head, and the parameters
    // in it, out of the compressed part.
    while (p > floor + 18) {
        // One flag byte precedes each group of up to eight tokens, highest bit first. Its position
        // is kept because its bits are set as the tokens are drawn.
        if (bit < 0) {
            flag_at = stream.size();
            stream.push_back(0);
            bit = 7;
        }
        const std::size_t room = size - p;
        const bool match = room >= 3 && (random() % 10 < 7 || p < floor + 4096);
        if (match) {
            const std::size_t len = 3 + random() % 16;
            // The distance lies between 3 and the number of bytes already decoded, and at most
            // 4098, so that distance minus 3 fits in 12 bits.
            const std::size_t dist = 3 + random() % std::min<std::size_t>(4096, room - 2);
            // Copies downwards one byte at a time, so a match longer than its distance repeats
            // bytes it has just written.
            for (std::size_t i = 0; i < len; ++i) {
                --p;
                out[p] = out[p + dist];
            }
            // Length 5 at distance 10 becomes 2 << 12 | 7 = 0x2007, stored as 0x20 then 0x07.
            const unsigned token = static_cast<unsigned>((len - 3) << 12 | (dist - 3));
            stream[flag_at] = static_cast<std::uint8_t>(stream[flag_at] | 1u << bit);
            stream.push_back(static_cast<std::uint8_t>(token >> 8));
            stream.push_back(static_cast<std::uint8_t>(token));
        } else {
            --p;
            out[p] = static_cast<std::uint8_t>(random());
            stream.push_back(out[p]);
        }
        --bit;
    }
    const std::size_t head = p;
    // Module parameters in the plain head: the magic words and the end.
    std::vector<std::uint8_t> arm9(out.begin(), out.begin() + static_cast<long>(head));
    // Decoding starts at the top of the file and reads downwards, so the stream is stored
    // reversed.
    arm9.insert(arm9.end(), stream.rbegin(), stream.rend());
    // Aligns the end, with the 8-byte footer, to 4: 2051 bytes get 1 of padding and end at 2060.
    const std::size_t pad = (4 - (arm9.size() + 8) % 4) % 4;
    arm9.insert(arm9.end(), pad, 0xFF);
    const std::size_t compressed = stream.size() + pad + 8;
    arm9.resize(arm9.size() + 8);
    // The low 24 bits hold the compressed length with padding and footer, the top byte the length
    // of padding and footer alone.
    Put32(arm9, arm9.size() - 8, compressed | (pad + 8) << 24);
    // The growth on decoding: added to the file's own length, head + compressed, it gives size.
    Put32(arm9, arm9.size() - 4, size - head - compressed);
    // Uses the final length, so it must follow the resize, and the load address that Rom writes in
    // the header.
    Put32(arm9, params + 0x14, 0x02000000 + arm9.size());
    Put32(arm9, params + 0x1C, 0xDEC00621);
    Put32(arm9, params + 0x20, 0x2106C0DE);
    return arm9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: image_maker macho|nds|nds-blz OUT SIZE [ARM9SIZE]\n");
        return 2;
    }
    const std::string kind = argv[1];
    // Base 0 accepts decimal as well as 0x-prefixed hex.
    const std::size_t size = std::strtoull(argv[3], nullptr, 0);
    std::vector<std::uint8_t> bytes;
    if (kind == "macho") {
        bytes = MachO(size);
    } else if (kind == "nds") {
        const std::size_t arm9_size = argc == 5 ? std::strtoull(argv[4], nullptr, 0) : size;
        std::vector<std::uint8_t> arm9(arm9_size);
        Random(arm9, 0, arm9_size, 31);
        bytes = Rom(arm9, size);
    } else if (kind == "nds-blz") {
        bytes = Rom(BlzArm9(size));
    } else {
        std::fprintf(stderr, "image_maker: unknown kind %s\n", argv[1]);
        return 2;
    }
    FILE* f = std::fopen(argv[2], "wb");
    // The close is checked too, since buffered bytes may fail to reach the disk only then.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "image_maker: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
