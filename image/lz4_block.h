// The LZ4 block decoder NSO segments need: a raw block, no frame header.
// Every length is checked against the input left and the output's room, and
// every match offset against the output written so far, since a hostile
// module is exactly where a decoder gets those wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brantix::image {

struct Lz4Result {
    std::vector<std::uint8_t> bytes;  // exactly output_size bytes when error is empty
    std::string error;                // why the block was refused
};

// Decodes one block that must come out at exactly output_size bytes: a block
// that stops short, would run past it, or ends on a match is refused.
Lz4Result DecompressLz4Block(std::span<const std::uint8_t> block, std::size_t output_size);

}  // namespace brantix::image
