// Soak of the real brantix.exe: thousands of random user actions through
// the keyboard, and after each one the window must show exactly what the
// branch-encoding rules give for what it holds.
//
// Usage: brantix_soak --exe PATH [--actions N] [--seed S]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "action_generator.h"
#include "calculator_window.h"
#include "driver_support.h"
#include "edit_model.h"
#include "window_reference.h"
#include "remote_calculator.h"

namespace brantix::soak {
namespace {

using test::ReferenceOffsetText;
using test::ReferenceOpcodeText;

// The controls Tab visits, in order; the disabled offset field is skipped.
constexpr int kTabOrder[] = {IDC_ORIGIN, IDC_DESTINATION, IDC_MNEMONIC, IDC_OPCODE};

struct Options {
    std::string exe;
    long actions = 5000;
    long seed = 0;
    bool seedGiven = false;
};

using driver::ControlName;

// How long a state the model cannot explain is read again before it counts:
// only a window that diverged (or hung) takes this long, so it is no
// measurement and a loaded machine cannot shorten it.
constexpr DWORD kPatienceMs = 30000;

// A call into the system that never comes back is a hang, and no slowness:
// every wait of a step gives up after kPatienceMs, so a loaded machine ends
// each action long before no action has ended for this long.
constexpr DWORD kStallMs = 4 * kPatienceMs;

// Watches the run from a thread of its own: when no stage has ended for
// kStallMs, it says where the run is stuck and ends it and the window, so a
// hang fails with its place rather than at the test's time limit. The
// number of actions never depends on the time they take.
class StallWatch {
   public:
    explicit StallWatch(unsigned seed) : seed_(seed), last_(GetTickCount64()) {
        thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;
    ~StallWatch() {
        stop_ = true;
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
    }
    // A stage ended and the next begins; `stage` is a string literal.
    void Mark(const char* stage, long done = 0) {
        stage_ = stage;
        done_ = done;
        last_ = GetTickCount64();
    }
    // The window's process, ended with the run.
    void Guard(HANDLE process) { window_ = process; }

   private:
    static DWORD WINAPI Watch(void* self) {
        auto* watch = static_cast<StallWatch*>(self);
        while (!watch->stop_) {
            Sleep(1000);
            if (GetTickCount64() - watch->last_ > kStallMs) watch->Stall();
        }
        return 0;
    }
    // Straight to the handle: the stuck thread may hold the C library's
    // stream lock.
    [[noreturn]] void Stall() {
        char line[256];
        const int length = std::snprintf(
            line, sizeof line,
            "FAIL (seed %u): nothing ended for %lu s while %s (after %ld actions): a call into "
            "the system hung\n",
            seed_, kStallMs / 1000, stage_.load(), done_.load());
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written,
                  nullptr);
        if (HANDLE window = window_; window != nullptr) TerminateProcess(window, 1);
        TerminateProcess(GetCurrentProcess(), 1);
        for (;;) Sleep(INFINITE);
    }

    const unsigned seed_;
    std::atomic<ULONGLONG> last_;
    std::atomic<const char*> stage_{"starting"};
    std::atomic<long> done_{0};
    std::atomic<HANDLE> window_{nullptr};
    std::atomic<bool> stop_{false};
    HANDLE thread_ = nullptr;
};

std::string Selection(DWORD start, DWORD end) {
    return std::to_string(start) + "-" + std::to_string(end);
}

std::string Describe(const CalculatorState& s) {
    return "origin " + Abbreviate(s.origin) + " sel " + Selection(s.originStart, s.originEnd) +
           ", destination " + Abbreviate(s.destination) + " sel " +
           Selection(s.destinationStart, s.destinationEnd) + ", offset " + Abbreviate(s.offset) +
           ", opcode " + Abbreviate(s.opcode) + " sel " + Selection(s.opcodeStart, s.opcodeEnd) +
           ", mnemonic " + std::to_string(s.mnemonicIndex) + (s.listDropped ? " (list open)" : "") +
           ", focus on " + ControlName(s.focusId);
}

int TabNeighbour(int id, bool backwards) {
    const int count = static_cast<int>(std::size(kTabOrder));
    for (int i = 0; i < count; ++i) {
        if (kTabOrder[i] == id) return kTabOrder[(i + (backwards ? count - 1 : 1)) % count];
    }
    return 0;
}

// What the window holds as the soak knows it: every edit with its anchor and
// caret (the window reports only their order), and whether its results have
// been shown yet (both fields stay empty until the first change).
struct Model {
    Field origin, destination, opcode;
    int mnemonicIndex = -1;
    int focusId = 0;
    bool offsetShown = false;
    bool opcodeShown = false;

