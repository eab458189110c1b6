/*
 * Decompresses a binary from its end towards its start. The footer is validated first, and the
 * positions and the output size are then computed from it without further checks. Input and output
 * are separate buffers that share one indexing, with a read position and a write position both
 * moving down to the start of the compressed stretch. The write position may not fall below the
 * read position, and both have to arrive together.
 */
#include "blz.h"

#include <cstring>

#include "image_internal.h"

namespace brantix::image {

using detail::Cat;
using detail::Dec;
using detail::Hex;

// An empty return guarantees footer_length <= compressed_length <= binary.size(), which keeps the
// subtractions in DecompressBlz from wrapping. The footer is filled before it is checked, so after
// an error it holds the refused values.
std::string ReadBlzFooter(std::span<const std::uint8_t> binary, BlzFooter& footer) {
    if (binary.size() < 8) {
        return Cat("its BLZ footer (8 bytes) does not fit in its ", Dec(binary.size()), " bytes");
    }
    const std::uint64_t end = binary.size();
    // One word carries both lengths: 0x08001234 means a footer of 8 bytes and a compressed length
    // of 0x1234.
    const auto word = static_cast<std::uint32_t>(detail::Load(binary, end - 8, 4, false));
    footer.compressed_length = word & 0x00FFFFFF;
    footer.footer_length = word >> 24;
    footer.size_increase = static_cast<std::uint32_t>(detail::Load(binary, end - 4, 4, false));
    if (footer.footer_length < 8) {
        return Cat("its BLZ footer gives a footer length of ", Dec(footer.footer_length),
                   ", less than the footer's own 8 bytes");
    }
    if (footer.compressed_length < footer.footer_length) {
        return Cat("its BLZ footer gives a compressed length of ", Dec(footer.compressed_length),
                   ", shorter than the footer (", Dec(footer.footer_length), " bytes)");
    }
    if (footer.compressed_length > end) {
        return Cat("its BLZ footer gives a compressed length of ", Dec(footer.compressed_length),
                   ", more than its ", Dec(end), " bytes");
    }
    // A token of 2 bytes and a flag bit makes at most 18 bytes.
    const std::uint64_t stream = footer.compressed_length - footer.footer_length;
    // Bounds the allocation before it is made. A flag byte with eight 2-byte tokens takes 17 bytes
    // and makes at most 144, a growth of 127, which is below 17 * 8 = 136.
    if (footer.size_increase > stream * 8) {
        return Cat("its BLZ footer gives a size increase of ", Dec(footer.size_increase),
                   ", more than ", Dec(stream), " compressed bytes can make");
    }
    return {};
}

BlzResult DecompressBlz(std::span<const std::uint8_t> binary) {
    BlzResult result;
    if (std::string e = ReadBlzFooter(binary, result.footer); !e.empty()) {
        result.error = std::move(e);
        return result;
    }
    const BlzFooter& f = result.footer;
    // With a 100-byte binary, a compressed length of 60, a footer of 8 and an increase of 40,
    // begin is 40, src starts at 92 and dst at 140.
    const std::size_t begin = binary.size() - f.compressed_length;  // the stream's first byte
    std::size_t src = binary.size() - f.footer_length;              // read downwards from here
    std::size_t dst = binary.size() + f.size_increase;              // written downwards from here
    std::vector<std::uint8_t>& out = result.bytes;
    out.resize(dst);
    std::memcpy(out.data(), binary.data(), begin);
    const std::uint8_t* in = binary.data();
    std::uint8_t* o = out.data();
    // Drops partial output but keeps the footer. The explicit move is needed because result is
    // captured by reference and would otherwise be copied.
    const auto fail = [&](std::string message) {
        result.bytes.clear();
        result.error = std::move(message);
        return std::move(result);
    };
    while (src > begin) {
        const std::uint8_t flags = in[--src];
        // Flags are used from the highest bit down, and the stream may end partway through a flag
        // byte.
        for (int bit = 7; bit >= 0 && src > begin; --bit) {
            if ((flags >> bit & 1) == 0) {
                if (dst < src) {
                    return fail(Cat("its BLZ stream writes over compressed bytes not yet read (at ",
                                    Hex(dst - 1), ")"));
                }
                o[--dst] = in[--src];
                continue;
            }
            // src - begin is what is left to read, and a token needs two bytes of it.
            if (src - begin < 2) return fail("its BLZ stream ends inside a match token");
            src -= 2;
            // Token 0x2005 gives a length of 2 + 3 = 5 and a distance of 5 + 3 = 8.
            const unsigned token = unsigned{in[src + 1]} << 8 | in[src];
            const std::size_t length = (token >> 12) + 3;
            const std::size_t distance = (token & 0xFFF) + 3;
            if (distance > out.size() - dst) {
                return fail(Cat("its BLZ stream copies from ", Hex(dst - 1 + distance),
                                ", past the output's end at ", Hex(out.size())));
            }
            // The first test keeps dst - length from wrapping. src has already passed the token,
            // so the copy may cover the token's own place.
            if (length > dst || dst - length < src) {
                return fail(Cat("its BLZ stream writes over compressed bytes not yet read (at ",
                                Hex(dst - std::min(length, dst)), ")"));
            }
            // Copies bytewise because source and target may overlap: distance 3 with length 18
            // repeats the last three bytes six times, which a block copy would break.
            for (std::size_t i = 0; i < length; ++i) {
                --dst;
                o[dst] = o[dst + distance];
            }
        }
    }
    // dst can't be below begin here, as it stays at or above src, so a difference means the output
    // fell short.
    if (dst != begin) {
        return fail(Cat("its BLZ stream fills ", Dec(out.size() - dst), " bytes of the ",
                        Dec(out.size() - begin), " its footer gives"));
    }
    return result;
}

}  // namespace brantix::image
