/*
 * Checks a base in two steps, alignment first and then whether the image's extent fits the address
 * range, and words the first problem found. ELF images skip both. Extents are measured relative to
 * the base the image was read at, so another base can be tested without reading it again.
 */
#include "image_placement.h"

#include <algorithm>

#include "hex.h"
#include "text_util.h"

namespace brantix::cli {

std::optional<std::string> PlacementProblem(const image::Image& image, std::uint64_t readAt,
                                            std::uint64_t base, bool given, Isa isa) {
    // An ELF file gives its own addresses.
    if (image.kind == image::ImageKind::Elf) return std::nullopt;
    const std::string named = given ? Join({"--base ", HexText(base)}) : "the default base 0";
    const std::uint64_t unit = isa == Isa::Thumb ? 2 : 4;
    if (base % unit != 0) {
        // With a unit of 4, 0x8000003 suggests 0x8000000 or 0x8000004; the upper one is left out
        // if it would overflow.
        const std::uint64_t below = base - base % unit;
        std::string nearest = HexText(below);
        if (below <= UINT64_MAX - unit) nearest += Join({" or ", HexText(below + unit)});
        return Join({named, " is not a multiple of ", std::to_string(unit), ", the size of ",
                     IsaName(isa), "'s instructions: give ", nearest});
    }
    // The bytes from the base to the image's last address, bss included.
    std::uint64_t size = 0;
    for (const image::Segment& s : image.segments) {
        if (s.memory_size != 0) size = std::max(size, s.address - readAt + s.memory_size);
    }
    const std::uint64_t highest = isa == Isa::A64 ? UINT64_MAX : UINT32_MAX;
    // Compares by subtraction so that base plus size cannot wrap. Below a 32-bit limit, base
    // 0xFFFFFFF0 takes 16 bytes but not 17.
    if (size == 0 || (base <= highest && size - 1 <= highest - base)) return std::nullopt;
    const std::string_view what = image.kind == image::ImageKind::Nso ? "module's" : "file's";
    return Join({named, ": the ", what, " ", std::to_string(size),
                 " bytes would run past the end of ", IsaName(isa), "'s addresses (",
                 HexText(highest), ")"});
}

}  // namespace brantix::cli
