// A set of byte patches for one file: what goes where, and which input line
// asked for it, so that every complaint can name the lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "byte_run.h"
#include "large_block.h"

namespace brantix::patch {

// One record as the set holds it; the bytes are the set's own, valid until
// the set is next changed.
struct PatchRecord {
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> bytes;
    int line = 0;
    std::uint64_t address = 0;  // of the first byte, as the line named it
};

// Two records that write the same byte; first is the one with the lower
// offset (the earlier line when both start at the same place).
struct Overlap {
    PatchRecord first;
    PatchRecord second;
};

class PatchSet;

// The records ascending by offset, those at one offset in the order they
// were added: a view of the set, valid until it is next changed.
class PatchRecords {
   public:
    class iterator {
       public:
        using value_type = PatchRecord;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const PatchRecords* records, std::size_t at) : records_(records), at_(at) {}
        PatchRecord operator*() const { return (*records_)[at_]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++at_;
            return was;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

       private:
        const PatchRecords* records_ = nullptr;
        std::size_t at_ = 0;
    };

    explicit PatchRecords(const PatchSet& set) : set_(&set) {}
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    PatchRecord operator[](std::size_t at) const;
    // The at-th record's place in the order of adding (0 for the first added).
    std::size_t added(std::size_t at) const;
    PatchRecord front() const { return (*this)[0]; }
    PatchRecord back() const { return (*this)[size() - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

   private:
    const PatchSet* set_;
};

class PatchSet {
   public:
    PatchSet() = default;
    PatchSet(const PatchSet& other);
    PatchSet& operator=(const PatchSet& other);
    PatchSet(PatchSet&&) noexcept = default;
    PatchSet& operator=(PatchSet&&) noexcept = default;
    ~PatchSet() = default;

    void Add(std::uint64_t offset, const ByteRun& bytes, int line, std::uint64_t address = 0);

    // Ascending by offset; records at the same offset keep their order.
    PatchRecords records() const;
    // The record added `index`-th (0 the first).
    PatchRecord Added(std::size_t index) const { return View(EntryAt(index)); }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Each record that shares a byte with one before it (by offset, then
    // order of adding), once, against the one before it that reaches
    // farthest; ordered by the two line numbers.
    std::vector<Overlap> FindOverlaps() const;

    // Checks every record lies inside the buffer before writing any; an
    // empty string when all were written.
    std::string ApplyTo(std::span<std::uint8_t> buffer) const;

    // visit(offset, size, added) for each record in the order of records(),
    // `added` its place in the order of adding, from the sort's keys alone:
    // a pass over a large set in the file's order that reads no record.
    template <class Visit>
    void ForEachPlace(const Visit& visit) const {
        ForEachPlace(0, count_, visit);
    }
    // The same for the records from the at-th in that order to before the
    // until-th: parts that may be visited on several threads at once, once
    // Order has sorted the set.
    template <class Visit>
    void ForEachPlace(std::size_t at, std::size_t until, const Visit& visit) const;

    // Sorts the keys, if they are not yet: what sorting on first use would
    // do in ForEachPlace, on whichever thread came first.
    void Order() const { static_cast<void>(Sorted()); }

    // Up to kHeld bytes are held in the record's entry (a branch is 2 or
    // 4, a short veneer 8); longer runs are in long_, from the position held
    // instead.
    static constexpr std::size_t kHeld = 8;

   private:
    // Where one record is in the order of adding, and the little the sort
    // and the overlap sweep need of it: packed into 64 bits (offset from
    // the lowest, index, size) where they fit, which halves the keys'
    // memory, else whole.
    struct Key {
        std::uint64_t offset;
        std::uint32_t index;
        std::uint32_t size;
    };
    struct Packing {
        std::uint64_t base = 0;  // the lowest offset
        unsigned index_shift = 0;  // the index's lowest bit; the size's bits are below it
        unsigned offset_shift = 0;
    };
    struct Entry {
        std::uint64_t offset;
        std::uint64_t address;
        std::int32_t line;
        std::uint32_t size;
        std::uint8_t held[kHeld];
    };
    // Entries in blocks that never move (a growing array would copy them
    // all each time it grows, and touch twice the memory they need), each
    // a huge page; the first grows to one, for the many small sets.
    static constexpr unsigned kBlockShift = 16;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;

    const Entry& EntryAt(std::size_t index) const {
        return blocks_[index >> kBlockShift][index & (kBlock - 1)];
    }
    PatchRecord View(const Entry& entry) const;
    // The at-th record in the sorted order, and its place in the order of adding.
    PatchRecord RecordAt(std::size_t at) const;
    std::size_t AddedAt(std::size_t at) const;
    // Sorts the keys when first asked for; false while the records came in
    // order, when there are none.
    bool Sorted() const;

    std::vector<LargeArray<Entry>> blocks_;
    std::size_t count_ = 0;
    std::size_t first_room_ = 0;  // entries the first block holds
    std::vector<std::uint8_t> long_;
    bool in_order_ = true;  // each record added at or past the one before
    std::uint64_t lowest_ = 0;
    std::uint64_t highest_ = 0;
    std::uint32_t longest_ = 0;
    mutable bool sorted_ = false;
    mutable Packing packing_;
    mutable LargeArray<std::uint64_t> packed_;  // the sorted keys, when they fit
    mutable LargeArray<Key> keys_;              // else

    friend class PatchRecords;
};

template <class Visit>
void PatchSet::ForEachPlace(std::size_t at, std::size_t until, const Visit& visit) const {
    if (!Sorted()) {
        for (std::size_t i = at; i < until; ++i) {
            const Entry& entry = EntryAt(i);
            visit(entry.offset, std::size_t{entry.size}, i);
        }
    } else if (packed_) {
        const Packing p = packing_;
        const std::uint64_t sizeMask = (std::uint64_t{1} << p.index_shift) - 1;
        const std::uint64_t indexMask = (std::uint64_t{1} << (p.offset_shift - p.index_shift)) - 1;
        for (std::size_t i = at; i < until; ++i) {
            const std::uint64_t key = packed_[i];
            visit(p.base + (key >> p.offset_shift), static_cast<std::size_t>(key & sizeMask),
                  static_cast<std::size_t>((key >> p.index_shift) & indexMask));
        }
    } else {
        for (std::size_t i = at; i < until; ++i)
            visit(keys_[i].offset, std::size_t{keys_[i].size}, std::size_t{keys_[i].index});
    }
}

// One past the record's last byte, or UINT64_MAX when that does not fit.
std::uint64_t RecordEnd(const PatchRecord& record);

// "line 3 and line 7 both write 1000..1003"
std::string DescribeOverlap(const Overlap& overlap);

}  // namespace brantix::patch