    Field* Edit(int id) {
        return id == IDC_ORIGIN        ? &origin
               : id == IDC_DESTINATION ? &destination
               : id == IDC_OPCODE      ? &opcode
                                       : nullptr;
    }

    // What a read of the window must give.
    CalculatorState Shown() const {
        CalculatorState s;
        s.origin = origin.text;
        s.destination = destination.text;
        s.offset = offsetShown ? ReferenceOffsetText(origin.text, destination.text) : "";
        s.opcode = opcode.text;
        s.mnemonicIndex = mnemonicIndex;
        s.focusId = focusId;
        s.originStart = static_cast<DWORD>(origin.start());
        s.originEnd = static_cast<DWORD>(origin.end());
        s.destinationStart = static_cast<DWORD>(destination.start());
        s.destinationEnd = static_cast<DWORD>(destination.end());
        s.opcodeStart = static_cast<DWORD>(opcode.start());
        s.opcodeEnd = static_cast<DWORD>(opcode.end());
        return s;
    }

    // The window writes its results after any change of an address: the
    // opcode field is rewritten, which puts its caret at the start.
    void Recompute() {
        offsetShown = opcodeShown = true;
        opcode = {ReferenceOpcodeText(true, mnemonicIndex, origin.text, destination.text), 0, 0};
    }

    // A mnemonic chosen: the opcode rebuilt for it, then focused with its
    // whole text selected.
    void Choose(int index) {
        mnemonicIndex = index;
        opcodeShown = true;
        opcode = WholeSelected(
            ReferenceOpcodeText(offsetShown, mnemonicIndex, origin.text, destination.text));
        focusId = IDC_OPCODE;
    }

