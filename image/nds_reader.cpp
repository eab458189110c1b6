// Nintendo DS ROM: the header places the ARM9 and ARM7 binaries in RAM;
// the overlay tables place the overlays, whose bytes the file allocation
// table (FAT) finds. The parts share RAM, so one is chosen and the others
// are kept to name who holds an address the chosen one does not.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "blz.h"
#include "image_internal.h"

namespace brantix::image::detail {
namespace {

constexpr std::uint64_t kCrcOffset = 0x15E;
constexpr std::uint64_t kHeaderEnd = 0x160;  // the header the CRC covers, and the CRC
constexpr std::uint64_t kSecureBegin = 0x4000;
constexpr std::uint64_t kSecureEnd = 0x8000;
constexpr std::uint64_t kOverlayEntry = 32;
constexpr std::uint64_t kFatEntry = 8;
// Bit 24 of an overlay's flags word. The low 24 bits of the same word hold the compressed size, so
// 0x01001234 means compressed, with 0x1234 bytes.
constexpr std::uint32_t kOverlayCompressed = 0x01000000;
constexpr std::uint64_t kParamsMagicAt = 0x1C;  // the magic words' place in the parameters
// Eight bytes before the magic words. The word here is a RAM address, not an offset, and 0 stands
// for an ARM9 that is not compressed.
constexpr std::uint64_t kParamsCompressedEnd = 0x14;

struct Binary {
    std::string_view name;
    unsigned fields;  // rom_offset, entry, ram_address, size
};
constexpr Binary kArm9 = {"ARM9", 0x20};
constexpr Binary kArm7 = {"ARM7", 0x30};

// Returns 64 bits so that sums of two 32-bit fields cannot wrap before they are compared with a
// limit. Header fields are read through this with no size test, so the file must hold at least
// kHeaderEnd bytes, as IsNds requires.
std::uint64_t U32(std::span<const std::uint8_t> file, std::uint64_t at) {
    return Load(file, at, 4, false);
}

// CRC-16 with the reflected polynomial 0xA001, starting at 0xFFFF.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint16_t, 256> kTable = [] {
        std::array<std::uint16_t, 256> table{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            // Eight shifts per entry, folding in the polynomial whenever a 1 falls out. Entry 1
            // goes 0xA001, 0xF001, 0xD801 and so on to 0xC0C1.
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
            table[i] = static_cast<std::uint16_t>(crc);
        }
        return table;
    }();
    unsigned crc = 0xFFFF;
    for (const std::uint8_t b : bytes) crc = (crc >> 8) ^ kTable[(crc ^ b) & 0xFF];
    return static_cast<std::uint16_t>(crc);
}

// A stretch of the ROM a part's bytes claim: past the header, in the file,
// and within the 32-bit address space in RAM.
std::string CheckPart(std::span<const std::uint8_t> file, std::string_view name,
                      std::uint64_t offset, std::uint64_t size, std::uint64_t ram,
                      std::uint64_t ram_size) {
    // An empty part may carry any offset, 0 included, since no byte of it is read.
    if (size != 0 && offset < kHeaderEnd) {
        return Cat("the ", name, " (ROM ", Hex(offset), ") starts inside the header");
    }
    if (!Fits(file.size(), offset, size)) {
        return Cat("the ", name, " (ROM ", Hex(offset), "+", Hex(size),
                   ") runs past the end of the ROM (", Dec(file.size()), " bytes)");
    }
    // The RAM address comes from a 32-bit field, so the subtraction cannot wrap. A part that ends
    // exactly at 4 GiB passes: at 0xFFFF0000 there is room for 0x10000 bytes.
    if (ram_size > (std::uint64_t{1} << 32) - ram) {
        return Cat("the ", name, " (RAM ", Hex(ram), "+", Hex(ram_size),
                   ") runs past the end of the address space");
    }
    return {};
}

