// The few bytes one record writes, held in place up to kInline: a branch
// is 2 or 4 bytes, and a million of them each in its own heap block cost
// more than their checks. Longer runs (a veneer, a writer's test) go to
// the heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

namespace brantix::patch {

class ByteRun {
   public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    static constexpr std::size_t kInline = 20;

    ByteRun() = default;
    ByteRun(std::span<const std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    ByteRun(const std::vector<std::uint8_t>& bytes) : ByteRun(std::span(bytes)) {}
    ByteRun(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    ByteRun(const ByteRun& other) : ByteRun(std::span(other.data(), other.size())) {}
    ByteRun(ByteRun&& other) noexcept : size_(other.size_) {
        std::memcpy(room_, other.room_, sizeof room_);
        other.size_ = 0;
    }
    ByteRun& operator=(const ByteRun& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    ByteRun& operator=(ByteRun&& other) noexcept {
        if (this != &other) {
            Free();
            size_ = other.size_;
            std::memcpy(room_, other.room_, sizeof room_);
            other.size_ = 0;
        }
        return *this;
    }
    ~ByteRun() { Free(); }

    template <typename It>
    void assign(It first, It last) {
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        if (count > kInline) {
            // Copied first: the bytes may be this run's own.
            auto* heap = new std::uint8_t[count];
            std::copy(first, last, heap);
            Free();
            std::memcpy(room_, &heap, sizeof heap);
        } else {
            if (count != 0) {
                std::uint8_t held[kInline];
                std::copy(first, last, held);
                Free();
                std::memcpy(room_, held, count);
            } else {
                Free();
            }
        }
        size_ = static_cast<std::uint32_t>(count);
    }

    std::uint8_t* data() { return size_ > kInline ? Heap() : room_; }
    const std::uint8_t* data() const { return size_ > kInline ? Heap() : room_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return data()[i]; }
    std::uint8_t operator[](std::size_t i) const { return data()[i]; }

    friend bool operator==(const ByteRun& a, const ByteRun& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const ByteRun& a, const std::vector<std::uint8_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

   private:
    std::uint8_t* Heap() const {
        std::uint8_t* heap;
        std::memcpy(&heap, room_, sizeof heap);
        return heap;
    }
    void Free() {
        if (size_ > kInline) delete[] Heap();
        size_ = 0;
    }

    // The bytes, or a pointer to them when there are more than kInline: no
    // union, so the run stays 24 bytes at 4-byte alignment.
    std::uint8_t room_[kInline]{};
    std::uint32_t size_ = 0;
};

}  // namespace brantix::patch
