// Readers of IPS, IPS32 and IPSwitch text as the formats describe them,
// for reading back what the writers make. Written from the formats, not
// from the writers: a writer's mistake must not be mirrored here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brantix::patch::testing {

struct ReadRecord {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;  // an RLE record expanded
    bool rle = false;
};

struct ReadPatch {
    std::vector<ReadRecord> records;
    std::string error;               // the file is broken: truncated, no header, ...
    std::string warnings;            // what readers flag: out of order, RLE, bytes after the end
    std::string build_id;            // pchtxt only
    std::uint64_t offset_shift = 0;  // pchtxt only
};

// As most IPS readers do: a record position that holds the end mark ends
// the patch, whatever follows.
ReadPatch ReadIps(std::span<const std::uint8_t> file);
ReadPatch ReadIps32(std::span<const std::uint8_t> file);

// IPSwitch's rules: `@nsobid-` first, `@flag offset_shift N` read as C's
// strtoul with base 0, a patch line is 8 hex digits at column 0, a blank and
// an even number of hex digits; `@stop` ends the file. Anything a reader
// in use would take differently (a blank line, a string, a comment, lower
// case where others expect upper) is a warning.
ReadPatch ReadPchtxt(std::span<const std::uint8_t> file);

}  // namespace brantix::patch::testing
