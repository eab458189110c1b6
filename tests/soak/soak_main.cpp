// Soak of the real brantix.exe: thousands of random user actions through
// the keyboard, and after each one the window must show exactly what the
// branch-encoding rules give for what it holds.
//
// Usage: brantix_soak --exe PATH [--actions N] [--seed S] [--budget-seconds T]
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "action_generator.h"
#include "branch_offset.h"
#include "branch_opcode.h"
#include "calculator_window.h"
#include "driver_support.h"
#include "edit_model.h"
#include "remote_calculator.h"

namespace brantix::soak {
namespace {

// The controls Tab visits, in order; the disabled offset field is skipped.
constexpr int kTabOrder[] = {IDC_ORIGIN, IDC_DESTINATION, IDC_MNEMONIC, IDC_OPCODE};

struct Options {
    std::string exe;
    long actions = 5000;
    long seed = 0;
    bool seedGiven = false;
    long budgetSeconds = 480;
};

using driver::ControlName;

std::string Describe(const CalculatorState& s) {
    return "origin " + Abbreviate(s.origin) + " sel " + std::to_string(s.originStart) + "-" +
           std::to_string(s.originEnd) + ", destination " + Abbreviate(s.destination) + " sel " +
           std::to_string(s.destinationStart) + "-" + std::to_string(s.destinationEnd) +
           ", offset " + Abbreviate(s.offset) + ", opcode " + Abbreviate(s.opcode) + " sel " +
           std::to_string(s.opcodeStart) + "-" + std::to_string(s.opcodeEnd) + ", mnemonic " +
           std::to_string(s.mnemonicIndex) + (s.listDropped ? " (list open)" : "") + ", focus on " +
           ControlName(s.focusId);
}

int TabNeighbour(int id, bool backwards) {
    const int count = static_cast<int>(std::size(kTabOrder));
    for (int i = 0; i < count; ++i) {
        if (kTabOrder[i] == id) return kTabOrder[(i + (backwards ? count - 1 : 1)) % count];
    }
    return 0;
}

class Soak {
   public:
    Soak(RemoteCalculator& calculator, unsigned seed, int textLimit)
        : calculator_(calculator), generator_(seed), textLimit_(textLimit) {}

    // Runs one action; false with the problems filled in on a divergence.
    bool Step(long number, CalculatorState* state, std::vector<std::string>* problems);
    void PrintHistory() const;
    void PrintTally() const;

   private:
    void Expect(const Action& action, const CalculatorState& before, const CalculatorState& after,
                std::vector<std::string>* problems) const;
    void CheckShown(const CalculatorState& s, std::vector<std::string>* problems);

