/*
 * Collects patch records, hands them out in offset order, finds those that write the same bytes,
 * and writes them into a buffer. Add stores entries in blocks in the order they come and notes
 * whether the offsets still rise. The first ordered read of a set that is out of order calls
 * Sorted, which builds small sort keys and leaves the entries where they are; AddedAt then maps a
 * place in offset order to an entry. Adding again drops those keys. Records handed out are views
 * into the set's storage, so they must not be used after a later Add.
 */
#include "patch_set.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace brantix::patch {

namespace {

// Upper case without leading zeros, so 256 gives "100". 24 characters hold the 16 digits of the
// largest value and the terminator.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// The last byte of size bytes from offset, saturated: a record whose end
// does not fit covers the top of the range. Not for empty records.
std::uint64_t LastByte(std::uint64_t offset, std::uint64_t size) {
    // Compared by subtraction, because offset + size - 1 could itself wrap. For offset
    // FFFFFFFFFFFFFFFE and 4 bytes the limit is FFFFFFFFFFFFFFFC, so the result saturates. A size
    // of 0 would wrap in size - 1.
    if (offset > std::numeric_limits<std::uint64_t>::max() - (size - 1)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return offset + (size - 1);
}

std::uint64_t RecordLast(const PatchRecord& record) {
    return LastByte(record.offset, record.bytes.size());
}

}  // namespace

// The exclusive end, saturated. Without that, 4 bytes at FFFFFFFFFFFFFFFE would end at 2 and pass
// the bounds check in ApplyTo.
std::uint64_t RecordEnd(const PatchRecord& record) {
    const std::uint64_t size = record.bytes.size();
    if (record.offset > std::numeric_limits<std::uint64_t>::max() - size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return record.offset + size;
}

std::size_t PatchRecords::size() const { return set_->count_; }

// The index counts in offset order; added() gives the same record's place in the order of adding.
PatchRecord PatchRecords::operator[](std::size_t at) const { return set_->RecordAt(at); }

std::size_t PatchRecords::added(std::size_t at) const { return set_->AddedAt(at); }

// The sort keys are not carried over; the copy builds its own when it needs them. Long runs are
// found by their index in long_, not by pointer, so the copied entries stay right in the new set.
PatchSet::PatchSet(const PatchSet& other)
    : count_(other.count_),
      first_room_(other.first_room_),
      long_(other.long_),
      in_order_(other.in_order_),
      lowest_(other.lowest_),
      highest_(other.highest_),
      longest_(other.longest_) {
    for (std::size_t block = 0; block < other.blocks_.size(); ++block) {
        // Block 0 must get the same room as in the source, since Add compares count_ with
        // first_room_ to see when it is full.
        blocks_.push_back(MakeLargeArray<Entry>(block == 0 ? first_room_ : kBlock));
        const std::size_t done = block << kBlockShift;
        // The last block may be partly filled: with kBlock + 5 records, block 0 copies kBlock
        // entries and block 1 copies 5.
        std::memcpy(blocks_.back().get(), other.blocks_[block].get(),
                    std::min(kBlock, count_ - done) * sizeof(Entry));
    }
}

PatchSet& PatchSet::operator=(const PatchSet& other) {
    // The copy is complete before anything here is replaced, so a failed allocation leaves this
    // set as it was. The temporary has to go to the move assignment; this overload would call
    // itself without end.
    if (this != &other) *this = PatchSet(other);
    return *this;
}

void PatchSet::Add(std::uint64_t offset, const ByteRun& bytes, int line,
                   std::uint64_t address) {
    // A record's place in the order of adding is kept in 32 bits.
    if (count_ == std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many patch records");
    // Sorted once when the records are first looked at: inserting each in
    // place would cost a move of all after it.
    if (count_ != 0 && offset < EntryAt(count_ - 1).offset) in_order_ = false;
    // The lowest and highest offset and the longest run tell Sorted how many bits a packed key
    // needs.
    lowest_ = count_ == 0 ? offset : std::min(lowest_, offset);
    highest_ = count_ == 0 ? offset : std::max(highest_, offset);
    longest_ = std::max(longest_, static_cast<std::uint32_t>(bytes.size()));
    // Existing keys know nothing of the new record. Both arrays are dropped, as AddedAt chooses
    // between them by whether packed_ is set.
    if (sorted_) {
        sorted_ = false;
        packed_.reset();
        keys_.reset();
    }
    if (count_ < kBlock) {
        // The first block grows by steps of 256, 1024 and so on up to kBlock, so a small set stays
        // small. Later blocks are made at full size and do not move.
        if (count_ == first_room_) {
            first_room_ = std::min(kBlock, std::max<std::size_t>(256, 4 * first_room_));
            LargeArray<Entry> grown = MakeLargeArray<Entry>(first_room_);
            if (count_ != 0) std::memcpy(grown.get(), blocks_[0].get(), count_ * sizeof(Entry));
            if (blocks_.empty())
                blocks_.push_back(std::move(grown));
            else
                blocks_[0] = std::move(grown);
        }
    } else if ((count_ & (kBlock - 1)) == 0) {
        // Reached when count_ is a multiple of kBlock, so the blocks so far are full. The mask
        // works because kBlock is a power of two.
        blocks_.push_back(MakeLargeArray<Entry>(kBlock));
    }
    Entry& entry = blocks_[count_ >> kBlockShift][count_ & (kBlock - 1)];
    entry.offset = offset;
    entry.address = address;
    entry.line = line;
    entry.size = static_cast<std::uint32_t>(bytes.size());
    if (bytes.size() <= kHeld) {
        // All kHeld copied, a fixed move: a run this short is held in the
        // run's own room, which is longer.
        static_assert(kHeld <= ByteRun::kInline);
        std::memcpy(entry.held, bytes.data(), kHeld);
    } else {
        // A long run leaves its start in long_ inside held. A pointer would go stale when long_
        // grows.
        const std::uint64_t at = long_.size();
        long_.insert(long_.end(), bytes.begin(), bytes.end());
        std::memcpy(entry.held, &at, sizeof at);
    }
    ++count_;
}

PatchRecord PatchSet::View(const Entry& entry) const {
    const std::uint8_t* bytes = entry.held;
    // Must be the same bound as in Add, as it decides whether held contains the bytes or an index.
    if (entry.size > kHeld) {
        std::uint64_t at;
        std::memcpy(&at, entry.held, sizeof at);
        bytes = long_.data() + at;
    }
    return {entry.offset, std::span(bytes, entry.size), entry.line, entry.address};
}

PatchRecord PatchSet::RecordAt(std::size_t at) const { return View(EntryAt(AddedAt(at))); }

std::size_t PatchSet::AddedAt(std::size_t at) const {
    // False from Sorted means the order of adding is already the offset order, not that sorting
    // failed.
    if (!Sorted()) return at;
    if (!packed_) return keys_[at].index;
    // The index lies between the size and the offset. With shifts of 3 and 5 it has 2 bits: key
    // 20C gives (20C >> 3) & 3 = 1.
    const unsigned indexBits = packing_.offset_shift - packing_.index_shift;
    return static_cast<std::size_t>((packed_[at] >> packing_.index_shift) &
                                    ((std::uint64_t{1} << indexBits) - 1));
}

PatchRecords PatchSet::records() const { return PatchRecords(*this); }

namespace {

// By offset(key), keys of one offset in the order they came: a radix sort
// over only the bits in which the offsets differ, in as few passes as
// digits of up to 11 bits allow (a large set is sorted once, and std::sort
// costs several times as much).
template <class T, class Offset>
void SortStably(T* keys, std::size_t count, Offset offset) {
    std::uint64_t any = 0;
    std::uint64_t all = ~std::uint64_t{0};
    for (std::size_t i = 0; i < count; ++i) {
        any |= offset(keys[i]);
        all &= offset(keys[i]);
    }
    // A bit differs between keys if it is set in some but not in all. Offsets 1000, 1010 and 1030
    // leave 30, so low is 4 and two bits are sorted in one pass.
    const std::uint64_t differ = any ^ all;
    if (differ == 0) return;
    constexpr unsigned kMaxDigit = 11;
    const auto low = static_cast<unsigned>(std::countr_zero(differ));
    const unsigned bits = static_cast<unsigned>(std::bit_width(differ)) - low;
    // Rounded up, then the bits are spread evenly: 23 bits need 3 passes, each of 8 bits and 256
    // buckets rather than 2048.
    const unsigned passes = (bits + kMaxDigit - 1) / kMaxDigit;
    const unsigned width = (bits + passes - 1) / passes;
    const std::size_t buckets = std::size_t{1} << width;
    const std::uint64_t mask = buckets - 1;
    // Every pass's counts in one read of the keys.
    std::vector<std::size_t> place(buckets * passes);
    // Passes move keys but do not change them, so the counts taken now hold for later passes too.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t value = offset(keys[i]) >> low;
        for (unsigned pass = 0; pass < passes; ++pass)
            ++place[pass * buckets + static_cast<std::size_t>((value >> (pass * width)) & mask)];
    }
    const LargeArray<T> scratch = MakeLargeArray<T>(count);
    T* from = keys;
    T* to = scratch.get();
    // Lowest digit first. Each pass keeps the order of equal digits, so the work of earlier passes
    // survives.
    for (unsigned pass = 0; pass < passes; ++pass) {
        std::size_t* here = place.data() + pass * buckets;
        std::size_t sum = 0;
        // Turns counts into first positions: 2, 0, 3 becomes 0, 2, 2.
        for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
            const std::size_t counted = here[bucket];
            here[bucket] = sum;
            sum += counted;
        }
        const unsigned shift = low + pass * width;
        for (std::size_t i = 0; i < count; ++i)
            to[here[static_cast<std::size_t>((offset(from[i]) >> shift) & mask)]++] = from[i];
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the scratch array and has to be copied
    // back.
    if (from != keys) std::memcpy(keys, from, count * sizeof(T));
}

}  // namespace

// Tells whether places must be looked up through keys, building them on first need. Getting past
// the first test takes at least two records, so count_ - 1 below cannot wrap.
bool PatchSet::Sorted() const {
    if (in_order_) return false;
    if (sorted_) return true;
    // The small keys are sorted, and the records read through them:
    // moving the records themselves into order would copy them all.
    const auto width = [](std::uint64_t value) {
        return static_cast<unsigned>(std::bit_width(value));
    };
    const unsigned sizeBits = width(longest_);
    const unsigned indexBits = width(count_ - 1);
    // Offsets from 1000 to 10FF, three records and runs of up to 4 bytes need 8 + 2 + 3 = 13 bits,
    // so one 64-bit key is enough. The second test keeps the shift below 64, where it would be
    // undefined.
    if (width(highest_ - lowest_) + indexBits + sizeBits <= 64 && indexBits + sizeBits < 64) {
        packing_ = {lowest_, sizeBits, sizeBits + indexBits};
        packed_ = MakeLargeArray<std::uint64_t>(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            const Entry& entry = EntryAt(i);
            // With those widths, offset 1010, index 1 and size 4 make 200 | 8 | 4 = 20C.
            packed_[i] = ((entry.offset - lowest_) << packing_.offset_shift) |
                         (std::uint64_t{i} << sizeBits) | entry.size;
        }
        const unsigned shift = packing_.offset_shift;
        SortStably(packed_.get(), count_, [shift](std::uint64_t key) { return key >> shift; });
    } else {
        // Too wide to pack: offset, index and size get fields of their own.
        keys_ = MakeLargeArray<Key>(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            const Entry& entry = EntryAt(i);
            keys_[i] = {entry.offset, static_cast<std::uint32_t>(i), entry.size};
        }
        SortStably(keys_.get(), count_, [](const Key& key) { return key.offset; });
    }
    // Set last, so an allocation that throws does not leave the set marked as sorted.
    sorted_ = true;
    return true;
}

std::vector<Overlap> PatchSet::FindOverlaps() const {
    std::vector<Overlap> overlaps;
    // One sweep in offset order over the keys alone: a record that starts
    // before the farthest end seen so far overlaps the record that reaches
    // it, and is named once, against that one.
    bool reached = false;
    std::size_t reach = 0;
    std::uint64_t reachLast = 0;
    const auto sweep = [&](std::uint64_t offset, std::size_t size, std::size_t index) {
        // Empty records write nothing, and LastByte does not take them.
        if (size == 0) return;
        const std::uint64_t last = LastByte(offset, size);
        if (reached && offset <= reachLast) {
            overlaps.push_back({View(EntryAt(reach)), View(EntryAt(index))});
            // A record that ends inside the reach does not replace it: with 100..10F, 104..107 and
            // 108..10B, both later ones are named against the first.
            if (last <= reachLast) return;
        }
        reached = true;
        reach = index;
        reachLast = last;
    };
    ForEachPlace(sweep);
    auto lines = [](const Overlap& o) {
        return std::pair{std::min(o.first.line, o.second.line),
                         std::max(o.first.line, o.second.line)};
    };
    // Sorted by lower line, then higher; pairs with the same lines stay in offset order.
    std::stable_sort(overlaps.begin(), overlaps.end(),
                     [&](const Overlap& a, const Overlap& b) { return lines(a) < lines(b); });
    return overlaps;
}

// An empty string means success. All records are checked before the first byte is written, so a
// refused set leaves the buffer untouched. Where records overlap, the one with the higher offset
// wins, and at equal offsets the one added later.
std::string PatchSet::ApplyTo(std::span<std::uint8_t> buffer) const {
    for (const PatchRecord record : records()) {
        if (RecordEnd(record) > buffer.size()) {
            return "line " + std::to_string(record.line) + ": offset " + Hex(record.offset) +
                   " and its " + std::to_string(record.bytes.size()) + " bytes run past the end (" +
                   std::to_string(buffer.size()) + " bytes)";
        }
    }
    for (const PatchRecord record : records()) {
        std::copy(record.bytes.begin(), record.bytes.end(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(record.offset));
    }
    return {};
}

// Works from inclusive last bytes: 110..113 and 112..115 share 112..113, and a single shared byte
// is shown as one number.
std::string DescribeOverlap(const Overlap& overlap) {
    const std::uint64_t from = std::max(overlap.first.offset, overlap.second.offset);
    const std::uint64_t to = std::min(RecordLast(overlap.first), RecordLast(overlap.second));
    const int low = std::min(overlap.first.line, overlap.second.line);
    const int high = std::max(overlap.first.line, overlap.second.line);
    std::string where = from == to ? Hex(from) : Hex(from) + ".." + Hex(to);
    return "line " + std::to_string(low) + " and line " + std::to_string(high) + " both write " +
           where;
}

}  // namespace brantix::patch