    void FocusByTab(bool backwards) {
        focusId = TabNeighbour(focusId, backwards);
        if (Field* field = Edit(focusId)) *field = WholeSelected(field->text);
    }
};

// A state read when the model knows it only in part: carets as the edit
// leaves them after a focus change (anchor first).
Field FieldFrom(const std::string& text, DWORD start, DWORD end) {
    return {text, start, end};
}

// What the model predicts for an action: a state exactly, or, for the
// actions on the mnemonic list that its keys do not predict (typing into
// it, say), nothing until a marker shows where it went.
struct Prediction {
    bool exact = true;
    Model model;
};

Prediction Predict(const Action& action, const Model& before, int textLimit) {
    Prediction p{true, before};
    Model& m = p.model;
    const auto limit = static_cast<std::size_t>(textLimit);
    const int focus = before.focusId;
    if (action.kind == Kind::Tab) {
        m.FocusByTab(action.shiftTab);
        // A move after the Tab acts in the edit the Tab reached.
        if (Field* field = m.Edit(m.focusId); field != nullptr && action.move != Edit::None) {
            *field = m.focusId == IDC_OPCODE
                         ? ReadOnlyEdit(action.move, action.shift, *field)
                         : AddressEdit(action.move, action.shift, "", *field, limit).field;
        }
        return p;
    }
    if (focus == IDC_MNEMONIC) {
        if (action.kind != Kind::Mnemonic) {
            p.exact = false;
            return p;
        }
        // A key on the closed list chooses its entry even when that is the
        // current one (Down on the last); an open list closed with Esc does not.
        if (!action.cancelsList) m.Choose(action.mnemonicTarget);
        return p;
    }
    const Edit edit = EditOf(action);
    if (focus == IDC_ORIGIN || focus == IDC_DESTINATION) {
        Field* field = m.Edit(focus);
        const EditResult result = AddressEdit(edit, action.shift, action.typed, *field, limit);
        *field = result.field;
        if (result.changed) m.Recompute();
    } else if (focus == IDC_OPCODE) {
        m.opcode = ReadOnlyEdit(edit, action.shift, m.opcode);
    }
    return p;
}

// Each way the window differs from what the model expects.
std::vector<std::string> Differences(const CalculatorState& expected, const CalculatorState& seen) {
    std::vector<std::string> found;
    auto text = [&](const char* name, const std::string& want, const std::string& got) {
        if (want != got) {
            found.push_back(std::string("the ") + name + " field shows " + Abbreviate(got) +
                            ", expected " + Abbreviate(want));
        }
    };
    auto selection = [&](const char* name, DWORD wantStart, DWORD wantEnd, DWORD gotStart,
                         DWORD gotEnd) {
        if (wantStart != gotStart || wantEnd != gotEnd) {
            found.push_back(std::string("the ") + name + " field's selection is " +
                            Selection(gotStart, gotEnd) + ", expected " +
                            Selection(wantStart, wantEnd));
        }
    };
    text("origin", expected.origin, seen.origin);
    selection("origin", expected.originStart, expected.originEnd, seen.originStart,
              seen.originEnd);
    text("destination", expected.destination, seen.destination);
    selection("destination", expected.destinationStart, expected.destinationEnd,
              seen.destinationStart, seen.destinationEnd);
    text("offset", expected.offset, seen.offset);
    text("opcode", expected.opcode, seen.opcode);
    selection("opcode", expected.opcodeStart, expected.opcodeEnd, seen.opcodeStart,
              seen.opcodeEnd);
    if (expected.mnemonicIndex != seen.mnemonicIndex) {
        found.push_back("the mnemonic list shows entry " + std::to_string(seen.mnemonicIndex) +
                        ", expected " + std::to_string(expected.mnemonicIndex));
    }
    if (seen.listDropped) found.push_back("the mnemonic list stayed open");
    if (expected.focusId != seen.focusId) {
        found.push_back(std::string("the focus is on ") + ControlName(seen.focusId) +
                        ", expected " + ControlName(expected.focusId));
    }
    return found;
}

Action MarkerMove(WORD key, Edit move, const char* name) {
    Action action;
    action.kind = Kind::Move;
    action.move = move;
    action.keys.Chord({VK_SHIFT}, key);
    action.shift = true;
    action.label = std::string("Shift+") + name + " (marker)";
    return action;
}

Action MarkerTab(bool backwards) {
    Action action;
    action.kind = Kind::Tab;
    action.shiftTab = backwards;
    if (backwards)
        action.keys.Chord({VK_SHIFT}, VK_TAB);
    else
        action.keys.Press(VK_TAB);
    action.label = backwards ? "Shift+Tab (marker)" : "Tab (marker)";
    return action;
}

// The marker on the mnemonic list. A key there may choose an entry, even the
// one it shows, and a choice moves the focus to the opcode field just as a
// Tab does: after a plain Tab, "focus on the opcode field" could be the
// choice with the Tab still unhandled. The selection step after the Tab
// tells them apart: it lands in the opcode field only if nothing was
// chosen, and in the origin field after a choice, and no key on the list
// does it on its own.
Action ListMarker() {
    Action action = MarkerTab(false);
    action.move = Edit::Left;
    action.shift = true;
    action.keys.Chord({VK_SHIFT}, VK_LEFT);
    action.label = "Tab, Shift+Left (marker)";
    return action;
}

// A marker is a pair of actions whose first one visibly changes the state
// and whose second one puts it back: once the first is seen, every key sent
// before it has been handled. In an edit with text the caret's end of the
// selection moves one step and back; elsewhere the focus goes to the next
// control and back.
std::pair<Action, Action> MarkerFor(const Model& m) {
    const int focus = m.focusId;
    if (focus == IDC_MNEMONIC) return {ListMarker(), MarkerTab(true)};
    const Field* field = const_cast<Model&>(m).Edit(focus);
    if (field != nullptr && !field->text.empty()) {
        const Action left = MarkerMove(VK_LEFT, Edit::Left, "Left");
        const Action right = MarkerMove(VK_RIGHT, Edit::Right, "Right");
        if (field->caret > 0) return {left, right};
        return {right, left};
    }
    return {MarkerTab(false), MarkerTab(true)};
}

class Soak {
   public:
    Soak(RemoteCalculator& calculator, unsigned seed, int textLimit, const CalculatorState& start)
        : calculator_(calculator), generator_(seed), textLimit_(textLimit) {
        model_.origin = FieldFrom(start.origin, start.originStart, start.originEnd);
        model_.destination =
            FieldFrom(start.destination, start.destinationStart, start.destinationEnd);
        model_.opcode = FieldFrom(start.opcode, start.opcodeStart, start.opcodeEnd);
        model_.mnemonicIndex = start.mnemonicIndex;
        model_.focusId = start.focusId;
        model_.offsetShown = !start.offset.empty();
        model_.opcodeShown = !start.opcode.empty();
        shown_ = start;
    }