    RemoteCalculator& calculator_;
    ActionGenerator generator_;
    driver::Clipboard clipboard_;
    int textLimit_;
    bool offsetShown_ = false;
    std::deque<std::string> history_;
    long tally_[kKindCount] = {};
    long mnemonicChanges_ = 0;
    long pastesBeyondLimit_ = 0;
    std::size_t longestAddress_ = 0;
};

void Soak::Expect(const Action& action, const CalculatorState& before, const CalculatorState& after,
                  std::vector<std::string>* problems) const {
    const int focus = before.focusId;
    // Only the focused address field may change its text.
    if (focus != IDC_ORIGIN && after.origin != before.origin) {
        problems->push_back("the origin field changed while the focus was on " +
                            std::string(ControlName(focus)));
    }
    if (focus != IDC_DESTINATION && after.destination != before.destination) {
        problems->push_back("the destination field changed while the focus was on " +
                            std::string(ControlName(focus)));
    }
    const auto limit = static_cast<std::size_t>(textLimit_);
    if (focus == IDC_ORIGIN) {
        CheckAddressEdit(EditOf(action.kind), action.typed,
                         {before.origin, before.originStart, before.originEnd},
                         {after.origin, after.originStart, after.originEnd}, limit, problems);
    } else if (focus == IDC_DESTINATION) {
        CheckAddressEdit(EditOf(action.kind), action.typed,
                         {before.destination, before.destinationStart, before.destinationEnd},
                         {after.destination, after.destinationStart, after.destinationEnd}, limit,
                         problems);
    }
    if (focus != IDC_MNEMONIC && after.mnemonicIndex != before.mnemonicIndex) {
        problems->push_back("the mnemonic changed from " + std::to_string(before.mnemonicIndex) +
                            " to " + std::to_string(after.mnemonicIndex) +
                            " while the focus was on " + ControlName(focus));
    }
    if (focus == IDC_OPCODE && after.opcode != before.opcode) {
        problems->push_back("the read-only opcode field was edited");
    }

    if (action.kind == Kind::Tab) {
        const int expected = TabNeighbour(focus, action.shiftTab);
        if (after.focusId != expected) {
            problems->push_back(action.label + " from " + ControlName(focus) +
                                " moved the focus to " + ControlName(after.focusId) +
                                ", expected " + ControlName(expected));
        }
        auto wholeSelected = [](DWORD start, DWORD end, const std::string& text) {
            return start == 0 && end == text.size();
        };
        if ((expected == IDC_ORIGIN &&
             !wholeSelected(after.originStart, after.originEnd, after.origin)) ||
            (expected == IDC_DESTINATION &&
             !wholeSelected(after.destinationStart, after.destinationEnd, after.destination)) ||
            (expected == IDC_OPCODE &&
             !wholeSelected(after.opcodeStart, after.opcodeEnd, after.opcode))) {
            problems->push_back("tabbing into " + std::string(ControlName(expected)) +
                                " did not select its whole text");
        }
    }
    if (action.kind == Kind::Mnemonic) {
        if (after.mnemonicIndex != action.mnemonicTarget) {
            problems->push_back(action.label + " on entry " + std::to_string(before.mnemonicIndex) +
                                " gave entry " + std::to_string(after.mnemonicIndex) +
                                ", expected " + std::to_string(action.mnemonicTarget));
        }
        const bool chosen = action.confirmsList || after.mnemonicIndex != before.mnemonicIndex;
        if (action.cancelsList && after.focusId != IDC_MNEMONIC) {
            problems->push_back("closing the list without choosing moved the focus to " +
                                std::string(ControlName(after.focusId)));
        }
        if (chosen && !action.cancelsList &&
            (after.focusId != IDC_OPCODE || after.opcodeStart != 0 ||
             after.opcodeEnd != after.opcode.size())) {
            problems->push_back("choosing a mnemonic left the focus on " +
                                std::string(ControlName(after.focusId)) +
                                " instead of the opcode field with its whole text selected");
        }
    }
    if (action.kind == Kind::EnterOrEscape && focus != IDC_MNEMONIC && !(after == before)) {
        problems->push_back(action.label + " changed the window");
    }
}

void Soak::CheckShown(const CalculatorState& s, std::vector<std::string>* problems) {
    for (const std::string* field : {&s.origin, &s.destination}) {
        const auto bad =
            std::find_if(field->begin(), field->end(), [](char c) { return !IsHexDigit(c); });
        if (bad != field->end()) {
            problems->push_back(std::string(field == &s.origin ? "origin" : "destination") +
                                " field holds the non-hex character '" + *bad + "'");
        }
        if (field->size() > static_cast<std::size_t>(textLimit_)) {
            problems->push_back("an address field holds " + std::to_string(field->size()) +
                                " characters, more than its limit " + std::to_string(textLimit_));
        }
    }
    if (s.mnemonicIndex < 0 || s.mnemonicIndex > kLastMnemonic) {
        problems->push_back("the mnemonic list reports entry " + std::to_string(s.mnemonicIndex));
    }
    if (s.listDropped) problems->push_back("the mnemonic list stayed open");
    if (s.focusId == 0 || s.focusId == IDC_OFFSET) {
        problems->push_back(std::string("the keyboard focus is on ") + ControlName(s.focusId));
    }
    // Empty until the first change of an address field, then always the
    // results for what the fields hold.
    if (!s.offset.empty()) offsetShown_ = true;
    const bool untouched = !offsetShown_ && s.origin.empty() && s.destination.empty();
    const std::string offset = BranchOffsetText(s.origin, s.destination);
    if (!(untouched && s.offset.empty()) && s.offset != offset) {
        problems->push_back("the offset field shows " + Abbreviate(s.offset) + ", expected " +
                            Abbreviate(offset));
    }
    const std::string opcode = BuildOpcodeText(s.offset, s.mnemonicIndex, s.origin, s.destination);
    if (!(s.offset.empty() && s.opcode.empty()) && s.opcode != opcode) {
        problems->push_back("the opcode field shows " + Abbreviate(s.opcode) + ", expected " +
                            Abbreviate(opcode));
    }
}

bool Soak::Step(long number, CalculatorState* state, std::vector<std::string>* problems) {
    const CalculatorState before = *state;
    const Action action = generator_.Next(before);
    history_.push_back("#" + std::to_string(number) + " " + action.label + " (focus on " +
                       ControlName(before.focusId) + ")");
    if (history_.size() > 25) history_.pop_front();

    if (action.kind == Kind::Paste && !clipboard_.Put(action.typed)) {
        problems->push_back("could not put the paste on the clipboard");
        return false;
    }
    if (!action.keys.Send()) {
        problems->push_back("SendInput refused the keys (is the window in the foreground?)");
        return false;
    }
    driver::PumpMessages();
    CalculatorState after;
    if (!calculator_.ReadSettled(action.keys.MessageCount() + 2, &after)) {
        problems->push_back(calculator_.Alive() ? "the window stopped answering or never settled"
                                                : "the window is gone");
        return false;
    }
    if (GetForegroundWindow() != calculator_.window()) {
        problems->push_back("the window lost the foreground");
    }
    // Input reaches the window through the system's queues and, on a loaded
    // machine, can land after the reads have settled. A real divergence
    // stays, so a mismatch is read again for up to two seconds before it
    // counts.
    std::vector<std::string> found;
    for (int attempt = 0;; ++attempt) {
        found.clear();
        Expect(action, before, after, &found);
        CheckShown(after, &found);
        if (found.empty() || attempt == 20) break;
        Sleep(100);
        if (!calculator_.ReadSettled(0, &after)) {
            found.push_back("the window stopped answering or never settled");
            break;
        }
    }
    problems->insert(problems->end(), found.begin(), found.end());
    ++tally_[static_cast<int>(action.kind)];
    if (action.kind == Kind::Paste &&
        (before.focusId == IDC_ORIGIN || before.focusId == IDC_DESTINATION)) {
        const bool origin = before.focusId == IDC_ORIGIN;
        const std::size_t kept = (origin ? before.origin : before.destination).size() -
                                 ((origin ? before.originEnd : before.destinationEnd) -
                                  (origin ? before.originStart : before.destinationStart));
        if (kept + action.typed.size() > static_cast<std::size_t>(textLimit_)) ++pastesBeyondLimit_;
    }
    if (after.mnemonicIndex != before.mnemonicIndex) ++mnemonicChanges_;
    longestAddress_ = std::max({longestAddress_, after.origin.size(), after.destination.size()});
    *state = after;
    history_.back() += " -> " + Describe(after);
    return problems->empty();
}

void Soak::PrintHistory() const {
    std::printf("last actions, oldest first:\n");
    for (const std::string& line : history_) std::printf("  %s\n", line.c_str());
}

void Soak::PrintTally() const {
    static constexpr const char* kNames[] = {"typed",  "pastes",    "Backspace",
                                             "Delete", "clear-all", "moves",
                                             "Tab",    "list keys", "Enter/Esc"};
    std::printf("actions:");
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        std::printf(" %s %ld,", kNames[i], tally_[i]);
    std::printf(
        " mnemonic changes %ld, pastes into an address beyond its limit %ld, longest address "
        "%zu characters\n",
        mnemonicChanges_, pastesBeyondLimit_, longestAddress_);
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    const driver::Flag flags[] = {
        {"--exe", &options->exe},
        {"--actions", &options->actions, 1, LONG_MAX},
        {"--seed", &options->seed, 0, LONG_MAX, &options->seedGiven},
        {"--budget-seconds", &options->budgetSeconds, 1, LONG_MAX / 1000},
    };
    if (!driver::ParseFlags(argc, argv, flags, error)) return false;
    if (options->exe.empty()) *error = "--exe is required";
    return !options->exe.empty();
}

void PrintCounts(const char* when, const RemoteCalculator& calculator) {
    std::printf("%s: handles %ld (-1: not counted here), windows %ld\n", when,
                calculator.HandleCount(), calculator.WindowCount());
}

int Run(const Options& options) {
    // Drawn seeds stay below 2^31, so that --seed takes them back.
    const unsigned seed =
        static_cast<unsigned>(options.seedGiven ? options.seed : GetTickCount() & 0x7FFFFFFF);
    std::printf("soak: seed %u, up to %ld actions, budget %ld s (repeat with --seed %u)\n", seed,
                options.actions, options.budgetSeconds, seed);

    RemoteCalculator calculator;
    std::string error;
    if (!calculator.Start(driver::WindowsPath(options.exe), &error)) {
        std::printf("FAIL: %s\n", error.c_str());
        return 1;
    }
    const int limit = calculator.AddressTextLimit();
    CalculatorState state;
    if (!calculator.ReadSettled(0, &state)) {
        std::printf("FAIL: the new window does not answer\n");
        return 1;
    }
    std::printf("address text limit %d; at start: %s\n", limit, Describe(state).c_str());
    PrintCounts("at start", calculator);

    Soak soak(calculator, seed, limit);
    const ULONGLONG started = GetTickCount64();
    const long warmUp = std::min(200L, options.actions / 10);
    long warmHandles = -1, warmWindows = -1;
    long done = 0;
    for (; done < options.actions; ++done) {
        if (done == warmUp) {
            warmHandles = calculator.HandleCount();
            warmWindows = calculator.WindowCount();
            PrintCounts("after warm-up", calculator);
        }
        if (GetTickCount64() - started > static_cast<ULONGLONG>(options.budgetSeconds) * 1000) {
            std::printf("time budget of %ld s reached\n", options.budgetSeconds);
            break;
        }
        std::vector<std::string> problems;
        if (!soak.Step(done + 1, &state, &problems)) {
            std::printf("FAIL after %ld actions (seed %u): the window diverged from the rules\n",
                        done + 1, seed);
            for (const std::string& problem : problems) std::printf("  - %s\n", problem.c_str());
            soak.PrintHistory();
            return 1;
        }
        if ((done + 1) % 500 == 0) {
            std::printf("%ld actions, %.1f s\n", done + 1,
                        static_cast<double>(GetTickCount64() - started) / 1000.0);
            std::fflush(stdout);
        }
    }
    const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
    std::printf("%ld actions in %.1f s (%.1f ms each), no divergence\n", done, seconds,
                done > 0 ? seconds * 1000.0 / done : 0.0);
    soak.PrintTally();
    PrintCounts("at the end", calculator);

    int failures = 0;
    // A little slack for handles: the system may cache a handle or two on
    // its own. A window more is a leak.
    constexpr long kHandleSlack = 16;
    auto grew = [&](const char* what, long warm, long end, long slack) {
        if (warm < 0 || end < 0) return;
        if (end > warm + slack) {
            std::printf("FAIL: %s grew from %ld after warm-up to %ld after %ld actions\n", what,
                        warm, end, done);
            ++failures;
        }
    };
    grew("the handle count", warmHandles, calculator.HandleCount(), kHandleSlack);
    grew("the window count", warmWindows, calculator.WindowCount(), 0);

    const long exitCode = calculator.CloseBySystemCommand();
    if (exitCode != 0) {
        std::printf("FAIL: after the system close command the process %s\n",
                    exitCode < 0 ? "did not end"
                                 : ("ended with exit code " + std::to_string(exitCode)).c_str());
        ++failures;
    } else {
        std::printf("closed with the system close command, exit code 0\n");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace brantix::soak

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 14);
    brantix::soak::Options options;
    std::string error;
    if (!brantix::soak::ParseOptions(argc, argv, &options, &error)) {
        std::printf(
            "brantix_soak: %s\n"
            "usage: brantix_soak --exe PATH [--actions N] [--seed S] [--budget-seconds T]\n",
            error.c_str());
        return 2;
    }
    return brantix::soak::Run(options);
}
