// Patch lines checked many at once on other threads, while more are read,
// then taken one by one in their order, so that what is shown and what is
// recorded is as if each had been checked alone: a large set's checks are
// most of its time. Only for lines that do not see each other's checks
// (no veneers placed as they go).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block_threads.h"
#include "messages.h"
#include "patch_plan.h"

namespace brantix::cli {

class LineChecks {
   public:
    struct Line {
        long number = 0;
        std::string text;
        std::vector<std::string_view> words;  // into text
        bool unread = false;   // the reading failed: result is its, and the line is not checked
        CommandResult result;  // else the check's
        patch::CheckedBranch checked;
    };
    using Check = std::function<void(Line&)>;  // on any thread
    using Take = std::function<void(Line&)>;   // on this one, in the lines' order

    LineChecks(WorkThreads& threads, Check check, Take take);
    ~LineChecks();
    LineChecks(const LineChecks&) = delete;
    LineChecks& operator=(const LineChecks&) = delete;
    // `words` lie in `text`, as a line's split gives them.
    void Add(long number, std::string_view text, std::span<const std::string_view> words,
             const CommandResult* problem);
    // Checks and takes the lines still held.
    void Finish();

   private:
    // Lines read while the other round is checked; their room is reused.
    struct Round {
        std::vector<Line> lines;
        std::size_t count = 0;
    };
    void StartChecks(Round& round);
    void TakeAll(Round& round);

    WorkThreads& threads_;
    Check check_;
    Take take_;
    std::array<Round, 2> rounds_;
    std::size_t filling_ = 0;  // the round being read into
    bool checking_ = false;    // the other one is being checked
};

}  // namespace brantix::cli
