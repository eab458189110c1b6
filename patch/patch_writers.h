// Patch files: IPS, IPS32 and IPSwitch text (.pchtxt), made from a patch
// set. Pure: the caller writes the bytes wherever they go.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patch_set.h"

namespace brantix::patch {

// The file's unchanged byte at an offset, or nullopt when it has none. The
// IPS writers need one byte of it: a record may not start at the offset
// that spells the end mark, so it starts a byte earlier carrying that byte.
using OriginalByte = std::function<std::optional<std::uint8_t>(std::uint64_t offset)>;
OriginalByte OriginalFrom(std::span<const std::uint8_t> file);

struct PatchFile {
    std::vector<std::uint8_t> bytes;
    std::string error;        // empty when bytes is the whole file
    std::optional<int> line;  // the record's line the error is about, if one is
    std::string what;         // the error without its line
};

// The end marks as offsets: the records the writers move a byte earlier.
inline constexpr std::uint64_t kIpsEndMarkOffset = 0x454F46;      // "EOF"
inline constexpr std::uint64_t kIps32EndMarkOffset = 0x45454F46;  // "EEOF"
inline constexpr std::uint64_t kIpsMaxOffset = 0xFFFFFF;
inline constexpr std::uint64_t kIps32MaxOffset = 0xFFFFFFFF;
inline constexpr std::size_t kMaxRecordSize = 0xFFFF;
// What IPSwitch adds to every offset after `@flag offset_shift`: the NSO
// header, so that the lines carry the module offsets a disassembler shows.
inline constexpr std::uint64_t kPchtxtOffsetShift = 0x100;

// "PATCH", records of a 3-byte big-endian offset, a 2-byte size and the
// bytes, "EOF". Offsets are file offsets, at most 0xFFFFFF.
PatchFile WriteIps(const PatchSet& patches, const OriginalByte& original);

// "IPS32", 4-byte big-endian offsets, 2-byte sizes, "EEOF".
PatchFile WriteIps32(const PatchSet& patches, const OriginalByte& original);

// `@nsobid-` and the build ID as 64 hex digits (a shorter ID padded with
// zero bytes), `@flag offset_shift 0x100`, `@enabled`, a line per record of
// its module offset as 8 upper-case hex digits and its bytes in memory
// order, `@stop`.
PatchFile WritePchtxt(const PatchSet& patches, std::span<const std::uint8_t> build_id);

// The name the module loader looks for an IPS32 patch under: the build ID
// (hex digits) in upper case, its trailing zero bytes left off, and ".ips";
// empty when the ID is all zeros, which names no module.
std::string Ips32LoaderName(std::string_view build_id_hex);

}  // namespace brantix::patch
