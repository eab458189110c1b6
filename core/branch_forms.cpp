/*
 * Turns branch instructions into text, bytes and reach, and back, for A32, Thumb and AArch64. A
 * BranchForm is what passes between the steps: ParseBranchForm builds one from words, EncodeBranch
 * turns it and two addresses into bytes, and DecodeBranch recovers one from bytes. Which forms
 * exist on a core is settled by FormError, which ReachOf and EncodeBranch must pass before they
 * look up an encoding row, and which also supplies wording for failed decodes. Problems come back
 * as text in an error field or as an empty match. The only state kept between calls is a table of
 * which core has which instruction set, filled once on first use.
 */
#include "branch_forms.h"

#include "bits.h"
#include "hex.h"
#include "text_util.h"
#include "words.h"

namespace brantix {

namespace {

// -(value + 1) + 1: the magnitude without negating INT64_MIN.
std::uint64_t Magnitude(std::int64_t value) {
    // The last + 1 is done unsigned, where 2^63 fits. -258 gives -(-257) + 1 = 258; INT64_MIN
    // gives INT64_MAX + 1 = 2^63.
    return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                     : static_cast<std::uint64_t>(value);
}

// "+5", "-258": a distance as the messages give it.
std::string SignedText(std::int64_t value) {
    return Join({value < 0 ? "-" : "+", std::to_string(Magnitude(value))});
}

// "+16777216 (+0x1000000)": patchers think in hex.
std::string SignedTextAndHex(std::int64_t value) {
    // The sign is written apart from the hex digits because HexText is given the unsigned
    // magnitude.
    const std::string_view sign = value < 0 ? "-" : "+";
    return Join({SignedText(value), " (", sign, "0x", HexText(Magnitude(value)), ")"});
}

// Conditional Thumb branches count too, since they are op B with another condition. This is the
// one kind of form that may carry a width.
bool IsThumbB(const BranchForm& f) {
    return f.isa == Isa::Thumb && f.op == BranchOp::B;
}

bool HasCondition(const BranchForm& f) {
    return f.condition != kConditionAlways;
}

// GBA and DS cores: no Thumb-2, so no 32-bit B, no CBZ, and BL and BLX only
// as the pair of halfwords with J1 = J2 = 1.
bool LacksThumb2(Arch arch) {
    // Relies on the Arch enumerators being declared from the oldest core to the newest.
    return arch < Arch::V7;
}

bool TakesRegister(BranchOp op) {
    return op == BranchOp::CBZ || op == BranchOp::CBNZ || op == BranchOp::TBZ ||
           op == BranchOp::TBNZ;
}

bool TakesBit(BranchOp op) {
    return op == BranchOp::TBZ || op == BranchOp::TBNZ;
}

// The registers a form takes, for the messages that name them.
std::string_view RegistersTaken(Isa isa) {
    return isa == Isa::Thumb ? " takes R0-R7" : " takes W0-W30, WZR, X0-X30 or XZR";
}

std::string_view BitsTaken(bool xRegister) {
    return xRegister ? " X takes #0-#63" : " W takes #0-#31";
}

}  // namespace

// The checks go from the broad to the narrow, so the first message names the most basic problem.
// An empty result also promises that EncodingFor finds a row for this form and core; ReachOf
// dereferences that pointer without a test of its own.
std::string FormError(Arch arch, const BranchForm& f) {
    const bool a64 = f.isa == Isa::A64;
    if (a64 && arch != Arch::V8) {
        return Join({IsaName(f.isa), " code is not on ", ArchName(arch)});
    }
    // Looked up without the core, so that an operation the instruction set never has is told apart
    // from one that only this core lacks, which the last check reports.
    const OpRows rows = OpRowsOf(f.isa, f.op);
    if (!rows.any) return Join({FormMnemonic(f), " is not a branch of ", IsaName(f.isa)});
    // Two cases share the message: a number past what the rows take, and a condition other than
    // always on an operation that takes none.
    if (f.condition > rows.conditionLimit || (!rows.conditional && HasCondition(f))) {
        return Join(
            {"condition ", std::to_string(f.condition), " is out of range for ", FormMnemonic(f)});
    }
    // In A64 number 31 is the zero register, so it is allowed here; Thumb's CBZ and CBNZ reach
    // only the low registers.
    if (TakesRegister(f.op) && f.reg > (a64 ? 31 : 7)) {
        return Join({"register ", std::to_string(f.reg), " is out of range: ", FormMnemonic(f),
                     RegistersTaken(f.isa)});
    }
    if (TakesBit(f.op) && f.bit > (f.xRegister ? 63 : 31)) {
        return Join({"bit #", std::to_string(f.bit), " is out of range: ", FormMnemonic(f),
                     BitsTaken(f.xRegister)});
    }
    // BL, BLX, CBZ and the rest have one width each, so their forms must carry Shortest.
    // ParseBranchForm drops an accepted suffix such as BL.W to keep to this.
    if (f.width != ThumbWidth::Shortest && !IsThumbB(f)) {
        return Join({FormMnemonic(f), " has no width suffix"});
    }
    if (EncodingFor(arch, f) == nullptr)
        return Join({FormMnemonic(f), " is not on ", ArchName(arch)});
    return {};
}

namespace {

// Operand words split further at commas and blanks, empty pieces dropped,
// upper-cased. No form takes more than two: a third is kept for the
// message that names it, and the rest only counted, so nothing is
// allocated for a line of a batch.
struct OperandWords {
    // count can exceed the three words stored, so it serves for comparing with the number wanted,
    // while indexing must stay below 3.
    std::array<std::string, 3> words;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    const std::string& operator[](std::size_t i) const { return words[i]; }
};

// Makes spacing irrelevant: {"w5,", "#3"} and {"w5,#3"} both give "W5" and "#3". The later
// comparisons in ParseBranchForm count on the upper case.
OperandWords SplitOperands(std::span<const std::string_view> operands) {
    OperandWords split;
    const auto separator = [](char c) { return c == ',' || IsBlank(c); };
    for (std::string_view word : operands) {
        ForEachWord(word, separator, [&split](std::string_view piece) {
            if (split.count < split.words.size()) split.words[split.count] = UpperCased(piece);
            ++split.count;
        });
    }
    return split;
}

// Digits by hand, not std::from_chars: libstdc++'s converts each char to
// unsigned char, which the core's fuzz build reports for bytes >= 0x80.
std::optional<unsigned> ParseDigits(std::string_view text, unsigned base) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        // The size test comes before the multiplication, so value cannot overflow: the largest
        // result is 0xFFFF * 16 + 15 = 0xFFFFF. Hex letters have digit values too, so the
        // comparison with base is what refuses "1A" in decimal and "8" in octal.
        if (digit < 0 || static_cast<unsigned>(digit) >= base || value > 0xFFFFu)
            return std::nullopt;  // not a digit, or far past any bit number
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

// Expects upper-cased text, since only "0X" marks hex: "#0X1F" gives 31. A lone "#" leaves nothing
// to read and gives no number.
std::optional<unsigned> ParseNumber(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.starts_with("0X")) return ParseDigits(text.substr(2), 16);
    return ParseDigits(text, 10);
}

// Every mnemonic of the instruction set, canonically spelled, in the order
// of the operations, for the message about one it does not know.
std::string ValidMnemonics(Isa isa) {
    constexpr BranchOp kOps[] = {BranchOp::B,   BranchOp::BL,   BranchOp::BLX, BranchOp::BCond,
                                 BranchOp::CBZ, BranchOp::CBNZ, BranchOp::TBZ, BranchOp::TBNZ};
    std::string names = "valid:";
    for (const BranchOp op : kOps) {
        const OpRows rows = OpRowsOf(isa, op);
        if (!rows.any) continue;
        // A fresh form for each operation, so no condition carries over from the one before.
        BranchForm f;
        f.isa = isa;
        f.op = op;
        // Always first (B, BL), then each condition the rows take.
        const auto add = [&names, &f](std::uint8_t condition) {
            f.condition = condition;
            names.append(" ").append(FormMnemonic(f));
        };
        // B.<c> has no spelling without a condition, so it gets no bare entry. For the others the
        // bare name stands for always, and the loop below skips that condition to avoid listing it
        // twice.
        if (op != BranchOp::BCond) add(kConditionAlways);
        if (rows.conditional) {
            for (std::uint8_t c = 0; c <= rows.conditionLimit; ++c) {
                if (c != kConditionAlways || op == BranchOp::BCond) add(c);
            }
        }
        if (isa == Isa::Thumb && op == BranchOp::B) names.append(", each also with .N or .W;");
    }
    return names;
}

// A bit number such as #010 reads as octal 8 to GNU as and as decimal 10
// here: refused, naming both, so a pasted line cannot change its meaning.
std::string LeadingZeroError(std::string_view word) {
    std::string_view digits = word;
    if (digits.starts_with('#')) digits.remove_prefix(1);
    // A lone "0" and hex numbers mean the same to both readers, so they raise no complaint.
    if (digits.size() < 2 || digits[0] != '0' || digits[1] == 'X') return {};
    const std::optional<unsigned> decimal = ParseDigits(digits, 10);
    // Text that is not decimal at all is left to the caller, whose own parse then reports that it
    // is not a number.
    if (!decimal) return {};
    const std::optional<unsigned> octal = ParseDigits(digits, 8);
    const std::string plain = std::to_string(*decimal);
    // "#08" ends here: it is 8 in decimal but has no octal reading. "#010" goes on, with 8 and 10
    // to name in the message.
    if (!octal) {
        return Join({"bit ", InQuotes(word),
                     " has a leading zero: GNU as refuses it as octal, not decimal ", plain,
                     "; write #", plain});
    }
    const std::string asOctal = std::to_string(*octal);
    if (*octal == *decimal) return {};  // "00", "07": the same either way
    return Join({"bit ", InQuotes(word), " has a leading zero: GNU as reads it as octal ", asOctal,
                 ", not decimal ", plain, "; write #", asOctal, " or #", plain});
}

}  // namespace

