// Mnemonic list and opcode bytes: pure rules over texts and integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brantix {

// Position of an entry in the mnemonic list: 0-15 B with condition = index
// (15 spells BLX), 16-30 BL with condition = index - 16, -1 for none.
using MnemonicIndex = std::int32_t;

// Suffix of each ARM condition code 0-15; code 14 (always) has none.
inline constexpr std::string_view ConditionSuffixes =
    "EQ,NE,CS,CC,MI,PL,VS,VC,HI,LS,GE,LT,GT,LE,,LX";

// The 31 list entries in list order.
std::vector<std::string> BuildMnemonicList();

// The four instruction bytes in memory order, from the offset field's text.
// The text and not the number, because the window shows what its fields
// hold: choosing a mnemonic rebuilds the opcode from whatever the offset
// field reads at that moment (empty before any address is typed), and the
// offset bytes of the opcode are the digits the user reads there.
std::string BuildOpcodeText(std::string_view offsetText, MnemonicIndex index);

// As above, and BLX to a halfword past a word boundary (the two address
// texts differ by 2 modulo 4) sets the H bit, bit 24: the offset text alone
// cannot tell where in the word a Thumb destination lies.
std::string BuildOpcodeText(std::string_view offsetText, MnemonicIndex index,
                            std::string_view originText, std::string_view destinationText);
// The same for addresses already read.
std::string BuildOpcodeText(std::string_view offsetText, MnemonicIndex index, std::int32_t origin,
                            std::int32_t destination);

}  // namespace brantix