    // Runs one action; false with the problems filled in on a divergence.
    bool Step(long number, std::vector<std::string>* problems);
    void PrintHistory() const;
    void PrintTally() const;

   private:
    // Sends the keys and waits until the window shows what is expected
    // (accept), reading it again within kPatienceMs; false with the
    // differences of the last read otherwise.
    template <class Accept>
    bool SendAndWait(const Action& action, Accept accept, CalculatorState* seen,
                     std::vector<std::string>* problems);
    bool Expect(const Action& action, const Model& expected, std::vector<std::string>* problems);
    void Note(const std::string& line) {
        history_.push_back(line);
        if (history_.size() > 25) history_.pop_front();
    }

    RemoteCalculator& calculator_;
    ActionGenerator generator_;
    driver::Clipboard clipboard_;
    int textLimit_;
    Model model_;
    CalculatorState shown_;
    std::deque<std::string> history_;
    long tally_[kKindCount] = {};
    long markers_ = 0;
    long mnemonicChanges_ = 0;
    long pastesBeyondLimit_ = 0;
    long mixedReads_ = 0;
    long shownEntryChosen_ = 0;
    long choicesSeenBeforeMarker_ = 0;
    std::size_t longestAddress_ = 0;
};

template <class Accept>
bool Soak::SendAndWait(const Action& action, Accept accept, CalculatorState* seen,
                       std::vector<std::string>* problems) {
    if (!action.keys.Send()) {
        problems->push_back("SendInput refused the keys of " + action.label +
                            " (is the window in the foreground?)");
        return false;
    }
    bool read = false;
    const DWORD started = GetTickCount();
    for (;;) {
        driver::PumpMessages();
        read = calculator_.Read(seen);
        if (!read) break;
        if (accept(*seen)) {
            // A read takes many messages and the window may handle keys in
            // between, so one read can mix the states before and after a key
            // (the list's old entry with the focus its new one moved). Once a
            // read has seen the awaited change, the keys have been handled:
            // a second read is one whole state, and it must agree.
            CalculatorState again;
            read = calculator_.Read(&again);
            if (!read) break;
            const bool same = again == *seen;
            if (!same) ++mixedReads_;
            *seen = again;
            if (same && accept(*seen)) return true;
        }
        if (GetTickCount() - started > kPatienceMs) break;
        driver::PumpMessages(1);
    }
    if (!read) {
        problems->push_back(calculator_.Alive() ? "the window stopped answering"
                                                : "the window is gone");
    }
    return false;
}

bool Soak::Expect(const Action& action, const Model& expected,
                  std::vector<std::string>* problems) {
    const CalculatorState want = expected.Shown();
    CalculatorState seen;
    if (SendAndWait(action, [&](const CalculatorState& s) { return s == want; }, &seen,
                    problems)) {
        model_ = expected;
        shown_ = seen;
        Note("   " + action.label + " -> " + Describe(seen));
        return true;
    }
    for (const std::string& d : Differences(want, seen)) problems->push_back(d);
    Note("   " + action.label + " -> " + Describe(seen) + "  (expected " + Describe(want) + ")");
    return false;
}

bool Soak::Step(long number, std::vector<std::string>* problems) {
    const Action action = generator_.Next(shown_);
    const Model before = model_;
    Note("#" + std::to_string(number) + " " + action.label + " (focus on " +
         ControlName(before.focusId) + ")");
    // The previous paste has been seen to land (every step waits for that),
    // so replacing its text cannot change what it pasted.
    if (action.kind == Kind::Paste && !clipboard_.Put(action.typed)) {
        problems->push_back("could not put the paste on the clipboard");
        return false;
    }
    ++tally_[static_cast<int>(action.kind)];
    if (action.kind == Kind::Paste &&
        (before.focusId == IDC_ORIGIN || before.focusId == IDC_DESTINATION)) {
        const Field& field = before.focusId == IDC_ORIGIN ? before.origin : before.destination;
        if (field.text.size() - (field.end() - field.start()) + action.typed.size() >
            static_cast<std::size_t>(textLimit_))
            ++pastesBeyondLimit_;
    }
    const Prediction p = Predict(action, before, textLimit_);
    bool ok = true;
    if (p.exact && !(p.model.Shown() == shown_)) {
        // A change the model predicts is itself the sign that the keys landed.
        ok = Expect(action, p.model, problems);
    } else {
        // No visible change predicted, or none known: a marker after the
        // keys, and its first half must be seen before the state counts.
        ++markers_;
        const std::pair<Action, Action> marker = MarkerFor(before);
        std::vector<Model> accepted;
        if (p.exact) {
            accepted.push_back(Predict(marker.first, p.model, textLimit_).model);
        } else {
            // Keys on the list: the choice is whatever entry it shows, or none.
            Model none = before;
            accepted.push_back(Predict(marker.first, none, textLimit_).model);
        }
        if (!action.keys.Send()) {
            problems->push_back("SendInput refused the keys (is the window in the foreground?)");
            return false;
        }
        CalculatorState seen;
        Model landed;
        bool chose = false;
        // What a plain Tab as the marker would have shown: seen before a
        // choice lands, it was the choice, not the Tab.
        const CalculatorState tabOnly = Predict(MarkerTab(false), before, textLimit_).model.Shown();
        bool sawTabOnly = false;
        const bool signed_ = SendAndWait(
            marker.first,
            [&](const CalculatorState& s) {
                if (before.focusId == IDC_MNEMONIC && s == tabOnly) sawTabOnly = true;
                if (!p.exact && s.mnemonicIndex >= 0 && s.mnemonicIndex <= kLastMnemonic) {
                    Model chosen = before;
                    chosen.Choose(s.mnemonicIndex);
                    const Model candidate = Predict(marker.first, chosen, textLimit_).model;
                    if (s == candidate.Shown()) {
                        landed = candidate;
                        chose = true;
                        return true;
                    }
                }
                if (s == accepted.front().Shown()) {
                    landed = accepted.front();
                    chose = false;
                    return true;
                }
                return false;
            },
            &seen, problems);
        if (!signed_) {
            for (const std::string& d : Differences(accepted.front().Shown(), seen))
                problems->push_back(d);
            Note("   " + marker.first.label + " -> " + Describe(seen) + "  (expected " +
                 Describe(accepted.front().Shown()) + ")");
            ok = false;
        } else {
            if (chose && landed.mnemonicIndex == before.mnemonicIndex) ++shownEntryChosen_;
            if (chose && sawTabOnly) ++choicesSeenBeforeMarker_;
            model_ = landed;
            shown_ = seen;
            Note("   " + marker.first.label + " -> " + Describe(seen));
            ok = Expect(marker.second, Predict(marker.second, landed, textLimit_).model, problems);
        }
    }
    if (GetForegroundWindow() != calculator_.window()) {
        problems->push_back("the window lost the foreground");
        ok = false;
    }
    if (!ok) {
        problems->insert(problems->begin(), "after " + action.label + " (focus on " +
                                                ControlName(before.focusId) + "):");
        return false;
    }
    if (model_.mnemonicIndex != before.mnemonicIndex) ++mnemonicChanges_;
    longestAddress_ =
        std::max({longestAddress_, model_.origin.text.size(), model_.destination.text.size()});
    return true;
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
        " markers %ld, mnemonic changes %ld, pastes into an address beyond its limit %ld, "
        "longest address %zu characters, accepted reads a second read disagreed with %ld, "
        "other keys on the list that chose the entry it showed %ld (read before the marker "
        "was handled %ld)\n",
        markers_, mnemonicChanges_, pastesBeyondLimit_, longestAddress_, mixedReads_,
        shownEntryChosen_, choicesSeenBeforeMarker_);
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    const driver::Flag flags[] = {
        {"--exe", &options->exe},
        {"--actions", &options->actions, 1, LONG_MAX},
        {"--seed", &options->seed, 0, LONG_MAX, &options->seedGiven},
    };
    if (!driver::ParseFlags(argc, argv, flags, error)) return false;
    if (options->exe.empty()) *error = "--exe is required";
    return !options->exe.empty();
}

void PrintCounts(const char* when, const RemoteCalculator& calculator) {
    std::printf("%s: handles %ld (-1: not counted here), windows %ld\n", when,
                calculator.HandleCount(), calculator.WindowCount());
}

// This program's own path as the shell knows it (Wine maps Z: to /).
std::string UnixPathOfSelf() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string unix = path;
    if (unix.rfind("Z:", 0) == 0 || unix.rfind("z:", 0) == 0) unix.erase(0, 2);
    for (char& c : unix) {
        if (c == '\\') c = '/';
    }
    return unix;
}