// Any case is accepted, but only these exact names; there are no aliases or prefixes.
std::optional<Isa> ParseIsa(std::string_view name) {
    const std::string upper = UpperCased(name);
    const std::string_view n = upper;
    if (n == "ARM") return Isa::Arm;
    if (n == "THUMB") return Isa::Thumb;
    if (n == "A64") return Isa::A64;
    return std::nullopt;
}

std::optional<Arch> ParseArch(std::string_view name) {
    const std::string upper = UpperCased(name);
    const std::string_view n = upper;
    if (n == "ARMV4T") return Arch::V4T;
    if (n == "ARMV5") return Arch::V5;
    if (n == "ARMV7") return Arch::V7;
    if (n == "ARMV8") return Arch::V8;
    return std::nullopt;
}

std::string_view IsaName(Isa isa) {
    switch (isa) {
        case Isa::Arm:
            return "arm";
        case Isa::Thumb:
            return "thumb";
        case Isa::A64:
            return "a64";
    }
    // Reached only by a value outside the cases above; it gives every path a return value.
    return "arm";
}

std::string_view ArchName(Arch arch) {
    switch (arch) {
        case Arch::V4T:
            return "armv4t";
        case Arch::V5:
            return "armv5";
        case Arch::V7:
            return "armv7";
        case Arch::V8:
            return "armv8";
    }
    return "armv7";
}