// Where the stored ARM9's compressed code ends (an offset in it), from
// its module parameters; 0 when it is not compressed or has none.
std::string Arm9CompressedEnd(std::span<const std::uint8_t> stored, std::uint64_t ram,
                              std::uint64_t& end) {
    end = 0;
    // The two words, little-endian, on a word boundary past the fields
    // before them. memchr to each candidate first byte: an ARM9 may be
    // hundreds of MiB, and this runs before anything is searched.
    static constexpr std::uint8_t kMagic[] = {0x21, 0x06, 0xC0, 0xDE, 0xDE, 0xC0, 0x06, 0x21};
    const std::uint8_t* bytes = stored.data();
    const std::size_t size = stored.size();
    // Starting at 0x1C keeps the parameters' start from falling before the stored bytes, and the
    // loop condition keeps the length given to memchr from wrapping below zero.
    for (std::size_t from = kParamsMagicAt; from + 8 <= size;) {
        // Only starts with room for all eight bytes are searched. With 0x40 bytes and from at
        // 0x1C, that is 0x1D places, 0x1C to 0x38, so the memcmp below stays in range.
        const void* hit = std::memchr(bytes + from, kMagic[0], size - 7 - from);
        if (hit == nullptr) break;
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
        // Moves on before the test below can continue, or a false hit would be found again
        // forever.
        from = at + 1;
        if (at % 4 != kParamsMagicAt % 4 || std::memcmp(bytes + at, kMagic, 8) != 0) continue;
        const std::uint64_t params = at - kParamsMagicAt;
        const std::uint64_t address = U32(stored, params + kParamsCompressedEnd);
        if (address == 0) return {};
        // The order matters: once the address is known not to lie below the ARM9, the subtractions
        // cannot wrap. An end equal to the stored size is allowed. For an ARM9 at 0x02000000, the
        // address 0x02005000 gives the offset 0x5000.
        if (address < ram || address - ram > stored.size() || address - ram < 8) {
            return Cat("the ARM9's module parameters (at ", Hex(ram + params),
                       ") give its compressed code's end as ", Hex(address),
                       ", outside the ARM9's ", Hex(ram), "-", Hex(ram + stored.size()));
        }
        end = address - ram;
        return {};
    }
    return {};
}

// One part as its tables describe it, before any decompression. ReadBinary and ReadOverlays fill
// it and check its ranges; AddPart then turns the chosen one into segments and Placement records
// the rest.
struct PartSpec {
    std::string name;
    std::uint64_t rom_offset = 0;  // the stored bytes
    std::uint64_t stored_size = 0;
    std::uint64_t ram = 0;
    std::uint64_t ram_size = 0;  // in RAM: stored_size, or more when compressed
    std::uint64_t bss = 0;
    std::uint64_t compressed_end = 0;  // offset in the stored bytes; 0: plain
};

