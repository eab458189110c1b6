#include "patch_set.h"

#include <algorithm>
#include <array>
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

struct SortKey {
    std::uint64_t offset;
    std::size_t index;  // in the order the records came
};

// By offset, keys of one offset in the order they came: a radix sort, one
// pass for each byte in which the offsets differ (a large set is sorted
// once, and std::sort costs several times as much).
void SortStably(std::vector<SortKey>& keys) {
    std::uint64_t any = 0;
    std::uint64_t all = ~std::uint64_t{0};
    for (const SortKey& key : keys) {
        any |= key.offset;
        all &= key.offset;
    }
    const std::uint64_t differ = any ^ all;
    std::vector<SortKey> moved(keys.size());
    for (unsigned shift = 0; shift < 64; shift += 8) {
        if (((differ >> shift) & 0xFF) == 0) continue;
        std::array<std::size_t, 256> place{};
        for (const SortKey& key : keys) ++place[(key.offset >> shift) & 0xFF];
        std::size_t sum = 0;
        for (std::size_t& count : place) {
            const std::size_t here = count;
            count = sum;
            sum += here;
        }
        for (const SortKey& key : keys) moved[place[(key.offset >> shift) & 0xFF]++] = key;
        keys.swap(moved);
    }
}

}  // namespace

std::uint64_t RecordEnd(const PatchRecord& record) {
    const std::uint64_t size = record.bytes.size();
    if (record.offset > std::numeric_limits<std::uint64_t>::max() - size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return record.offset + size;
}

void PatchSet::Add(std::uint64_t offset, ByteRun bytes, int line,
                   std::uint64_t address) {
    // Sorted once when the records are first looked at: inserting each in
    // place would cost a move of all after it.
    if (!records_.empty() && offset < records_.back().offset) sorted_ = false;
    // Grown fourfold: each smaller array is copied once and dropped, and
    // for a million records those copies' new pages cost more than the
    // records' own checks; doubling copies as much as the set holds.
    if (records_.size() == records_.capacity())
        records_.reserve(std::max<std::size_t>(64, records_.capacity() * 4));
    records_.push_back({offset, std::move(bytes), line, address});
}

const std::vector<PatchRecord>& PatchSet::records() const {
    if (!sorted_) {
        // The small keys sorted, then each record moved once. The records
        // are read in a random order: asking for them a few ahead lets
        // the reads overlap.
        std::vector<SortKey> keys(records_.size());
        for (std::size_t i = 0; i < records_.size(); ++i) keys[i] = {records_[i].offset, i};
        SortStably(keys);
        std::vector<PatchRecord> sorted;
        sorted.reserve(records_.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
#if defined(__GNUC__) || defined(__clang__)
            constexpr std::size_t kAhead = 8;
            if (i + kAhead < keys.size()) __builtin_prefetch(&records_[keys[i + kAhead].index]);
#endif
            sorted.push_back(std::move(records_[keys[i].index]));
        }
        records_ = std::move(sorted);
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
