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

void PatchSet::Add(std::uint64_t offset, std::vector<std::uint8_t> bytes, int line,
                   std::uint64_t address) {
    // Sorted once when the records are first looked at: inserting each in
    // place would cost a move of all after it.
    if (!records_.empty() && offset < records_.back().offset) sorted_ = false;
    records_.push_back({offset, std::move(bytes), line, address});
}

const std::vector<PatchRecord>& PatchSet::records() const {
    if (!sorted_) {
        // Stable: records at one offset stay in the order they came.
        std::stable_sort(
            records_.begin(), records_.end(),
            [](const PatchRecord& a, const PatchRecord& b) { return a.offset < b.offset; });
        sorted_ = true;
    }
    return records_;
}

std::vector<Overlap> PatchSet::FindOverlaps() const {
    const std::vector<PatchRecord>& records = this->records();
    std::vector<Overlap> overlaps;
    // One sweep in offset order: a record that starts before the farthest
    // end seen so far overlaps the record that reaches it, and is named
    // once, against that one.
    const PatchRecord* reach = nullptr;
    for (const PatchRecord& record : records) {
        if (record.bytes.empty()) continue;
        if (reach != nullptr && record.offset <= RecordLast(*reach)) {
            overlaps.push_back({reach, &record});
            if (RecordLast(record) > RecordLast(*reach)) reach = &record;
        } else {
            reach = &record;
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
    for (const PatchRecord& record : records()) {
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