// The part's segments: the plain bytes where the file holds them, then
// the decompressed stretch.
std::string AddPart(std::span<const std::uint8_t> file, const PartSpec& p, Image& image) {
    // subspan does no checking of its own, so this relies on CheckPart having passed the same
    // offset and size.
    const auto stored = file.subspan(static_cast<std::size_t>(p.rom_offset),
                                     static_cast<std::size_t>(p.stored_size));
    Segment plain;
    plain.name = p.name;
    plain.address = p.ram;
    plain.executable = true;
    plain.writable = true;
    plain.file_offset = p.rom_offset;
    if (p.compressed_end == 0) {
        // An overlay's file may be longer than its RAM size, and the surplus is left out. The bss
        // adds to the memory size only, as the file holds no bytes for it.
        plain.content_size = p.ram_size;
        plain.memory_size = p.ram_size + p.bss;
        plain.content = stored.first(static_cast<std::size_t>(p.ram_size));
        image.segments.push_back(std::move(plain));
        return {};
    }
    BlzResult blz = DecompressBlz(stored.first(static_cast<std::size_t>(p.compressed_end)));
    if (!blz.error.empty()) return Cat("the ", p.name, ": ", blz.error);
    // Placement and the range checks work from ram_size, so a result of another length would put
    // the part's end somewhere else than they assume.
    if (blz.bytes.size() != p.ram_size) {
        return Cat("the ", p.name, " decompresses to ", Dec(blz.bytes.size()), " bytes, not the ",
                   Dec(p.ram_size), " its table gives");
    }
    // The compressed length counts back from the compressed end, and what lies before it is stored
    // plain. With an end of 0x5000 and a length of 0x1000, head is 0x4000. If the whole comes to
    // 0x6800 bytes, the packed segment holds the last 0x2800, at ram + 0x4000.
    const std::uint64_t head = p.compressed_end - blz.footer.compressed_length;
    Segment packed;
    packed.name = p.name;
    packed.address = p.ram + head;
    packed.executable = true;
    packed.writable = true;
    packed.compressed = true;
    packed.content_size = blz.bytes.size() - head;
    packed.memory_size = packed.content_size + p.bss;
    // The buffer moves into the image before the span is taken, because blz is gone on return. Its
    // size has to be read before the move, as the lines above do.
    image.owned.push_back(std::move(blz.bytes));
    packed.content =
        std::span<const std::uint8_t>(image.owned.back()).subspan(static_cast<std::size_t>(head));
    // With no plain head, the packed segment stands alone. Otherwise the head goes first, keeping
    // the segments in address order, and takes no bss, which would overlap the packed bytes.
    if (head != 0) {
        plain.content_size = head;
        plain.memory_size = head;
        plain.content = stored.first(static_cast<std::size_t>(head));
        image.segments.push_back(std::move(plain));
    }
    image.segments.push_back(std::move(packed));
    return {};
}

// Where a part not chosen lies, for the messages; its bytes are not read.
Segment Placement(const PartSpec& p) {
    Segment s;
    s.name = p.name;
    s.address = p.ram;
    s.content_size = p.ram_size;
    s.memory_size = p.ram_size + p.bss;
    s.executable = true;
    // A file offset is given only when RAM bytes match ROM bytes one for one, which compressed
    // ones do not.
    if (p.compressed_end == 0) s.file_offset = p.rom_offset;
    s.compressed = p.compressed_end != 0;
    return s;
}

// A binary's fields from the header: stored bytes, and for a compressed
// ARM9 its size in RAM from the BLZ footer.
std::string ReadBinary(std::span<const std::uint8_t> file, const Binary& b, PartSpec& p) {
    p.name = std::string(b.name);
    // The four header words are 4 bytes apart; the entry at +4 is not read here.
    p.rom_offset = U32(file, b.fields);
    p.ram = U32(file, b.fields + 8);
    p.stored_size = U32(file, b.fields + 12);
    p.ram_size = p.stored_size;
    if (std::string e = CheckPart(file, p.name, p.rom_offset, p.stored_size, p.ram, p.ram_size);
        !e.empty()) {
        return e;
    }
    // Only the ARM9 is searched for module parameters. The ARM7 keeps a RAM size equal to its
    // stored size.
    if (b.name != kArm9.name) return {};
    const auto stored = file.subspan(static_cast<std::size_t>(p.rom_offset),
                                     static_cast<std::size_t>(p.stored_size));
    if (std::string e = Arm9CompressedEnd(stored, p.ram, p.compressed_end); !e.empty()) return e;
    if (p.compressed_end == 0) return {};
    BlzFooter footer;
    if (std::string e =
            ReadBlzFooter(stored.first(static_cast<std::size_t>(p.compressed_end)), footer);
        !e.empty()) {
        return Cat("the ARM9: ", e);
    }
    // Stored bytes up to the compressed end plus the growth in the footer: 0x5000 and 0x1800 give
    // 0x6800. The range is checked again because the larger size may pass the end of the address
    // space.
    p.ram_size = p.compressed_end + footer.size_increase;
    return CheckPart(file, p.name, p.rom_offset, p.stored_size, p.ram, p.ram_size);
}

