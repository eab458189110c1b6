// Work cut into blocks and run on threads: the one pool the scans share.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace brantix {

// The threads for `blocks` blocks: those asked for (the machine's when 0),
// never more than there are blocks.
inline unsigned ThreadsForBlocks(unsigned threads, std::size_t blocks) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(threads, blocks));
}

// Calls work(k, found) for every block k on `threads` threads, this one
// among them, then appends each block's results to `results` in block
// order, so the answer does not depend on which thread took which block.
// The first exception stops the rest and is thrown here.
template <typename T, typename Work>
void RunBlocks(std::size_t blocks, unsigned threads, std::vector<T>& results, const Work& work) {
    std::vector<std::vector<T>> found(blocks);
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&] {
        try {
            for (std::size_t k; (k = next.fetch_add(1)) < blocks;) work(k, found[k]);
        } catch (...) {
            const std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
            next = blocks;
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::exception&) {
        // Fewer threads (none at all where the platform has none): this one
        // takes what is left.
    }
    run();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    std::size_t total = results.size();
    for (const auto& block : found) total += block.size();
    results.reserve(total);
    for (const auto& block : found) results.insert(results.end(), block.begin(), block.end());
}

}  // namespace brantix