// The two ways to run this very soak again: alone, and as the ctest test.
void PrintRepeat(const Options& options, unsigned seed) {
    std::printf(
        "to repeat this run, in %s:\n"
        "  sh tools/wine-session.sh wine %s --exe %s --actions %ld --seed %u\n"
        "or through ctest:\n"
        "  BRANTIX_SOAK_SEED=%u sh tools/wine-session.sh ctest --preset windows -R '^soak$' -V\n",
        BRANTIX_SOURCE_DIR, UnixPathOfSelf().c_str(), options.exe.c_str(), options.actions, seed,
        seed);
}

int Run(Options options) {
    // The seed can also come through ctest, which passes the environment on.
    if (!options.seedGiven) {
        if (const char* text = std::getenv("BRANTIX_SOAK_SEED"); text != nullptr && *text != 0) {
            char* end = nullptr;
            options.seed = std::strtol(text, &end, 10);
            options.seedGiven = *end == 0 && options.seed >= 0;
            if (!options.seedGiven) {
                std::printf("FAIL: BRANTIX_SOAK_SEED=%s is not a seed\n", text);
                return 2;
            }
        }
    }
    // Drawn seeds stay below 2^31, so that --seed takes them back.
    const unsigned seed =
        static_cast<unsigned>(options.seedGiven ? options.seed : GetTickCount() & 0x7FFFFFFF);
    std::printf("soak: seed %u, %ld actions\n", seed, options.actions);
    PrintRepeat(options, seed);

    StallWatch watch(seed);
    watch.Mark("starting the window");
    RemoteCalculator calculator;
    std::string error;
    if (!calculator.Start(driver::WindowsPath(options.exe), &error)) {
        std::printf("FAIL: %s\n", error.c_str());
        return 1;
    }
    watch.Guard(calculator.process());
    watch.Mark("reading the new window");
    const int limit = calculator.AddressTextLimit();
    // No key has been sent yet: two reads that agree are the state.
    CalculatorState state, again;
    if (!calculator.Read(&state) || !calculator.Read(&again)) {
        std::printf("FAIL: the new window does not answer\n");
        return 1;
    }
    for (int attempt = 0; !(state == again); ++attempt) {
        if (attempt == 100 || !calculator.Read(&again)) {
            std::printf("FAIL: the new window never settled\n");
            return 1;
        }
        std::swap(state, again);
    }
    std::printf("address text limit %d; at start: %s\n", limit, Describe(state).c_str());
    watch.Mark("counting the window's handles and windows");
    PrintCounts("at start", calculator);

    Soak soak(calculator, seed, limit, state);
    const ULONGLONG started = GetTickCount64();
    const long warmUp = std::min(200L, options.actions / 10);
    long warmHandles = -1, warmWindows = -1;
    long done = 0;
    ULONGLONG lastProgress = started;
    for (; done < options.actions; ++done) {
        if (done == warmUp) {
            watch.Mark("counting the window's handles and windows", done);
            warmHandles = calculator.HandleCount();
            warmWindows = calculator.WindowCount();
            PrintCounts("after warm-up", calculator);
        }
        watch.Mark("an action", done);
        std::vector<std::string> problems;
        if (!soak.Step(done + 1, &problems)) {
            std::printf("FAIL after %ld actions (seed %u): the window diverged from the rules\n",
                        done + 1, seed);
            for (const std::string& problem : problems) std::printf("  - %s\n", problem.c_str());
            soak.PrintHistory();
            PrintRepeat(options, seed);
            return 1;
        }
        // A line at least every ten seconds, so a watcher sees it is alive.
        if (GetTickCount64() - lastProgress >= 10000) {
            lastProgress = GetTickCount64();
            std::printf("%ld actions, %.1f s\n", done + 1,
                        static_cast<double>(lastProgress - started) / 1000.0);
            std::fflush(stdout);
        }
    }
    const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
    std::printf("%ld actions in %.1f s (%.1f ms each), no divergence\n", done, seconds,
                done > 0 ? seconds * 1000.0 / done : 0.0);
    soak.PrintTally();
    watch.Mark("counting the window's handles and windows", done);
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

    watch.Mark("closing the window", done);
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
            "usage: brantix_soak --exe PATH [--actions N] [--seed S]\n",
            error.c_str());
        return 2;
    }
    return brantix::soak::Run(options);
}