// Appends one PartSpec per table entry to out, stopping at the first bad one with a message. The
// owner is more than message text: it decides how parts are named and whether their ids are
// recorded.
std::string ReadOverlays(std::span<const std::uint8_t> file, std::string_view owner,
                         unsigned table_field, std::vector<PartSpec>& out,
                         std::vector<std::uint64_t>& ids) {
    const std::uint64_t table = U32(file, table_field);
    const std::uint64_t size = U32(file, table_field + 4);
    // Returns before the FAT is looked at, so a ROM without overlays needs no valid one.
    if (size == 0) return {};
    if (size % kOverlayEntry != 0) {
        return Cat("the ", owner, " overlay table's size ", Dec(size), " is not a whole number of ",
                   Dec(kOverlayEntry), "-byte entries");
    }
    if (table < kHeaderEnd || !Fits(file.size(), table, size)) {
        return Cat("the ", owner, " overlay table (ROM ", Hex(table), "+", Hex(size),
                   ") lies outside the ROM past its header");
    }
    const std::uint64_t fat = U32(file, 0x48);
    const std::uint64_t fat_size = U32(file, 0x4C);
    if (!Fits(file.size(), fat, fat_size)) {
        return Cat("the file allocation table (ROM ", Hex(fat), "+", Hex(fat_size),
                   ") runs past the end of the ROM (", Dec(file.size()), " bytes)");
    }
    for (std::uint64_t e = table; e < table + size; e += kOverlayEntry) {
        const std::uint64_t id = U32(file, e);
        PartSpec p;
        // ReadNds finds the chosen overlay by this exact name, so the two must change together.
        // The prefix keeps ARM7 overlay 3 from answering to ARM9 overlay 3.
        p.name = owner == "ARM9" ? Cat("overlay ", Dec(id)) : Cat("ARM7 overlay ", Dec(id));
        p.ram = U32(file, e + 4);
        p.ram_size = U32(file, e + 8);
        p.bss = U32(file, e + 12);
        const std::uint64_t file_id = U32(file, e + 24);
        const auto flags = static_cast<std::uint32_t>(U32(file, e + 28));
        // The division drops a partial last entry: a FAT of 20 bytes has 2 entries, so file 2 is
        // refused and both reads below stay inside the table.
        if (file_id >= fat_size / kFatEntry) {
            return Cat("the ", p.name, " names file ", Dec(file_id), ", past the ",
                       Dec(fat_size / kFatEntry), " entries of the file allocation table");
        }
        const std::uint64_t start = U32(file, fat + file_id * kFatEntry);
        const std::uint64_t end = U32(file, fat + file_id * kFatEntry + 4);
        if (end < start) {
            return Cat("the ", p.name, "'s file ", Dec(file_id), " ends (ROM ", Hex(end),
                       ") before it starts (ROM ", Hex(start), ")");
        }
        p.rom_offset = start;
        p.stored_size = end - start;
        if (p.bss > (std::uint64_t{1} << 32) - p.ram_size) {
            return Cat("the ", p.name, "'s bss size ", Dec(p.bss), " runs past 4 GiB");
        }
        if (std::string err =
                CheckPart(file, p.name, p.rom_offset, p.stored_size, p.ram, p.ram_size + p.bss);
            !err.empty()) {
            return err;
        }
        if ((flags & kOverlayCompressed) != 0) {
            p.compressed_end = flags & 0x00FFFFFF;
            if (p.compressed_end > p.stored_size || p.compressed_end < 8) {
                return Cat("the ", p.name, "'s compressed size ", Dec(p.compressed_end),
                           " does not fit its file's ", Dec(p.stored_size), " bytes");
            }
        } else if (p.stored_size < p.ram_size) {
            return Cat("the ", p.name, "'s file (", Dec(p.stored_size),
                       " bytes) is shorter than its RAM size ", Dec(p.ram_size));
        }
        // An overlay is chosen by its ARM9 id, so that id must name one part. ARM7 ids are neither
        // recorded nor tested for repeats.
        if (owner == "ARM9") {
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                return Cat("the ARM9 overlay table lists overlay ", Dec(id), " twice");
            }
            ids.push_back(id);
        }
        out.push_back(std::move(p));
    }
    return {};
}

}  // namespace