// A64 has to default to V8 because FormError refuses it on every other core.
Arch DefaultArch(Isa isa) {
    return isa == Isa::A64 ? Arch::V8 : Arch::V7;
}

namespace {

// Copies without a terminator or a bounds check, so the caller must provide the room. The returned
// end lets calls be nested or chained.
char* PutText(char* out, std::string_view text) {
    for (const char c : text) *out++ = c;
    return out;
}

char* PutDecimal(char* out, unsigned value) {
    // Four digits hold values up to 9999; the callers pass only register and bit numbers. Digits
    // come out lowest first and are then copied backwards, and the do-while makes 0 print as "0".
    char digits[4];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

}  // namespace

char* PutFormMnemonic(char* out, const BranchForm& f) {
    // Written in place: a report names the branch on each of its lines.
    const std::string_view cond =
        f.condition < 16 ? kConditionNames[f.condition] : std::string_view("??");
    switch (f.op) {
        case BranchOp::B:
            *out++ = 'B';
            if (HasCondition(f)) out = PutText(out, cond);
            // Only an explicit width is spelled, so a parsed "BNE" prints as "BNE", while the form
            // EncodeBranch returns shows the width it chose.
            if (f.isa == Isa::Thumb && f.width != ThumbWidth::Shortest)
                out = PutText(out, f.width == ThumbWidth::Narrow ? ".N" : ".W");
            return out;
        case BranchOp::BL:
            out = PutText(out, "BL");
            return HasCondition(f) ? PutText(out, cond) : out;
        case BranchOp::BLX:
            return PutText(out, "BLX");
        case BranchOp::BCond:
            return PutText(PutText(out, "B."), cond);
        case BranchOp::CBZ:
            return PutText(out, "CBZ");
        case BranchOp::CBNZ:
            return PutText(out, "CBNZ");
        case BranchOp::TBZ:
            return PutText(out, "TBZ");
        case BranchOp::TBNZ:
            return PutText(out, "TBNZ");
    }
    return PutText(out, "B");
}

// Returns out unchanged for forms without operands, which makes FormOperands empty for them. A64
// register 31 is written as WZR or XZR; TBZ on W5, bit 3, gives "W5 #3".
char* PutFormOperands(char* out, const BranchForm& f) {
    if (f.op != BranchOp::CBZ && f.op != BranchOp::CBNZ && f.op != BranchOp::TBZ &&
        f.op != BranchOp::TBNZ)
        return out;
    if (f.isa == Isa::Thumb) {
        out = PutDecimal(PutText(out, "R"), f.reg);
    } else {
        out = PutText(out, f.xRegister ? "X" : "W");
        out = f.reg == 31 ? PutText(out, "ZR") : PutDecimal(out, f.reg);
    }
    if (f.op == BranchOp::TBZ || f.op == BranchOp::TBNZ) out = PutDecimal(PutText(out, " #"), f.bit);
    return out;
}

// The buffer is never terminated: the string is built from its start and the returned end.
std::string FormMnemonic(const BranchForm& f) {
    char text[kFormTextRoom];
    return std::string(text, PutFormMnemonic(text, f));
}

std::string FormOperands(const BranchForm& f) {
    char text[kFormTextRoom];
    return std::string(text, PutFormOperands(text, f));
}

// Works in stages: strip a Thumb width suffix, match the name to an operation and condition,
// settle the suffix, then read as many operands as the operation takes. No core is asked for, so a
// form that parses may still be refused by FormError. On an error the form may be partly filled,
// so look at error first.
ParsedForm ParseBranchForm(Isa isa, std::string_view mnemonic,
                           std::span<const std::string_view> operands) {
    ParsedForm parsed;
    BranchForm& f = parsed.form;
    f.isa = isa;
    std::string upper = UpperCased(mnemonic);
    // Quotes the mnemonic as the user typed it, not the upper-cased copy that may have lost its
    // suffix.
    const auto unknown = [&] {
        parsed.error = Join({"unknown mnemonic ", InQuotes(mnemonic), " for ", IsaName(isa), "; ",
                             ValidMnemonics(isa)});
        return parsed;
    };

    // The size test keeps a bare ".N" from being cut down to an empty name.
    if (isa == Isa::Thumb && upper.size() > 2 && (upper.ends_with(".N") || upper.ends_with(".W"))) {
        f.width = upper.back() == 'N' ? ThumbWidth::Narrow : ThumbWidth::Wide;
        upper.resize(upper.size() - 2);
    }
    // Compared as views: their == looks at the sizes first.
    const std::string_view name = upper;
    if (name == "CBZ" || name == "CBNZ") {
        if (isa == Isa::Arm) return unknown();
        f.op = name == "CBZ" ? BranchOp::CBZ : BranchOp::CBNZ;
    } else if (name == "TBZ" || name == "TBNZ") {
        if (isa != Isa::A64) return unknown();
        f.op = name == "TBZ" ? BranchOp::TBZ : BranchOp::TBNZ;
    } else if (name == "BLX" && isa != Isa::A64) {
        // A64 is kept out of this case, so there BLX drops to the A64 names below and is reported
        // as unknown.
        f.op = BranchOp::BLX;
    } else if (isa == Isa::A64) {
        if (name == "B") {
            f.op = BranchOp::B;
        } else if (name == "BL") {
            f.op = BranchOp::BL;
        } else if (name.starts_with("B.") && name.size() == 4 &&
                   ConditionOf(name.substr(2), true) >= 0) {
            // B.AL and B.NV both branch always, as GNU as takes them.
            f.op = BranchOp::BCond;
            f.condition = static_cast<std::uint8_t>(ConditionOf(name.substr(2), true));
        } else {
            return unknown();
        }
    } else {
        // BL<c> first: BLS, BLE and BLT fall through to B with LS, LE, LT.
        const std::string_view n = name;
        int condition = -1;
        // "BLEQ" leaves "EQ" after BL and becomes BL with EQ. "BLE" leaves "E", which is no
        // condition, so the next test reads it as B with "LE".
        if (n.starts_with("BL") && (condition = ConditionOf(n.substr(2))) >= 0) {
            f.op = BranchOp::BL;
            // Thumb BL has no condition field, so "BLEQ", good in A32, is unknown here.
            if (isa == Isa::Thumb && condition != kConditionAlways) return unknown();
            if (n.size() == 2) condition = kConditionAlways;
        } else if (n.starts_with("B") && (condition = ConditionOf(n.substr(1))) >= 0) {
            f.op = BranchOp::B;
        } else {
            return unknown();
        }
        f.condition = static_cast<std::uint8_t>(condition);
    }
    if (f.width != ThumbWidth::Shortest && f.op != BranchOp::B) {
        // GNU as takes the only width a form has: BL.W, BLX.W, CBZ.N, CBNZ.N.
        const bool narrowOnly = f.op == BranchOp::CBZ || f.op == BranchOp::CBNZ;
        // A suffix must name the one width the form has: CBZ.N and BL.W pass, CBZ.W and BL.N are
        // unknown mnemonics.
        if ((f.width == ThumbWidth::Narrow) != narrowOnly) return unknown();
        // The suffix has said nothing new, and FormError would refuse a form other than B that
        // still carried a width.
        f.width = ThumbWidth::Shortest;
    }

    const OperandWords words = SplitOperands(operands);
    const std::size_t wanted = f.op == BranchOp::TBZ || f.op == BranchOp::TBNZ   ? 2
                               : f.op == BranchOp::CBZ || f.op == BranchOp::CBNZ ? 1
                                                                                 : 0;
    // wanted is at most 2, so the first surplus word is always among the three that SplitOperands
    // stores.
    if (words.size() > wanted) {
        parsed.error =
            Join({"too many operands for ", FormMnemonic(f), ": ", InQuotes(words[wanted])});
        return parsed;
    }
    if (words.size() < wanted) {
        parsed.error = Join({FormMnemonic(f), " needs ",
                             wanted == 1 ? (isa == Isa::Thumb ? "a register, e.g. CBZ R3"
                                                              : "a register, e.g. CBZ W3")
                                         : "a register and a bit, e.g. TBZ W5, #3"});
        return parsed;
    }
    // B, BL, BLX and B.<c> are complete at this point; what follows is for the forms that name a
    // register.
    if (wanted == 0) return parsed;

    const std::string& reg = words[0];
    const char kind = reg.empty() ? '\0' : reg[0];
    const bool kindFits = isa == Isa::Thumb ? kind == 'R' : kind == 'W' || kind == 'X';
    const std::string_view rest = std::string_view(reg).substr(kindFits ? 1 : 0);
    std::optional<unsigned> number;
    // The zero register is accepted by name only. It shares number 31 with no numbered spelling,
    // so "W31" is refused below.
    if (isa == Isa::A64 && rest == "ZR") {
        number = 31;
    } else if (!rest.empty() && rest[0] != '#' && rest.find("0X") != 0) {
        // ParseNumber would also take "#3" and "0X3"; the condition above keeps such spellings
        // out, so that "R#3" is not a register.
        number = ParseNumber(rest);
    }
    const unsigned top = isa == Isa::Thumb ? 7 : 30;
    // Separates text that is no register, such as "Q1", from a well-formed one with too high a
    // number, such as "R9" in Thumb, which gets the range message below.
    if (!kindFits || !number) {
        parsed.error = Join({"register ", InQuotes(words[0]), " is not a register: ", FormMnemonic(f),
                             isa == Isa::Thumb ? " takes R0-R7" : " takes W0-W30 or X0-X30"});
        return parsed;
    }
    if (*number > top && !(isa == Isa::A64 && rest == "ZR")) {
        parsed.error =
            Join({"register ", words[0], " is out of range: ", FormMnemonic(f),
                  isa == Isa::Thumb ? " takes R0-R7" : " takes W0-W30, WZR, X0-X30 or XZR"});
        return parsed;
    }
    // Narrowed only after the range check; otherwise 256 would turn into register 0.
    f.reg = static_cast<std::uint8_t>(*number);
    f.xRegister = kind == 'X';
    if (wanted == 2) {
        // Has to come before ParseNumber, which would quietly read "#010" as 10.
        if (std::string error = LeadingZeroError(words[1]); !error.empty()) {
            parsed.error = std::move(error);
            return parsed;
        }
        const std::optional<unsigned> bit = ParseNumber(words[1]);
        if (!bit) {
            parsed.error = Join({"bit ", InQuotes(words[1]), " is not a number"});
            return parsed;
        }
        // The limit depends on the register just parsed: "#40" is good with X5 but not with W5. As
        // with the register, the check precedes the cast to 8 bits.
        if (*bit > (f.xRegister ? 63u : 31u)) {
            parsed.error =
                Join({"bit #", std::to_string(*bit), " is out of range: ", FormMnemonic(f),
                      f.xRegister ? " X takes #0-#63" : " W takes #0-#31"});
            return parsed;
        }
        f.bit = static_cast<std::uint8_t>(*bit);
    }
    return parsed;
}

// A refused form comes back with available false and both distances 0, so a caller must test
// available before using the range. The width is passed on as given, not chosen by distance as in
// EncodeBranch.
BranchReach ReachOf(Arch arch, const BranchForm& form) {
    BranchReach r;
    if (!FormError(arch, form).empty()) return r;
    const RowReach reach = ReachOfRow(*EncodingFor(arch, form));
    r.min = reach.min;
    r.max = reach.max;
    r.multiple = reach.multiple;
    r.available = true;
    return r;
}

std::string ImmediateText(std::int64_t immediate) {
    // Negative values show in two's complement: -2 gives the pattern 0xFFFFFFFE.
    return HexText(static_cast<std::uint64_t>(immediate) & 0xFFFFFFFFu);
}

// Checks form, addresses and alignment before computing a distance, so each later step can rely on
// the earlier ones. On an error row stays null and size 0, though form is already filled in.
// Example: A32 B at 0x1000 to 0x1010 counts from PC 0x1008, so the offset is 8, the immediate 2
// and the bytes 02 00 00 EA.
EncodedBranch EncodeBranch(Arch arch, const BranchForm& form, std::uint64_t origin,
                           std::uint64_t destination, std::string_view goal) {
    EncodedBranch e;
    e.form = form;
    if (std::string error = FormError(arch, form); !error.empty()) {
        e.error = std::move(error);
        return e;
    }
    const Isa isa = form.isa;
    const std::uint64_t mask = AddressMask(isa);
    for (const auto& [role, value] :
         {std::pair{"origin", origin}, std::pair{"destination", destination}}) {
        // Refuses high bits rather than dropping them, since a truncated address would silently
        // name another place.
        if ((value & ~mask) != 0) {
            e.error = Join({role, " ", HexText(value), " does not fit in 32 bits"});
            return e;
        }
    }
    // A32 origins must be word-aligned here, although DecodeBranch accepts them unaligned.
    const std::uint64_t originAlign = isa == Isa::Thumb ? 2 : 4;
    if (origin % originAlign != 0) {
        e.error = Join(
            {"origin ", HexText(origin), " is not a multiple of ", std::to_string(originAlign)});
        return e;
    }
    std::uint64_t target = destination;
    // B and BL stay in Thumb, so bit 0 of the destination is only the Thumb marker. BLX and CBZ
    // are left out: an odd destination for them fails the alignment check below.
    if ((IsThumbB(form) || (isa == Isa::Thumb && form.op == BranchOp::BL)) && (target & 1) != 0) {
        target &= ~std::uint64_t{1};  // a Thumb function pointer names the even address
        e.destinationEvened = true;
    }

    // Thumb B without a width: the narrow form when it reaches. Both widths
    // count from origin + 4.
    if (IsThumbB(form)) {
        // Only e.form receives the chosen width; form keeps what the caller asked for. BNE at
        // 0x8000 counts from 0x8004: to 0x8102 is +254 and fits the narrow form, to 0x8104 is +256
        // and needs the wide one.
        e.form.width = ChooseThumbWidth(
            arch, form, AddressDistance(AdvanceAddress(origin, 4, mask), target, mask));
    }
    // Dereferenced without a test: FormError has found a row for form, and ChooseThumbWidth must
    // return a width this core has a row for.
    const BranchEncoding& row = *EncodingFor(arch, e.form);
    const RowReach reach = ReachOfRow(row);
    // The test uses the evened target, while the message shows the destination as it was given.
    if (target % reach.multiple != 0) {
        e.error = Join({"destination ", HexText(destination), " is not a multiple of ",
                        std::to_string(reach.multiple)});
        return e;
    }
    // The distance wraps with the address width: in Thumb, origin 0 has PC 4, and a branch from
    // there to 0xFFFFFFFC is -8, not almost 4 GB forward.
    const std::int64_t offset = AddressDistance(RowPc(row, origin), target, mask);
    if (offset < reach.min || offset > reach.max) {
        // The user's form: Thumb B without a width names its widest reach.
        std::string name = FormMnemonic(form);
        if (LacksThumb2(arch) && isa == Isa::Thumb) name.append(" on ").append(ArchName(arch));
        e.error = Join({name, " reaches ", SignedText(reach.min), "..", SignedText(reach.max),
                        " bytes from ", row.alignPc ? "Align(PC, 4)" : "PC",
                        "; ", goal, " is ", SignedTextAndHex(offset)});
        return e;
    }
    e.row = &row;
    // Arithmetic shift: the field keeps the sign.
    e.immediate = offset >> row.scale;
    // EncodeRow is given the offset in bytes, not the scaled immediate stored just above.
    const std::uint32_t instruction = EncodeRow(row, e.form, offset);
    e.size = row.size;
    // A 32-bit Thumb instruction lies in memory as two little-endian halfwords, the first one
    // first, so it cannot be stored as one little-endian word: BL with halfwords F000 F800 is 00
    // F0 00 F8.
    if (isa == Isa::Thumb)
        StoreThumb(e.bytes, instruction, e.size);
    else
        StoreLe32(e.bytes, instruction);
    return e;
}

namespace {

DecodedBranch DecodeError(std::string message) {
    DecodedBranch d;
    d.error = std::move(message);
    return d;
}

// Bits that match no row on the core, worded: a row of a later core names
// what this one lacks.
std::string NoMatchError(Isa isa, Arch arch, std::uint64_t origin, std::uint32_t instruction,
                         std::span<const std::uint8_t> bytes) {
    // Tries again as the newest core. If that finds a branch, the bits are good but this core
    // lacks the form, which is more useful to say than "not a branch".
    const BranchMatch later = MatchBranch(isa, Arch::V8, origin, instruction);
    if (later) {
        // The 32-bit Thumb-2 rows mean other things to older cores, which
        // read those halfwords as the BL or BLX pair or not as a branch.
        if (isa == Isa::Thumb && later.row->size == 4 && later.row->since == Arch::V7)
            return Join({HexBytesText(bytes), " is not a branch on ", ArchName(arch)});
        // FormError words it from the form found, for example that BLX is not on armv4t.
        return FormError(arch, later.form);
    }
    switch (isa) {
        case Isa::Arm:
            return Join({HexBytesText(bytes), " (word 0x", HexText(instruction, 8),
                         ") is not a B, BL or BLX instruction"});
        case Isa::Thumb:
            return Join({HexBytesText(bytes), " is not a Thumb branch"});
        case Isa::A64:
            break;
    }
    return Join({HexBytesText(bytes), " is not an AArch64 branch"});
}

}  // namespace

namespace {

// Whether the core has the instruction set (its B is a form there), as
// FormError finds it, asked once for each pair: every decode asks.
bool HasIsa(Arch arch, Isa isa) {
    // Initialised on the first call and only read afterwards; the language makes that first
    // initialisation thread-safe. The enumerators serve as indexes, so Arch must stay within 0 to
    // 3 and Isa within 0 to 2: a new one needs larger arrays and a place in these loops.
    static const auto kHas = [] {
        std::array<std::array<bool, 3>, 4> has{};
        for (const Arch a : {Arch::V4T, Arch::V5, Arch::V7, Arch::V8}) {
            for (const Isa i : {Isa::Arm, Isa::Thumb, Isa::A64}) {
                BranchForm probe;
                probe.isa = i;
                has[static_cast<std::size_t>(a)][static_cast<std::size_t>(i)] =
                    FormError(a, probe).empty();
            }
        }
        return has;
    }();
    return kHas[static_cast<std::size_t>(arch)][static_cast<std::size_t>(isa)];
}

// Why bytes cannot be matched at all: a kind, so that a caller that shows
// only branches asks without making the words.
enum class InputFault : std::uint8_t {
    None,
    OriginTooWide,
    NotFourBytes,     // A32 and A64
    OriginOdd,        // Thumb: not a multiple of 2
    OriginUnaligned,  // A64: not a multiple of 4
    NoIsa,            // the core lacks the instruction set
    ThumbNoHalfword,
    ThumbWideShort,   // the first halfword starts a 32-bit instruction
    ThumbNarrowLong,  // a 16-bit instruction given more bytes
};

// The order decides which fault is reported when several apply: A64 with three bytes on armv7
// gives NotFourBytes, not NoIsa. None guarantees a length that InstructionOf can load: four bytes,
// or for Thumb the two or four its first halfword asks for.
InputFault FindInputFault(Isa isa, Arch arch, std::uint64_t origin,
                          std::span<const std::uint8_t> bytes) {
    if ((origin & ~AddressMask(isa)) != 0) return InputFault::OriginTooWide;
    if (isa != Isa::Thumb && bytes.size() != 4) return InputFault::NotFourBytes;
    if (isa == Isa::Thumb && origin % 2 != 0) return InputFault::OriginOdd;
    if (isa == Isa::A64 && origin % 4 != 0) return InputFault::OriginUnaligned;
    if (!HasIsa(arch, isa)) return InputFault::NoIsa;
    if (isa != Isa::Thumb) return InputFault::None;
    // Thumb takes 2 or 4 bytes as the first halfword says.
    if (bytes.size() < 2) return InputFault::ThumbNoHalfword;
    // Decided without the core, so the BL pair of older cores is also taken as four bytes. 0xF000
    // starts a 32-bit instruction, while 0xD1FE, a BNE, is complete in two bytes.
    const bool wide = IsThumb32(LoadLe16(bytes));
    if (wide && bytes.size() != 4) return InputFault::ThumbWideShort;
    if (!wide && bytes.size() != 2) return InputFault::ThumbNarrowLong;
    return InputFault::None;
}

std::string InputFaultText(InputFault fault, Isa isa, Arch arch, std::uint64_t origin,
                           std::span<const std::uint8_t> bytes) {
    switch (fault) {
        case InputFault::None:
            break;
        case InputFault::OriginTooWide:
            return Join({"origin ", HexText(origin), " does not fit in 32 bits"});
        case InputFault::NotFourBytes:
            return Join({"an ", isa == Isa::Arm ? "A32" : "AArch64", " instruction has 4 bytes"});
        case InputFault::OriginOdd:
            return Join({"origin ", HexText(origin), " is not a multiple of 2"});
        case InputFault::OriginUnaligned:
            return Join({"origin ", HexText(origin), " is not a multiple of 4"});
        // Builds the same default form that HasIsa probes with, so FormError is sure to have a
        // message for it.
        case InputFault::NoIsa: {
            BranchForm probe;
            probe.isa = isa;
            return FormError(arch, probe);
        }
        case InputFault::ThumbNoHalfword:
            return "a Thumb instruction has 2 or 4 bytes";
        case InputFault::ThumbWideShort:
            // Taking the first two bytes needs at least two to be there; FindInputFault returns
            // ThumbNoHalfword before it can reach this fault or the next.
            return Join({HexBytesText(bytes.first(2)),
                         " starts a 32-bit Thumb instruction: give its 4 bytes"});
        case InputFault::ThumbNarrowLong:
            return Join(
                {HexBytesText(bytes.first(2)), " is a 16-bit Thumb instruction: give its 2 bytes"});
    }
    return {};
}

// Call only after FindInputFault has returned None, since the length is not checked here.
std::uint32_t InstructionOf(Isa isa, std::span<const std::uint8_t> bytes) {
    return isa == Isa::Thumb ? LoadThumb(bytes) : LoadLe32(bytes);
}

}  // namespace

// Input faults are ruled out first, then the bits are matched on the given core; only a failed
// match pays for the second lookup in NoMatchError.
DecodedBranch DecodeBranch(Isa isa, Arch arch, std::uint64_t origin,
                           std::span<const std::uint8_t> bytes) {
    if (const InputFault fault = FindInputFault(isa, arch, origin, bytes);
        fault != InputFault::None)
        return DecodeError(InputFaultText(fault, isa, arch, origin, bytes));
    // Like the window's rules, an A32 origin is not checked for alignment.
    const std::uint32_t instruction = InstructionOf(isa, bytes);
    const BranchMatch m = MatchBranch(isa, arch, origin, instruction);
    if (!m) return DecodeError(NoMatchError(isa, arch, origin, instruction, bytes));
    return DescribeMatch(m);
}

// Uses the same fault check and match as DecodeBranch, so both agree on what is a branch. An empty
// result does not tell bad input from bytes that are no branch.
BranchMatch MatchBranchBytes(Isa isa, Arch arch, std::uint64_t origin,
                             std::span<const std::uint8_t> bytes) {
    if (FindInputFault(isa, arch, origin, bytes) != InputFault::None) return {};
    return MatchBranch(isa, arch, origin, InstructionOf(isa, bytes));
}

// Leaves error empty whatever it is given, so the caller must first test that m holds a match, as
// DecodeBranch does.
DecodedBranch DescribeMatch(const BranchMatch& m) {
    return {m.form, FormMnemonic(m.form), FormOperands(m.form), m.destination, {}};
}

}  // namespace brantix
