// The backward LZ ("BLZ") Nintendo DS binaries are compressed with: the
// compressed bytes end the binary and are decoded from the end backwards,
// the output growing past the binary's end by the footer's size increase.
// Every length in the footer and every token is checked against the input
// and the output, since a hostile ROM is where a decoder gets them wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brantix::image {

// The footer's fields: the last 8 bytes of the compressed stretch.
struct BlzFooter {
    std::uint32_t compressed_length = 0;  // the compressed stretch, footer included
    std::uint32_t footer_length = 0;      // the footer and its padding
    std::uint32_t size_increase = 0;      // the output's growth
};

struct BlzResult {
    std::vector<std::uint8_t> bytes;  // the whole binary decompressed, when error is empty
    BlzFooter footer;
    std::string error;  // why the binary was refused
};

// The footer of binary (whose compressed stretch ends it), checked against
// the binary's size: empty error when it holds.
std::string ReadBlzFooter(std::span<const std::uint8_t> binary, BlzFooter& footer);

// Decompresses binary: the bytes before the compressed stretch as they are,
// then the stretch's output. A stream that stops short of filling the
// output exactly, or would write over compressed bytes not yet read, is
// refused.
BlzResult DecompressBlz(std::span<const std::uint8_t> binary);

}  // namespace brantix::image
