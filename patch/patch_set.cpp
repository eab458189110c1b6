#include "patch_set.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace brantix::patch {

namespace {

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The last byte written, saturated: a record whose end does not fit covers
// the top of the range. Not for empty records.
std::uint64_t RecordLast(const PatchRecord& record) {
    const std::uint64_t size = record.bytes.size();
    if (record.offset > std::numeric_limits<std::uint64_t>::max() - (size - 1)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return record.offset + (size - 1);
}

}  // namespace

std::uint64_t RecordEnd(const PatchRecord& record) {
    const std::uint64_t size = record.bytes.size();
    if (record.offset > std::numeric_limits<std::uint64_t>::max() - size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return record.offset + size;
}

void PatchSet::Add(std::uint64_t offset, std::vector<std::uint8_t> bytes, int line) {
    PatchRecord record{offset, std::move(bytes), line};
    // Kept sorted as it grows: the writers and the overlap sweep need the
    // order, and a stable position keeps same-offset records in line order.
    auto at = std::upper_bound(
        records_.begin(), records_.end(), offset,
        [](std::uint64_t value, const PatchRecord& other) { return value < other.offset; });
    records_.insert(at, std::move(record));
}

std::vector<Overlap> PatchSet::FindOverlaps() const {
    std::vector<Overlap> overlaps;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].bytes.empty()) continue;
        const std::uint64_t last = RecordLast(records_[i]);
        // Sorted by offset: only the records that start before this one ends
        // can share a byte with it.
        for (std::size_t j = i + 1; j < records_.size() && records_[j].offset <= last; ++j) {
            if (records_[j].bytes.empty()) continue;
            overlaps.push_back({&records_[i], &records_[j]});
        }
    }
    auto lines = [](const Overlap& o) {
        return std::pair{std::min(o.first->line, o.second->line),
                         std::max(o.first->line, o.second->line)};
    };
    std::stable_sort(overlaps.begin(), overlaps.end(),
                     [&](const Overlap& a, const Overlap& b) { return lines(a) < lines(b); });
    return overlaps;
}

std::string PatchSet::ApplyTo(std::span<std::uint8_t> buffer) const {
    for (const PatchRecord& record : records_) {
        if (RecordEnd(record) > buffer.size()) {
            return "line " + std::to_string(record.line) + ": offset " + Hex(record.offset) +
                   " and its " + std::to_string(record.bytes.size()) + " bytes run past the end (" +
                   Hex(buffer.size()) + ")";
        }
    }
    for (const PatchRecord& record : records_) {
        std::copy(record.bytes.begin(), record.bytes.end(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(record.offset));
    }
    return {};
}

std::string DescribeOverlap(const Overlap& overlap) {
    const std::uint64_t from = std::max(overlap.first->offset, overlap.second->offset);
    const std::uint64_t to = std::min(RecordLast(*overlap.first), RecordLast(*overlap.second));
    const int low = std::min(overlap.first->line, overlap.second->line);
    const int high = std::max(overlap.first->line, overlap.second->line);
    std::string where = from == to ? Hex(from) : Hex(from) + ".." + Hex(to);
    return "line " + std::to_string(low) + " and line " + std::to_string(high) + " both write " +
           where;
}

}  // namespace brantix::patch
