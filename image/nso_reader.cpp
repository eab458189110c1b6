// NSO: a 0x100-byte little-endian header, then the text, rodata and data
// segments, each stored plainly or as one LZ4 block.
#include <array>
#include <string_view>

#include "image_internal.h"
#include "lz4_block.h"

namespace brantix::image::detail {
namespace {

// Turns an NSO file into an Image in one pass: the header is checked and its build id copied, then
// text, rodata and data are each located, bounds-checked, unpacked if compressed and appended to
// the image. The segment table below drives that loop, so the three segments share one path and
// differ only in header offsets, flag bit and name. A last pass compares the finished segments
// pairwise. The first failed check ends the read with a message, and an empty string means
// success.
constexpr std::uint64_t kHeaderSize = 0x100;
constexpr std::uint32_t kOtherCompression = 0x80;
constexpr std::uint64_t kModuleSpace = std::uint64_t{1} << 32;  // offsets are 32-bit fields

// The table field points at three consecutive 32-bit words: for text, 0x10 gives the file offset,
// 0x14 the memory offset and 0x18 the size.
struct SegmentHeader {
    std::string_view name;
    unsigned table;      // file offset, memory offset, size
    unsigned file_size;  // its stored size
    std::uint32_t compressed_flag;
};

// clang-format off
constexpr std::array<SegmentHeader, 3> kSegments = {{
    {"text",   0x10, 0x60, 0x1},
    {"rodata", 0x20, 0x64, 0x2},
    {"data",   0x30, 0x68, 0x4},
}};
// clang-format on

constexpr unsigned kBssSize = 0x3C;
constexpr unsigned kModuleId = 0x40;

}  // namespace

// On failure the image keeps what was already filled in. The build id and segments are appended,
// so the caller must pass an image that has none yet.
std::string ReadNso(std::span<const std::uint8_t> file, std::uint64_t base, Image& image) {
    image.kind = ImageKind::Nso;
    image.position_independent = true;  // the loader places modules at random
    image.default_isa = Isa::A64;
    if (file.size() < kHeaderSize) {
        return Cat("the NSO header (256 bytes) is cut off by the end of the file (",
                   Dec(file.size()), " bytes)");
    }
    // Needs the size check above: the reads all lie inside the header. Results are widened to 64
    // bits, so adding two fields cannot wrap.
    const auto u32 = [&](std::uint64_t at) { return Load(file, at, 4, false); };
    const auto flags = static_cast<std::uint32_t>(u32(0x0C));
    if ((flags & kOtherCompression) != 0) {
        return "the NSO's segments use a compression other than LZ4 (flag 0x80), which is not "
               "read";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < 32; ++i) {
        // High digit first: a byte 0xA5 becomes "A5", and the 32 bytes give 64 digits.
        image.build_id += kDigits[file[kModuleId + i] >> 4];
        image.build_id += kDigits[file[kModuleId + i] & 0xF];
    }

    // Segment contents are views into these buffers, so room is reserved before the first view is
    // taken.
    image.owned.reserve(kSegments.size());
    for (const SegmentHeader& h : kSegments) {
        Segment s;
        s.name = std::string(h.name);
        s.executable = h.name == "text";
        s.writable = h.name == "data";
        const std::uint64_t offset = u32(h.table);
        const std::uint64_t module = u32(h.table + 4);
        const std::uint64_t size = u32(h.table + 8);
        const std::uint64_t stored = u32(h.file_size);
        const std::uint64_t bss = h.name == "data" ? u32(kBssSize) : 0;
        s.compressed = (flags & h.compressed_flag) != 0;
        s.module_offset = module;
        s.content_size = size;
        s.memory_size = size + bss;
        // The module offset is below 2^32, so the subtraction cannot wrap. At module 0xFFFFF000, a
        // memory size of 0x1000 passes and 0x1001 fails.
        if (s.memory_size > kModuleSpace - module) {
            return Cat("the NSO's ", s.name, " (module ", Hex(module), "+", Hex(s.memory_size),
                       ") runs past 4 GiB");
        }
        // The module's last byte may be the last address: base + end may be 2^64.
        if (module > ~base || (s.memory_size != 0 && s.memory_size - 1 > ~base - module)) {
            return Cat("the NSO's ", s.name, " at base ", Hex(base), " + module ", Hex(module),
                       " runs past the end of the address space");
        }
        s.address = base + module;
        if (!Fits(file.size(), offset, stored)) {
            return Cat("the NSO's ", s.name, " (file ", Hex(offset), "+", Hex(stored),
                       ") runs past the end of the file (", Dec(file.size()), " bytes)");
        }
        if (offset < kHeaderSize && stored != 0) {
            return Cat("the NSO's ", s.name, " (file ", Hex(offset),
                       ") starts inside the 256-byte header");
        }
        const auto block =
            file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(stored));
        if (!s.compressed) {
            if (stored != size) {
                return Cat("the NSO's ", s.name, " is stored plainly in ", Dec(stored),
                           " bytes but is ", Dec(size), " bytes in memory");
            }
            // Set only here, since a compressed segment's bytes have no matching position in the
            // file.
            s.file_offset = offset;
            s.content = block;
        } else if (size != 0) {
            Lz4Result plain = DecompressLz4Block(block, static_cast<std::size_t>(size));
            if (!plain.error.empty()) return Cat("the NSO's ", s.name, ": ", plain.error);
            image.owned.push_back(std::move(plain.bytes));
            s.content = image.owned.back();
        }
        image.segments.push_back(std::move(s));
    }
    // A module offset must name one byte, so the segments may not overlap.
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        for (std::size_t j = i + 1; j < image.segments.size(); ++j) {
            const Segment& a = image.segments[i];
            const Segment& b = image.segments[j];
            // Two ranges meet exactly when one holds the other's first byte. Empty segments are
            // skipped, and the bss counts as part of data.
            if (a.memory_size != 0 && b.memory_size != 0 &&
                (b.InMemory(a.address) || a.InMemory(b.address))) {
                return Cat("the NSO's ", a.name, " (module ", Hex(*a.module_offset), "+",
                           Hex(a.memory_size), ") and ", b.name, " (module ", Hex(*b.module_offset),
                           "+", Hex(b.memory_size), ") overlap");
            }
        }
    }
    return {};
}

}  // namespace brantix::image::detail
