// Soak of the real brantix.exe: thousands of random user actions through
// the keyboard, and after each one the window must show exactly what the
// branch-encoding rules give for what it holds.
//
// Usage: brantix_soak --exe PATH [--actions N] [--seed S] [--budget-seconds T]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "branch_offset.h"
#include "branch_opcode.h"
#include "calculator_window.h"
#include "driver_support.h"
#include "remote_calculator.h"
#include "user_input.h"

namespace brantix::soak {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// The controls Tab visits, in order; the disabled offset field is skipped.
constexpr int kTabOrder[] = {IDC_ORIGIN, IDC_DESTINATION, IDC_MNEMONIC, IDC_OPCODE};
constexpr int kLastMnemonic = 30;

struct Options {
    std::string exe;
    long actions = 5000;
    unsigned seed = 0;
    bool seedGiven = false;
    long budgetSeconds = 480;
};

enum class Kind { Type, Paste, Backspace, Delete, ClearAll, Move, Tab, Mnemonic, EnterOrEscape };

struct Action {
    Kind kind = Kind::Type;
    std::string label;  // what the user did, for the history
    KeyStrokes keys;
    std::string typed;  // the character or the pasted text
    bool shiftTab = false;
    int mnemonicTarget = -1;    // the entry the keys must reach, -1 when unknown
    bool confirmsList = false;  // Enter on the open list: the choice is made
    bool cancelsList = false;   // Esc on the open list: nothing is chosen
};

bool IsHex(char c) {
    return std::string_view(kHexDigits).find(c) != std::string_view::npos;
}

// What the edit's ES_UPPERCASE makes of a typed character; only ASCII can
// become a hex digit, so the rest needs no exact folding.
char Upper(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<char>(c - L'a' + 'A');
    return c < 0x80 ? static_cast<char>(c) : '?';
}

std::string HexOnly(const std::string& text) {
    std::string kept;
    for (char c : text) {
        const char u = Upper(static_cast<unsigned char>(c));
        if (IsHex(u)) kept.push_back(u);
    }
    return kept;
}

std::string Abbreviate(const std::string& text) {
    if (text.size() <= 40) return "\"" + text + "\"";
    return "\"" + text.substr(0, 16) + "...\" (" + std::to_string(text.size()) + " chars) \"..." +
           text.substr(text.size() - 16) + "\"";
}

const char* ControlName(int id) {
    switch (id) {
        case IDC_ORIGIN:
            return "origin";
        case IDC_DESTINATION:
            return "destination";
        case IDC_OFFSET:
            return "offset";
        case IDC_MNEMONIC:
            return "mnemonic list";
        case IDC_OPCODE:
            return "opcode";
        default:
            return "no control";
    }
}

std::string Describe(const CalculatorState& s) {
    return "origin " + Abbreviate(s.origin) + " sel " + std::to_string(s.originStart) + "-" +
           std::to_string(s.originEnd) + ", destination " + Abbreviate(s.destination) + " sel " +
           std::to_string(s.destinationStart) + "-" + std::to_string(s.destinationEnd) +
           ", offset " + Abbreviate(s.offset) + ", opcode " + Abbreviate(s.opcode) + " sel " +
           std::to_string(s.opcodeStart) + "-" + std::to_string(s.opcodeEnd) + ", mnemonic " +
           std::to_string(s.mnemonicIndex) + (s.listDropped ? " (list open)" : "") + ", focus " +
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
        : calculator_(calculator), random_(seed), textLimit_(textLimit) {}

    // Runs one action; false with the problems filled in on a divergence.
    bool Step(long number, CalculatorState* state, std::vector<std::string>* problems);
    void PrintHistory() const;
    void PrintTally() const;

   private:
    int Uniform(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    wchar_t RandomCharacter();
    std::string RandomPaste();
    Action Choose(const CalculatorState& before);
    void Expect(const Action& action, const CalculatorState& before, const CalculatorState& after,
                std::vector<std::string>* problems) const;
    void ExpectAddressEdit(const Action& action, const std::string& text, DWORD start, DWORD end,
                           const std::string& after, DWORD afterStart, DWORD afterEnd,
                           std::vector<std::string>* problems) const;
    void CheckShown(const CalculatorState& s, std::vector<std::string>* problems);

    RemoteCalculator& calculator_;
    std::mt19937 random_;
    Clipboard clipboard_;
    int textLimit_;
    bool offsetShown_ = false;
    std::deque<std::string> history_;
    long tally_[static_cast<int>(Kind::EnterOrEscape) + 1] = {};
    long mnemonicChanges_ = 0;
    long pastesBeyondLimit_ = 0;
    std::size_t longestAddress_ = 0;
};

wchar_t Soak::RandomCharacter() {
    const int pick = Uniform(0, 99);
    if (pick < 45) return static_cast<wchar_t>(kHexDigits[Uniform(0, 15)]);
    if (pick < 60) return static_cast<wchar_t>(L'a' + Uniform(0, 5));
    if (pick < 95) return static_cast<wchar_t>(Uniform(0x20, 0x7E));
    return static_cast<wchar_t>(Uniform(0xA1, 0xFF));  // Latin-1 letters and signs
}

std::string Soak::RandomPaste() {
    const int pick = Uniform(0, 99);
    if (pick >= 95) {
        // All digits and longer than the edit takes: the limit must cut it.
        std::string digits(32000, '0');
        for (char& c : digits) c = kHexDigits[Uniform(0, 15)];
        return digits;
    }
    const int length = pick < 50   ? Uniform(1, 40)
                       : pick < 85 ? Uniform(41, 3000)
                                   : Uniform(3001, 32000);
    std::string text;
    text.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        // Printable ASCII only: a line break would end a single-line paste.
        const int kind = Uniform(0, 9);
        if (kind < 5)
            text.push_back(kHexDigits[Uniform(0, 15)]);
        else if (kind < 6)
            text.push_back(static_cast<char>('a' + Uniform(0, 5)));
        else
            text.push_back(static_cast<char>(Uniform(0x20, 0x7E)));
    }
    return text;
}

Action Soak::Choose(const CalculatorState& before) {
    Action action;
    const int pick = Uniform(0, 99);
    if (pick < 35) {
        action.kind = Kind::Type;
        const wchar_t c = RandomCharacter();
        action.keys.Type(c);
        action.typed = std::string(1, c < 0x100 ? static_cast<char>(c) : '?');
        char label[32];
        std::snprintf(label, sizeof label, "type U+%04X", static_cast<unsigned>(c));
        action.label = label;
        if (c >= 0x20 && c < 0x7F) action.label += std::string(" '") + static_cast<char>(c) + "'";
    } else if (pick < 40) {
        action.kind = Kind::Paste;
        action.typed = RandomPaste();
        action.keys.Press('V', false, true);
        action.label = "paste " + Abbreviate(action.typed);
    } else if (pick < 47) {
        action.kind = Kind::Backspace;
        action.keys.Press(VK_BACK);
        action.label = "Backspace";
    } else if (pick < 54) {
        action.kind = Kind::Delete;
        action.keys.Press(VK_DELETE);
        action.label = "Delete";
    } else if (pick < 57) {
        action.kind = Kind::ClearAll;
        const bool back = Uniform(0, 1) == 0;
        action.keys.Press(VK_HOME).Press(VK_END, true).Press(back ? VK_BACK : VK_DELETE);
        action.label = back ? "Home, Shift+End, Backspace" : "Home, Shift+End, Delete";
    } else if (pick < 65) {
        action.kind = Kind::Move;
        static constexpr WORD kKeys[] = {VK_LEFT, VK_RIGHT, VK_HOME, VK_END};
        static constexpr const char* kNames[] = {"Left", "Right", "Home", "End"};
        const int key = Uniform(0, 3);
        const bool shift = Uniform(0, 1) == 1;
        action.keys.Press(kKeys[key], shift);
        action.label = std::string(shift ? "Shift+" : "") + kNames[key];
    } else if (pick < 98) {
        if (pick >= 83 && before.focusId == IDC_MNEMONIC) {
            action.kind = Kind::Mnemonic;
            const int i = before.mnemonicIndex;
            const int k = Uniform(1, 5);
            switch (Uniform(0, 6)) {
                case 0:
                    action.keys.Press(VK_DOWN);
                    action.mnemonicTarget = std::min(i + 1, kLastMnemonic);
                    action.label = "Down";
                    break;
                case 1:
                    action.keys.Press(VK_UP);
                    action.mnemonicTarget = std::max(i - 1, 0);
                    action.label = "Up";
                    break;
                case 2:
                    action.keys.Press(VK_F4);
                    for (int n = 0; n < k; ++n) action.keys.Press(VK_DOWN);
                    action.keys.Press(VK_RETURN);
                    action.mnemonicTarget = std::min(i + k, kLastMnemonic);
                    action.confirmsList = true;
                    action.label = "F4, Down x" + std::to_string(k) + ", Enter";
                    break;
                case 3:
                    action.keys.Press(VK_F4);
                    for (int n = 0; n < k; ++n) action.keys.Press(VK_UP);
                    action.keys.Press(VK_RETURN);
                    action.mnemonicTarget = std::max(i - k, 0);
                    action.confirmsList = true;
                    action.label = "F4, Up x" + std::to_string(k) + ", Enter";
                    break;
                case 4:
                    action.keys.Press(VK_F4).Press(VK_ESCAPE);
                    action.mnemonicTarget = i;
                    action.cancelsList = true;
                    action.label = "F4, Esc";
                    break;
                case 5:
                    action.keys.Press(VK_HOME);
                    action.mnemonicTarget = 0;
                    action.label = "Home (list)";
                    break;
                default:
                    action.keys.Press(VK_END);
                    action.mnemonicTarget = kLastMnemonic;
                    action.label = "End (list)";
                    break;
            }
        } else {
            action.kind = Kind::Tab;
            // Heading for the list when a list key was drawn elsewhere.
            action.shiftTab = pick >= 83 ? before.focusId == IDC_OPCODE : Uniform(0, 1) == 1;
            action.keys.Press(VK_TAB, action.shiftTab);
            action.label = action.shiftTab ? "Shift+Tab" : "Tab";
        }
    } else {
        action.kind = Kind::EnterOrEscape;
        const bool enter = Uniform(0, 1) == 0;
        action.keys.Press(enter ? VK_RETURN : VK_ESCAPE);
        action.label = enter ? "Enter" : "Esc";
    }
    return action;
}

void Soak::ExpectAddressEdit(const Action& action, const std::string& text, DWORD start, DWORD end,
                             const std::string& after, DWORD afterStart, DWORD afterEnd,
                             std::vector<std::string>* problems) const {
    const std::string head = text.substr(0, start);
    const std::string tail = text.substr(end);
    const bool hasSelection = start < end;
    std::string expected = text;
    long caret = -1;  // -1: the caret is not predicted
    switch (action.kind) {
        case Kind::Type: {
            const char u = Upper(static_cast<unsigned char>(action.typed[0]));
            if (head.size() + tail.size() + 1 > static_cast<std::size_t>(textLimit_)) break;
            // A character the entry rule removes still replaced the selection.
            expected = head + (IsHex(u) ? std::string(1, u) : "") + tail;
            caret = static_cast<long>(start) + (IsHex(u) ? 1 : 0);
            break;
        }
        case Kind::Paste: {
            const std::string kept = HexOnly(action.typed);
            if (head.size() + tail.size() + action.typed.size() <=
                static_cast<std::size_t>(textLimit_)) {
                expected = head + kept + tail;
                caret = static_cast<long>(start + kept.size());
                break;
            }
            // Beyond the edit's limit the paste is cut or refused; whatever
            // got in must be the start of the pasted digits, in place.
            if (after == text) return;
            const bool framed = after.size() >= head.size() + tail.size() &&
                                after.compare(0, head.size(), head) == 0 &&
                                after.compare(after.size() - tail.size(), tail.size(), tail) == 0;
            const std::string middle =
                framed ? after.substr(head.size(), after.size() - head.size() - tail.size()) : "";
            if (!framed || kept.compare(0, middle.size(), middle) != 0) {
                problems->push_back("a paste beyond the text limit left " + Abbreviate(after) +
                                    ", which is not the field with the start of the pasted digits");
            }
            return;
        }
        case Kind::Backspace:
            if (hasSelection) {
                expected = head + tail, caret = start;
            } else if (start > 0) {
                expected = text.substr(0, start - 1) + tail, caret = start - 1;
            }
            break;
        case Kind::Delete:
            if (hasSelection) {
                expected = head + tail, caret = start;
            } else if (!tail.empty()) {
                expected = head + tail.substr(1), caret = start;
            }
            break;
        case Kind::ClearAll:
            expected.clear(), caret = 0;
            break;
        default:
            break;  // moves, Tab, Enter, Esc: the text stays
    }
    if (after != expected) {
        problems->push_back("the focused address field shows " + Abbreviate(after) + ", expected " +
                            Abbreviate(expected));
    } else if (caret >= 0 && (afterStart != static_cast<DWORD>(caret) || afterEnd != afterStart)) {
        problems->push_back(
            "the caret is at " + std::to_string(afterStart) + "-" + std::to_string(afterEnd) +
            ", expected right behind the last kept character at " + std::to_string(caret));
    }
}

void Soak::Expect(const Action& action, const CalculatorState& before, const CalculatorState& after,
                  std::vector<std::string>* problems) const {
    const int focus = before.focusId;
    // Only the focused address field may change its text.
    if (focus != IDC_ORIGIN && after.origin != before.origin) {
        problems->push_back("the origin field changed while the focus was on the " +
                            std::string(ControlName(focus)));
    }
    if (focus != IDC_DESTINATION && after.destination != before.destination) {
        problems->push_back("the destination field changed while the focus was on the " +
                            std::string(ControlName(focus)));
    }
    if (focus == IDC_ORIGIN) {
        ExpectAddressEdit(action, before.origin, before.originStart, before.originEnd, after.origin,
                          after.originStart, after.originEnd, problems);
    } else if (focus == IDC_DESTINATION) {
        ExpectAddressEdit(action, before.destination, before.destinationStart,
                          before.destinationEnd, after.destination, after.destinationStart,
                          after.destinationEnd, problems);
    }
    if (focus != IDC_MNEMONIC && after.mnemonicIndex != before.mnemonicIndex) {
        problems->push_back("the mnemonic changed from " + std::to_string(before.mnemonicIndex) +
                            " to " + std::to_string(after.mnemonicIndex) +
                            " while the focus was on the " + ControlName(focus));
    }
    if (focus == IDC_OPCODE && after.opcode != before.opcode) {
        problems->push_back("the read-only opcode field was edited");
    }

    if (action.kind == Kind::Tab) {
        const int expected = TabNeighbour(focus, action.shiftTab);
        if (after.focusId != expected) {
            problems->push_back(action.label + " from the " + ControlName(focus) +
                                " moved the focus to the " + ControlName(after.focusId) +
                                ", expected the " + ControlName(expected));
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
            problems->push_back("tabbing into the " + std::string(ControlName(expected)) +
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
            problems->push_back("closing the list without choosing moved the focus to the " +
                                std::string(ControlName(after.focusId)));
        }
        if (chosen && !action.cancelsList &&
            (after.focusId != IDC_OPCODE || after.opcodeStart != 0 ||
             after.opcodeEnd != after.opcode.size())) {
            problems->push_back("choosing a mnemonic left the focus on the " +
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
            std::find_if(field->begin(), field->end(), [](char c) { return !IsHex(c); });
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
    const Action action = Choose(before);
    history_.push_back("#" + std::to_string(number) + " " + action.label + " (focus " +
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
    PumpOwnMessages();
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

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--exe")
            options->exe = value;
        else if (name == "--actions")
            options->actions = std::strtol(value, nullptr, 10);
        else if (name == "--seed")
            options->seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10)),
            options->seedGiven = true;
        else if (name == "--budget-seconds")
            options->budgetSeconds = std::strtol(value, nullptr, 10);
        else
            return false;
    }
    return !options->exe.empty() && argc % 2 == 1;
}

void PrintCounts(const char* when, const RemoteCalculator& calculator) {
    std::printf("%s: handles %ld, USER objects %ld, GDI objects %ld (-1: not counted here)\n", when,
                calculator.HandleCount(), calculator.GuiObjects(GR_USEROBJECTS),
                calculator.GuiObjects(GR_GDIOBJECTS));
}

int Run(const Options& options) {
    const unsigned seed = options.seedGiven ? options.seed : static_cast<unsigned>(GetTickCount());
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
    long warmHandles = -1, warmUser = -1, warmGdi = -1;
    long done = 0;
    for (; done < options.actions; ++done) {
        if (done == warmUp) {
            warmHandles = calculator.HandleCount();
            warmUser = calculator.GuiObjects(GR_USEROBJECTS);
            warmGdi = calculator.GuiObjects(GR_GDIOBJECTS);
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
    // A little slack: the system may cache a handle or two on its own.
    constexpr long kSlack = 16;
    auto grew = [&](const char* what, long warm, long end) {
        if (warm < 0 || end < 0) return;
        if (end > warm + kSlack) {
            std::printf("FAIL: %s grew from %ld after warm-up to %ld after %ld actions\n", what,
                        warm, end, done);
            ++failures;
        }
    };
    grew("the handle count", warmHandles, calculator.HandleCount());
    grew("the USER object count", warmUser, calculator.GuiObjects(GR_USEROBJECTS));
    grew("the GDI object count", warmGdi, calculator.GuiObjects(GR_GDIOBJECTS));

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
    if (!brantix::soak::ParseOptions(argc, argv, &options)) {
        std::printf(
            "usage: brantix_soak --exe PATH [--actions N] [--seed S] [--budget-seconds T]\n");
        return 2;
    }
    return brantix::soak::Run(options);
}
