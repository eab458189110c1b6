// What the image readers share among themselves; not for the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"

namespace brantix::image::detail {

// True when [offset, offset + size) lies inside a file of file_size bytes,
// without the sum wrapping.
inline bool Fits(std::uint64_t file_size, std::uint64_t offset, std::uint64_t size) {
    return offset <= file_size && size <= file_size - offset;
}

// Reads at an offset the caller has checked with Fits; the range is checked
// again so that a missed check reads zeros, never past the buffer.
inline std::uint64_t Load(std::span<const std::uint8_t> bytes, std::uint64_t offset, unsigned width,
                          bool big_endian) {
    if (!Fits(bytes.size(), offset, width)) return 0;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
        value |= std::uint64_t{bytes[static_cast<std::size_t>(offset) + i]} << shift;
    }
    return value;
}

// Messages are built by append: gcc 12 at -O3 warns falsely (-Wrestrict)
// on "literal" + std::string.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

inline std::string Dec(std::uint64_t value) {
    return std::to_string(value);
}

// "1A2B": addresses and offsets as the messages show them, bare as the
// user types them; counts of bytes are Dec.
std::string Hex(std::uint64_t value);
// "0xFEEDFACF": a field's value that is no address (a magic, a CPU type).
std::string ValueHex(std::uint64_t value);

// "9000": the exclusive end of size bytes at address, as the messages
// show ranges; "10000000000000000" for a range that ends at the top.
std::string EndHex(std::uint64_t address, std::uint64_t size);

// The end of [address, address + size) where an exclusive end must be held
// in 64 bits (state runs): at most FFFFFFFFFFFFFFFF.
inline std::uint64_t SaturatedEnd(std::uint64_t address, std::uint64_t size) {
    return size > ~address ? ~std::uint64_t{0} : address + size;
}

// A stretch [begin, last] of one executable segment's content in one
// state, as CodeRuns gives them, by last address: the content may end at
// the top of the address space, where a run's exclusive end would wrap.
struct CodePiece {
    const Segment* segment = nullptr;
    std::uint64_t begin = 0;
    std::uint64_t last = 0;
    CodeState state = CodeState::Unknown;
};
std::vector<CodePiece> CodePieces(const Image& image);

// Two segments that overlap in memory, the lower first, if any: an address
// must name one byte of the file. Empty segments take no addresses.
struct SegmentOverlap {
    const Segment* lower = nullptr;
    const Segment* upper = nullptr;
};
std::optional<SegmentOverlap> FindSegmentOverlap(const std::vector<Segment>& segments);
// "NAME (BEGIN-END) and NAME (BEGIN-END)", as the readers' messages name them.
std::string OverlapText(const SegmentOverlap& overlap);

// Fills image from an ELF or NSO file; returns the error, empty when read.
std::string ReadElf(std::span<const std::uint8_t> file, Image& image);
std::string ReadNso(std::span<const std::uint8_t> file, std::uint64_t base, Image& image);
std::string ReadMachO(std::span<const std::uint8_t> file, const std::optional<std::string>& slice,
                      Image& image);
std::string ReadNds(std::span<const std::uint8_t> file, const ReadChoice& choice, Image& image);

// Mach-O: thin by its magic (either byte order, either width) or fat.
bool IsMachO(std::span<const std::uint8_t> file);
// DS: the header's CRC-16 holds and the ARM9 and ARM7 lie in the file.
bool IsNds(std::span<const std::uint8_t> file);

// Sorted by start, each run cut where the one before it ends, empty ones
// dropped, touching ones of one state joined.
std::vector<StateRun> Disjoint(std::vector<StateRun> runs);

}  // namespace brantix::image::detail
