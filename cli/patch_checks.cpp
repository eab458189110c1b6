#include "patch_checks.h"

#include <algorithm>

namespace brantix::cli {

namespace {

// Lines a thread checks at once, and a round's share for each thread:
// enough to be worth waking the threads, few enough that a round stays in
// the caches while it is read, checked and taken.
constexpr std::size_t kChunk = 512;
constexpr std::size_t kChunksPerThread = 2;

}  // namespace

LineChecks::LineChecks(WorkThreads& threads, Check check, Take take)
    : threads_(threads), check_(std::move(check)), take_(std::move(take)) {}

LineChecks::~LineChecks() {
    // Lines still being checked refer to this.
    if (checking_) RoundWait{threads_};
}

void LineChecks::Add(long number, std::string_view text, std::span<const std::string_view> words,
                     const CommandResult* problem) {
    Round& round = rounds_[filling_];
    if (round.lines.empty())
        round.lines.resize(std::max(1u, threads_.size()) * kChunksPerThread * kChunk);
    Line& line = round.lines[round.count++];
    line.number = number;
    line.text.assign(text);
    line.words.clear();
    for (const std::string_view word : words)
        line.words.emplace_back(line.text.data() + (word.data() - text.data()), word.size());
    line.unread = problem != nullptr;
    if (line.unread) line.result = *problem;
    if (round.count < round.lines.size()) return;
    // The round before is taken while this one is checked.
    if (checking_) {
        threads_.Wait();
        TakeAll(rounds_[1 - filling_]);
    }
    StartChecks(round);
    filling_ = 1 - filling_;
}

void LineChecks::Finish() {
    if (checking_) {
        threads_.Wait();
        checking_ = false;
        TakeAll(rounds_[1 - filling_]);
    }
    Round& last = rounds_[filling_];
    StartChecks(last);
    threads_.Wait();
    checking_ = false;
    TakeAll(last);
}

void LineChecks::StartChecks(Round& round) {
    const std::size_t chunks = (round.count + kChunk - 1) / kChunk;
    threads_.Start(chunks, [this, &round](std::size_t k) {
        const std::size_t until = std::min(round.count, (k + 1) * kChunk);
        for (std::size_t at = k * kChunk; at < until; ++at) {
            Line& line = round.lines[at];
            if (!line.unread) check_(line);
        }
    });
    checking_ = true;
}

void LineChecks::TakeAll(Round& round) {
    for (std::size_t at = 0; at < round.count; ++at) take_(round.lines[at]);
    round.count = 0;
}

}  // namespace brantix::cli
