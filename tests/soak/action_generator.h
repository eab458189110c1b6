// The soak's random user: which action comes next, drawn from a seeded
// generator so that a failing run can be repeated.
#pragma once

#include <random>
#include <string>

#include "driver_support.h"
#include "edit_model.h"
#include "remote_calculator.h"

namespace brantix::soak {

enum class Kind { Type, Paste, Backspace, Delete, ClearAll, Move, Tab, Mnemonic, EnterOrEscape };
inline constexpr int kKindCount = static_cast<int>(Kind::EnterOrEscape) + 1;

// The last entry of the mnemonic list.
inline constexpr int kLastMnemonic = 30;

struct Action {
    Kind kind = Kind::Type;
    std::string label;  // what the user did, for the history
    driver::KeyStrokes keys;
    std::string typed;  // the character or the pasted text
    bool shiftTab = false;
    Edit move = Edit::None;  // a move: which key; on a Tab, a move after it
    bool shift = false;      // a move with Shift held
    int mnemonicTarget = -1;    // the entry the keys must reach, -1 when unknown
    bool confirmsList = false;  // Enter on the open list: the choice is made
    bool cancelsList = false;   // Esc on the open list: nothing is chosen
};

// What the action does in the focused edit.
Edit EditOf(const Action& action);

class ActionGenerator {
   public:
    explicit ActionGenerator(unsigned seed) : random_(seed) {}

    // The next action for a window in this state.
    Action Next(const CalculatorState& before);

   private:
    int Uniform(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    wchar_t RandomCharacter();
    std::string RandomPaste();
    void ChooseListKeys(int current, Action* action);

    std::mt19937 random_;
};

}  // namespace brantix::soak