// Recognizes a ROM by its header CRC, then by both binaries lying in the file past the header. The
// ARM9 must also have bytes; the ARM7 may be empty.
bool IsNds(std::span<const std::uint8_t> file) {
    if (file.size() < kHeaderEnd) return false;
    if (Crc16(file.first(kCrcOffset)) != Load(file, kCrcOffset, 2, false)) return false;
    for (const Binary& b : {kArm9, kArm7}) {
        const std::uint64_t offset = U32(file, b.fields);
        const std::uint64_t size = U32(file, b.fields + 12);
        if (offset < kHeaderEnd || !Fits(file.size(), offset, size)) return false;
    }
    return U32(file, kArm9.fields + 12) != 0;
}

// Returns an empty string on success, else a message, with the image possibly part filled. Both
// binaries and both overlay tables are read before one part is chosen, so a bad overlay entry
// fails the ROM even when the ARM9 is wanted.
std::string ReadNds(std::span<const std::uint8_t> file, const ReadChoice& choice, Image& image) {
    image.kind = ImageKind::Nds;
    image.default_isa = Isa::Arm;
    if (choice.overlay && choice.arm7) return "an ARM9 overlay and the ARM7 cannot both be chosen";
    PartSpec arm9, arm7;
    if (std::string e = ReadBinary(file, kArm9, arm9); !e.empty()) return e;
    if (std::string e = ReadBinary(file, kArm7, arm7); !e.empty()) return e;
    std::vector<PartSpec> overlays;
    std::vector<std::uint64_t> ids;
    if (std::string e = ReadOverlays(file, "ARM9", 0x50, overlays, ids); !e.empty()) return e;
    if (std::string e = ReadOverlays(file, "ARM7", 0x58, overlays, ids); !e.empty()) return e;

    // From here on chosen points into the locals or the overlays vector, and the loops below
    // compare addresses, so the vector must not grow again.
    const PartSpec* chosen = choice.arm7 ? &arm7 : &arm9;
    if (choice.overlay) {
        const std::string name = Cat("overlay ", Dec(*choice.overlay));
        chosen = nullptr;
        for (const PartSpec& p : overlays) {
            if (p.name == name) chosen = &p;
        }
        if (chosen == nullptr) {
            std::string list;
            for (const std::uint64_t id : ids) list += Cat(list.empty() ? "" : " ", Dec(id));
            return Cat("the ROM has no ARM9 overlay ", Dec(*choice.overlay),
                       list.empty() ? "; it has none" : Cat("; its overlays: ", list));
        }
    }
    image.part = chosen->name;
    image.overlay_ids = ids;
    image.default_arch = chosen == &arm7 || chosen->name.starts_with("ARM7") ? Arch::V4T : Arch::V5;
    if (std::string e = AddPart(file, *chosen, image); !e.empty()) return e;
    for (const PartSpec* p : {&arm9, &arm7}) {
        if (p != chosen) image.other_parts.push_back(Placement(*p));
    }
    for (const PartSpec& p : overlays) {
        if (&p != chosen) image.other_parts.push_back(Placement(p));
    }
    // A ROM that ends at or before 0x4000 has no such area, and without this test the range would
    // end before it began. One of 0x6000 bytes gets 0x4000 to 0x6000.
    if (file.size() > kSecureBegin) {
        image.sealed.push_back({kSecureBegin, std::min<std::uint64_t>(kSecureEnd, file.size()),
                                "the secure area (ROM 4000-8000)"});
    }
    // This range includes the stored CRC. IsNds recomputes it, so a single byte changed here would
    // stop the ROM from being recognized.
    image.sealed.push_back({0, kHeaderEnd, "the header"});
    return {};
}

}  // namespace brantix::image::detail
