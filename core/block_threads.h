// Work cut into blocks and run on threads: the one pool the scans share.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brantix {

// The threads for `blocks` blocks: those asked for (the machine's when 0),
// never more than there are blocks.
inline unsigned ThreadsForBlocks(unsigned threads, std::size_t blocks) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(threads, blocks));
}

// Threads kept for a run of rounds: each round's blocks run on them while
// the thread that started it goes on with its own work, then helps with
// what is left when it waits. Starting threads for each of a thousand
// rounds costs more than the rounds.
class WorkThreads {
   public:
    using Work = std::function<void(std::size_t)>;
    // Up to `threads` besides the one that starts the rounds, started with
    // the first round of more than one block; none: each round runs in Wait.
    explicit WorkThreads(unsigned threads) : wanted_(threads) {}
    ~WorkThreads();
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    // The threads there will be.
    unsigned size() const { return wanted_; }
    // Starts work(k) for every k below `count`; one round at a time.
    void Start(std::size_t count, Work work);
    // Until the round has run; the first exception it threw is thrown here.
    void Wait();

   private:
    void Serve();
    // Takes blocks of the round until none is left.
    void Take(const Work& work, std::size_t count);

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Work work_;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    unsigned busy_ = 0;  // threads in the round
    std::size_t round_ = 0;
    bool running_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    unsigned wanted_ = 0;
    bool started_ = false;
    std::vector<std::thread> threads_;
};

// Waits for the round on leaving a scope whose locals its blocks use,
// however the scope is left; what the round threw is moot then.
class RoundWait {
   public:
    explicit RoundWait(WorkThreads& threads) : threads_(threads) {}
    ~RoundWait() {
        try {
            threads_.Wait();
        } catch (...) {
        }
    }
    RoundWait(const RoundWait&) = delete;
    RoundWait& operator=(const RoundWait&) = delete;

   private:
    WorkThreads& threads_;
};

inline WorkThreads::~WorkThreads() {
    {
        const std::lock_guard hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

inline void WorkThreads::Start(std::size_t count, Work work) {
    Wait();
    if (count > 1 && !started_) {
        started_ = true;
        try {
            threads_.reserve(wanted_);
            for (unsigned t = 0; t < wanted_; ++t) threads_.emplace_back([this] { Serve(); });
        } catch (const std::exception&) {
            // Fewer threads (none where the platform has none): Wait runs the rest.
        }
    }
    {
        const std::lock_guard hold(lock_);
        work_ = std::move(work);
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        running_ = true;
        ++round_;
    }
    wake_.notify_all();
}

inline void WorkThreads::Take(const Work& work, std::size_t count) {
    try {
        for (std::size_t k; (k = next_.fetch_add(1)) < count;) work(k);
    } catch (...) {
        const std::lock_guard hold(lock_);
        if (!failure_) failure_ = std::current_exception();
        next_ = count;
    }
}

inline void WorkThreads::Wait() {
    std::unique_lock hold(lock_);
    if (!running_) return;
    const std::size_t count = count_;
    hold.unlock();
    Take(work_, count);
    hold.lock();
    // A thread that joined the round holds it until its block is done.
    done_.wait(hold, [this] { return busy_ == 0; });
    running_ = false;
    work_ = nullptr;
    if (std::exception_ptr failure = std::exchange(failure_, nullptr))
        std::rethrow_exception(failure);
}

inline void WorkThreads::Serve() {
    std::size_t seen = 0;
    std::unique_lock hold(lock_);
    for (;;) {
        wake_.wait(hold, [&] { return stop_ || (running_ && round_ != seen); });
        if (stop_) return;
        seen = round_;
        ++busy_;
        const std::size_t count = count_;
        hold.unlock();
        Take(work_, count);
        hold.lock();
        if (--busy_ == 0) done_.notify_all();
    }
}

// Calls work(k) for every k below `count` on `threads` threads, this one
// among them. The first exception stops the rest and is thrown here.
template <typename Work>
void RunEach(std::size_t count, unsigned threads, const Work& work) {
    WorkThreads pool(threads > 0 ? threads - 1 : 0);
    pool.Start(count, [&work](std::size_t k) { work(k); });
    pool.Wait();
}

// Calls work(k, found) for every block k on `threads` threads, this one
// among them, then appends each block's results to `results` in block
// order, so the answer does not depend on which thread took which block.
// The first exception stops the rest and is thrown here.
template <typename T, typename Work>
void RunBlocks(std::size_t blocks, unsigned threads, std::vector<T>& results, const Work& work) {
    std::vector<std::vector<T>> found(blocks);
    RunEach(blocks, threads, [&](std::size_t k) { work(k, found[k]); });
    std::size_t total = results.size();
    for (const auto& block : found) total += block.size();
    results.reserve(total);
    for (const auto& block : found) results.insert(results.end(), block.begin(), block.end());
}

}  // namespace brantix
