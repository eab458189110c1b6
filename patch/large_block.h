// Memory for the few large arrays a big patch set fills once (its records,
// their sort keys, the report) and reads to the end. Each new page the
// system maps costs more than the bytes written into it: where it gives
// huge pages for the asking, these ask.
#pragma once

#include <cstddef>
#include <memory>

namespace brantix::patch {

// Where the system has huge pages, allocations of at least this size are
// made of whole ones.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Throws std::bad_alloc as new does.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* block);

struct LargeFree {
    void operator()(void* block) const { FreeLarge(block); }
};

// `count` uninitialized elements of a trivial type.
template <class T>
using LargeArray = std::unique_ptr<T[], LargeFree>;
template <class T>
LargeArray<T> MakeLargeArray(std::size_t count) {
    return LargeArray<T>(static_cast<T*>(AllocateLarge(count * sizeof(T))));
}

}  // namespace brantix::patch
