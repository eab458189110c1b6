#include "lz4_block.h"

#include <cstring>
#include <utility>

#include "image_internal.h"

namespace brantix::image {
namespace {

using detail::Cat;
using detail::Dec;

// A 4-bit length of 15 goes on in the bytes that follow, each added, until
// one below 255. Returns false when the input ends first or the sum passes
// limit (no real length in a block bounded by output_size can).
bool ReadLength(std::span<const std::uint8_t> block, std::size_t& at, std::size_t& length,
                std::size_t limit) {
    if (length != 15) return true;
    for (;;) {
        if (at == block.size()) return false;
        const std::uint8_t more = block[at++];
        length += more;
        if (length > limit) return false;
        if (more != 255) return true;
    }
}

std::string Where(std::size_t at) {
    return Cat(" at block byte ", Dec(at));
}

}  // namespace

Lz4Result DecompressLz4Block(std::span<const std::uint8_t> block, std::size_t output_size) {
    Lz4Result result;
    if (block.empty()) {
        result.error = "the LZ4 block is empty";
        return result;
    }
    // No byte of a block yields more than 255 bytes of output (a length
    // byte of 255), so a larger claim is refused before it is allocated: a
    // module's header cannot make us reserve 4 GiB for a few bytes.
    if (output_size / 255 > block.size()) {
        result.error = Cat("an LZ4 block of ", Dec(block.size()), " bytes cannot decompress to ",
                           Dec(output_size));
        return result;
    }
    std::vector<std::uint8_t> out(output_size);
    std::size_t written = 0;
    std::size_t at = 0;
    // The limit on a length read is the output's size plus the most a match
    // length carries on top of its bytes, so a too-long run is reported as
    // an overrun, not as an overflow.
    const std::size_t limit = output_size + 16;
    while (at < block.size()) {
        const std::size_t token_at = at;
        const std::uint8_t token = block[at++];
        std::size_t literals = token >> 4;
        if (!ReadLength(block, at, literals, limit)) {
            result.error =
                Cat("a literal length runs past the block or the output", Where(token_at));
            return result;
        }
        if (literals > block.size() - at) {
            result.error = Cat("a literal run of ", Dec(literals),
                               " bytes runs past the end of the block", Where(token_at));
            return result;
        }
        if (literals > output_size - written) {
            result.error = Cat("a literal run of ", Dec(literals), " bytes runs past the output's ",
                               Dec(output_size), " bytes", Where(token_at));
            return result;
        }
        if (literals != 0) std::memcpy(out.data() + written, block.data() + at, literals);
        at += literals;
        written += literals;
        if (at == block.size()) break;  // the last sequence: literals only

        if (block.size() - at < 2) {
            result.error = Cat("a match offset is cut off by the end of the block", Where(at));
            return result;
        }
        const std::size_t offset = block[at] | (std::size_t{block[at + 1]} << 8);
        const std::size_t offset_at = at;
        at += 2;
        if (offset == 0) {
            result.error = Cat("a match offset of 0", Where(offset_at));
            return result;
        }
        if (offset > written) {
            result.error = Cat("a match offset of ", Dec(offset), " reaches before the ",
                               Dec(written), " bytes written", Where(offset_at));
            return result;
        }
        std::size_t match = token & 0x0F;
        if (!ReadLength(block, at, match, limit)) {
            result.error = Cat("a match length runs past the block or the output", Where(token_at));
            return result;
        }
        match += 4;
        if (match > output_size - written) {
            result.error = Cat("a match of ", Dec(match), " bytes runs past the output's ",
                               Dec(output_size), " bytes", Where(token_at));
            return result;
        }
        std::uint8_t* to = out.data() + written;
        const std::uint8_t* from = to - offset;
        if (offset >= match) {
            std::memcpy(to, from, match);
        } else {
            // An offset below the length repeats the last offset bytes:
            // byte by byte, each copy reading what the one before wrote.
            for (std::size_t i = 0; i < match; ++i) to[i] = from[i];
        }
        written += match;
        if (at == block.size()) {
            result.error = "the LZ4 block ends on a match; its last sequence must be literals";
            return result;
        }
    }
    if (written != output_size) {
        result.error =
            Cat("the LZ4 block decompresses to ", Dec(written), " bytes, not ", Dec(output_size));
        return result;
    }
    result.bytes = std::move(out);
    return result;
}

}  // namespace brantix::image
