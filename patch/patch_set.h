// A set of byte patches for one file: what goes where, and which input line
// asked for it, so that every complaint can name the lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byte_run.h"

namespace brantix::patch {

struct PatchRecord {
    std::uint64_t offset = 0;
    ByteRun bytes;
    int line = 0;
    std::uint64_t address = 0;  // of the first byte, as the line named it
};

// Two records that write the same byte; first is the one with the lower
// offset (the earlier line when both start at the same place).
struct Overlap {
    PatchRecord const* first;
    PatchRecord const* second;
};

class PatchSet {
   public:
    void Add(std::uint64_t offset, ByteRun bytes, int line,
             std::uint64_t address = 0);

    // Ascending by offset; records at the same offset keep their order.
    const std::vector<PatchRecord>& records() const;
    bool empty() const { return records_.empty(); }

    // Each record that shares a byte with one before it (by offset, then
    // order of adding), once, against the one before it that reaches
    // farthest; ordered by the two line numbers.
    std::vector<Overlap> FindOverlaps() const;

    // Checks every record lies inside the buffer before writing any; an
    // empty string when all were written.
    std::string ApplyTo(std::span<std::uint8_t> buffer) const;

   private:
    mutable std::vector<PatchRecord> records_;
    mutable bool sorted_ = true;
};

// One past the record's last byte, or UINT64_MAX when that does not fit.
std::uint64_t RecordEnd(const PatchRecord& record);

// "line 3 and line 7 both write 0x1000..0x1003"
std::string DescribeOverlap(const Overlap& overlap);

}  // namespace brantix::patch
