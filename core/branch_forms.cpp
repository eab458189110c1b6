#include "branch_forms.h"

#include "branch_offset.h"
#include "text_util.h"

namespace brantix {

namespace {

constexpr std::uint64_t kLow32 = 0xFFFFFFFFu;

// Index = condition code; HS and LO are read as CS and CC.
constexpr std::array<std::string_view, 16> kConditions = {
    "EQ", "NE", "CS", "CC", "MI", "PL", "VS", "VC", "HI", "LS", "GE", "LT", "GT", "LE", "AL", "NV"};

std::string Signed(std::int64_t value) {
    const std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                                              : static_cast<std::uint64_t>(value);
    return Join({value < 0 ? "-" : "+", std::to_string(magnitude)});
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(2 * bytes.size(), '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Condition code of a two-letter suffix, "" for always; -1 if none.
int ConditionOf(std::string_view suffix) {
    if (suffix.empty()) return kConditionAlways;
    if (suffix == "HS") return 2;
    if (suffix == "LO") return 3;
    for (std::size_t k = 0; k < 15; ++k) {
        if (kConditions[k] == suffix) return static_cast<int>(k);
    }
    return -1;
}

std::int64_t SignExtend(std::uint64_t field, unsigned bits) {
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    const std::uint64_t value = field & ((sign << 1) - 1);
    return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

std::uint32_t Bits(std::int64_t value, unsigned low, unsigned count) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) >> low) &
                                      ((std::uint64_t{1} << count) - 1));
}

bool IsThumbB(const BranchForm& f) {
    return f.isa == Isa::Thumb && f.op == BranchOp::B;
}

bool HasCondition(const BranchForm& f) {
    return f.condition != kConditionAlways;
}

// The 32-bit Thumb forms and CBZ came with Thumb-2; GBA and DS cores lack them.
bool HasThumb2(Arch arch) {
    return arch == Arch::V7 || arch == Arch::V8;
}

// Thumb B with its width fixed: the narrow one when it is the only one.
ThumbWidth WidestWidth(Arch arch) {
    return HasThumb2(arch) ? ThumbWidth::Wide : ThumbWidth::Narrow;
}

std::int64_t PcOffset(Isa isa) {
    return isa == Isa::Arm ? 8 : isa == Isa::Thumb ? 4 : 0;
}

// Distance of the offset field's unit: words, except Thumb halfwords.
unsigned ImmediateShift(const BranchForm& f) {
    if (f.isa == Isa::Thumb) return f.op == BranchOp::BLX ? 2 : 1;
    return 2;
}

std::uint64_t AddressMask(Isa isa) {
    return isa == Isa::A64 ? ~std::uint64_t{0} : kLow32;
}

// Signed distance of b from a, modulo the address space's width. Worked
// without unsigned wrap-around: none is expected in the core.
std::int64_t Distance(Isa isa, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = AddressMask(isa);
    const std::uint64_t half = mask / 2 + 1;
    a &= mask;
    b &= mask;
    if (b >= a) {
        const std::uint64_t u = b - a;
        return u < half ? static_cast<std::int64_t>(u) : -static_cast<std::int64_t>(mask - u) - 1;
    }
    const std::uint64_t u = a - b;
    return u <= half ? -static_cast<std::int64_t>(u - 1) - 1
                     : static_cast<std::int64_t>(mask - u) + 1;
}

// base + offset, modulo mask + 1, without unsigned wrap-around.
std::uint64_t Advance(std::uint64_t base, std::int64_t offset, std::uint64_t mask) {
    base &= mask;
    if (offset >= 0) {
        const std::uint64_t u = static_cast<std::uint64_t>(offset) & mask;
        return u <= mask - base ? base + u : u - (mask - base) - 1;
    }
    const std::uint64_t m = (static_cast<std::uint64_t>(-(offset + 1)) & mask) + 1;
    return m <= base ? base - m : mask - (m - base - 1);
}

// 32-bit Thumb: first halfword, then second, each little-endian.
void PutThumb32(EncodedBranch& e, std::uint32_t first, std::uint32_t second) {
    e.bytes = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
               static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(second >> 8)};
    e.size = 4;
}

void PutThumb16(EncodedBranch& e, std::uint32_t half) {
    e.bytes = {static_cast<std::uint8_t>(half), static_cast<std::uint8_t>(half >> 8), 0, 0};
    e.size = 2;
}

void PutWord(EncodedBranch& e, std::uint32_t word) {
    e.bytes = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
               static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    e.size = 4;
}

// J1 and J2 of the 32-bit Thumb branches: I1 = NOT(J1 XOR S), I2 = NOT(J2 XOR S).
std::uint32_t J1J2(std::int64_t offset) {
    const std::uint32_t s = Bits(offset, 24, 1);
    const std::uint32_t j1 = (~Bits(offset, 23, 1) ^ s) & 1u;
    const std::uint32_t j2 = (~Bits(offset, 22, 1) ^ s) & 1u;
    return (j1 << 13) | (j2 << 11);
}

void EncodeFields(EncodedBranch& e, std::int64_t offset) {
    const BranchForm& f = e.form;
    const std::uint32_t cond = f.condition;
    switch (f.isa) {
        case Isa::Arm: {
            std::uint32_t word = Bits(offset, 2, 24);
            if (f.op == BranchOp::BLX) {
                word |= 0xFA000000u | (Bits(offset, 1, 1) << 24);
            } else {
                word |= (cond << 28) | (f.op == BranchOp::BL ? 0x0B000000u : 0x0A000000u);
            }
            PutWord(e, word);
            return;
        }
        case Isa::Thumb: {
            const std::uint32_t s = Bits(offset, 24, 1) << 10;
            switch (f.op) {
                case BranchOp::B:
                    if (f.width == ThumbWidth::Narrow) {
                        if (HasCondition(f)) {
                            PutThumb16(e, 0xD000u | (cond << 8) | Bits(offset, 1, 8));
                        } else {
                            PutThumb16(e, 0xE000u | Bits(offset, 1, 11));
                        }
                    } else if (HasCondition(f)) {
                        // T3: S:J2:J1:imm6:imm11, no I1/I2 mapping.
                        PutThumb32(e,
                                   0xF000u | (Bits(offset, 20, 1) << 10) | (cond << 6) |
                                       Bits(offset, 12, 6),
                                   0x8000u | (Bits(offset, 18, 1) << 13) |
                                       (Bits(offset, 19, 1) << 11) | Bits(offset, 1, 11));
                    } else {
                        PutThumb32(e, 0xF000u | s | Bits(offset, 12, 10),
                                   0x9000u | J1J2(offset) | Bits(offset, 1, 11));
                    }
                    return;
                case BranchOp::BL:
                    PutThumb32(e, 0xF000u | s | Bits(offset, 12, 10),
                               0xD000u | J1J2(offset) | Bits(offset, 1, 11));
                    return;
                case BranchOp::BLX:
                    PutThumb32(e, 0xF000u | s | Bits(offset, 12, 10),
                               0xC000u | J1J2(offset) | (Bits(offset, 2, 10) << 1));
                    return;
                default:  // CBZ, CBNZ: i:imm5:'0', forward only
                    PutThumb16(e, 0xB100u | (f.op == BranchOp::CBNZ ? 0x800u : 0u) |
                                      (Bits(offset, 6, 1) << 9) | (Bits(offset, 1, 5) << 3) |
                                      f.reg);
                    return;
            }
        }
        case Isa::A64: {
            const std::uint32_t sf = f.x ? 0x80000000u : 0u;
            switch (f.op) {
                case BranchOp::B:
                    PutWord(e, 0x14000000u | Bits(offset, 2, 26));
                    return;
                case BranchOp::BL:
                    PutWord(e, 0x94000000u | Bits(offset, 2, 26));
                    return;
                case BranchOp::BCond:
                    PutWord(e, 0x54000000u | (Bits(offset, 2, 19) << 5) | cond);
                    return;
                case BranchOp::CBZ:
                case BranchOp::CBNZ:
                    PutWord(e, sf | 0x34000000u | (f.op == BranchOp::CBNZ ? 0x01000000u : 0u) |
                                   (Bits(offset, 2, 19) << 5) | f.reg);
                    return;
                default: {  // TBZ, TBNZ: b5 is bit 5 of the bit number
                    const std::uint32_t b5 = static_cast<std::uint32_t>(f.bit >> 5) << 31;
                    PutWord(e, b5 | 0x36000000u | (f.op == BranchOp::TBNZ ? 0x01000000u : 0u) |
                                   (static_cast<std::uint32_t>(f.bit & 31u) << 19) |
                                   (Bits(offset, 2, 14) << 5) | f.reg);
                    return;
                }
            }
        }
    }
}

}  // namespace

std::string FormError(Arch arch, const BranchForm& f) {
    const bool a64 = f.isa == Isa::A64;
    if (a64 && arch != Arch::V8) {
        return Join({IsaName(f.isa), " code is not on ", ArchName(arch)});
    }
    const bool opFits = [&] {
        switch (f.isa) {
            case Isa::Arm:
                return f.op == BranchOp::B || f.op == BranchOp::BL || f.op == BranchOp::BLX;
            case Isa::Thumb:
                return f.op == BranchOp::B || f.op == BranchOp::BL || f.op == BranchOp::BLX ||
                       f.op == BranchOp::CBZ || f.op == BranchOp::CBNZ;
            case Isa::A64:
                return f.op != BranchOp::BLX;
        }
        return false;
    }();
    if (!opFits) return Join({FormMnemonic(f), " is not a branch of ", IsaName(f.isa)});
    const bool conditional = (f.op == BranchOp::B && !a64) || f.op == BranchOp::BCond ||
                             (f.isa == Isa::Arm && f.op == BranchOp::BL);
    if (f.condition > (f.op == BranchOp::BCond ? 15 : kConditionAlways) ||
        (!conditional && HasCondition(f))) {
        return Join(
            {"condition ", std::to_string(f.condition), " is out of range for ", FormMnemonic(f)});
    }
    if (f.op == BranchOp::CBZ || f.op == BranchOp::CBNZ || f.op == BranchOp::TBZ ||
        f.op == BranchOp::TBNZ) {
        const unsigned top = a64 ? 31 : 7;
        if (f.reg > top) {
            return Join({"register ", std::to_string(f.reg), " is out of range: ", FormMnemonic(f),
                         a64 ? " takes W0-W30, WZR, X0-X30 or XZR" : " takes R0-R7"});
        }
    }
    if ((f.op == BranchOp::TBZ || f.op == BranchOp::TBNZ) && f.bit > (f.x ? 63 : 31)) {
        return Join({"bit #", std::to_string(f.bit), " is out of range: ", FormMnemonic(f),
                     f.x ? " X takes #0-#63" : " W takes #0-#31"});
    }
    if (f.width != ThumbWidth::Shortest && !IsThumbB(f)) {
        return Join({FormMnemonic(f), " has no width suffix"});
    }
    const bool wide = f.op == BranchOp::CBZ || f.op == BranchOp::CBNZ ||
                      (IsThumbB(f) && f.width == ThumbWidth::Wide);
    if (f.isa == Isa::Thumb && wide && !HasThumb2(arch)) {
        return Join({FormMnemonic(f), " is not on ", ArchName(arch)});
    }
    if (f.op == BranchOp::BLX && arch == Arch::V4T) {
        return Join({"BLX is not on ", ArchName(arch)});
    }
    return {};
}

namespace {

// Operand words split further at commas and blanks, empty pieces dropped,
// upper-cased. No form takes more than two: a third is kept for the
// message that names it, and the rest only counted, so nothing is
// allocated for a line of a batch.
struct OperandWords {
    std::array<std::string, 3> words;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    const std::string& operator[](std::size_t i) const { return words[i]; }
};

OperandWords SplitOperands(std::span<const std::string_view> operands) {
    OperandWords split;
    for (std::string_view word : operands) {
        std::size_t at = 0;
        while (at <= word.size()) {
            const std::size_t comma = word.find_first_of(", \t", at);
            const std::size_t end = comma == std::string_view::npos ? word.size() : comma;
            if (end > at) {
                if (split.count < split.words.size())
                    split.words[split.count] = UpperCased(word.substr(at, end - at));
                ++split.count;
            }
            at = end + 1;
        }
    }
    return split;
}

int DigitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    return value < static_cast<int>(base) ? value : -1;
}

// Digits by hand, not std::from_chars: libstdc++'s converts each char to
// unsigned char, which the core's fuzz build reports for bytes >= 0x80.
std::optional<unsigned> ParseDigits(std::string_view text, unsigned base) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0 || value > 0xFFFFu) return std::nullopt;  // far past any bit number
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

std::optional<unsigned> ParseNumber(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.starts_with("0X")) return ParseDigits(text.substr(2), 16);
    return ParseDigits(text, 10);
}

std::string Quoted(std::string_view text) {
    return Join({"\"", text, "\""});
}

}  // namespace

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

Arch DefaultArch(Isa isa) {
    return isa == Isa::A64 ? Arch::V8 : Arch::V7;
}

std::string FormMnemonic(const BranchForm& f) {
    const std::string_view cond =
        f.condition < 16 ? kConditions[f.condition] : std::string_view("??");
    switch (f.op) {
        case BranchOp::B: {
            std::string name = Join({"B", HasCondition(f) ? cond : ""});
            if (f.isa == Isa::Thumb && f.width != ThumbWidth::Shortest)
                name += f.width == ThumbWidth::Narrow ? ".N" : ".W";
            return name;
        }
        case BranchOp::BL:
            return Join({"BL", HasCondition(f) ? cond : ""});
        case BranchOp::BLX:
            return "BLX";
        case BranchOp::BCond:
            return Join({"B.", cond});
        case BranchOp::CBZ:
            return "CBZ";
        case BranchOp::CBNZ:
            return "CBNZ";
        case BranchOp::TBZ:
            return "TBZ";
        case BranchOp::TBNZ:
            return "TBNZ";
    }
    return "B";
}

std::string FormOperands(const BranchForm& f) {
    if (f.op != BranchOp::CBZ && f.op != BranchOp::CBNZ && f.op != BranchOp::TBZ &&
        f.op != BranchOp::TBNZ)
        return {};
    std::string text;
    if (f.isa == Isa::Thumb) {
        text = Join({"R", std::to_string(f.reg)});
    } else {
        text = Join({f.x ? "X" : "W", f.reg == 31 ? "ZR" : std::to_string(f.reg)});
    }
    if (f.op == BranchOp::TBZ || f.op == BranchOp::TBNZ)
        text.append(" #").append(std::to_string(f.bit));
    return text;
}

ParsedForm ParseBranchForm(Isa isa, std::string_view mnemonic,
                           std::span<const std::string_view> operands) {
    ParsedForm parsed;
    BranchForm& f = parsed.form;
    f.isa = isa;
    std::string upper = UpperCased(mnemonic);
    const auto unknown = [&] {
        parsed.error = Join({"unknown mnemonic ", Quoted(mnemonic), " for ", IsaName(isa)});
        return parsed;
    };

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
        f.op = BranchOp::BLX;
    } else if (isa == Isa::A64) {
        if (name == "B") {
            f.op = BranchOp::B;
        } else if (name == "BL") {
            f.op = BranchOp::BL;
        } else if (name.starts_with("B.") && ConditionOf(name.substr(2)) >= 0 && name.size() == 4) {
            f.op = BranchOp::BCond;
            f.condition = static_cast<std::uint8_t>(ConditionOf(name.substr(2)));
        } else {
            return unknown();
        }
    } else {
        // BL<c> first: BLS, BLE and BLT fall through to B with LS, LE, LT.
        const std::string_view n = name;
        int condition = -1;
        if (n.starts_with("BL") && (condition = ConditionOf(n.substr(2))) >= 0) {
            f.op = BranchOp::BL;
            if (isa == Isa::Thumb && condition != kConditionAlways) return unknown();
            if (n.size() == 2) condition = kConditionAlways;
        } else if (n.starts_with("B") && (condition = ConditionOf(n.substr(1))) >= 0) {
            f.op = BranchOp::B;
        } else {
            return unknown();
        }
        f.condition = static_cast<std::uint8_t>(condition);
    }
    if (f.width != ThumbWidth::Shortest && f.op != BranchOp::B) return unknown();

    const OperandWords words = SplitOperands(operands);
    const std::size_t wanted = f.op == BranchOp::TBZ || f.op == BranchOp::TBNZ   ? 2
                               : f.op == BranchOp::CBZ || f.op == BranchOp::CBNZ ? 1
                                                                                 : 0;
    if (words.size() > wanted) {
        parsed.error =
            Join({"too many operands for ", FormMnemonic(f), ": ", Quoted(words[wanted])});
        return parsed;
    }
    if (words.size() < wanted) {
        parsed.error = Join({FormMnemonic(f), " needs ",
                             wanted == 1 ? (isa == Isa::Thumb ? "a register, e.g. CBZ R3"
                                                              : "a register, e.g. CBZ W3")
                                         : "a register and a bit, e.g. TBZ W5, #3"});
        return parsed;
    }
    if (wanted == 0) return parsed;

    const std::string& reg = words[0];
    const char kind = reg.empty() ? '\0' : reg[0];
    const bool kindFits = isa == Isa::Thumb ? kind == 'R' : kind == 'W' || kind == 'X';
    const std::string_view rest = std::string_view(reg).substr(kindFits ? 1 : 0);
    std::optional<unsigned> number;
    if (isa == Isa::A64 && rest == "ZR") {
        number = 31;
    } else if (!rest.empty() && rest[0] != '#' && rest.find("0X") != 0) {
        number = ParseNumber(rest);
    }
    const unsigned top = isa == Isa::Thumb ? 7 : 30;
    if (!kindFits || !number) {
        parsed.error = Join({"register ", Quoted(words[0]), " is not a register: ", FormMnemonic(f),
                             isa == Isa::Thumb ? " takes R0-R7" : " takes W0-W30 or X0-X30"});
        return parsed;
    }
    if (*number > top && !(isa == Isa::A64 && rest == "ZR")) {
        parsed.error =
            Join({"register ", words[0], " is out of range: ", FormMnemonic(f),
                  isa == Isa::Thumb ? " takes R0-R7" : " takes W0-W30, WZR, X0-X30 or XZR"});
        return parsed;
    }
    f.reg = static_cast<std::uint8_t>(*number);
    f.x = kind == 'X';
    if (wanted == 2) {
        const std::optional<unsigned> bit = ParseNumber(words[1]);
        if (!bit) {
            parsed.error = Join({"bit ", Quoted(words[1]), " is not a number"});
            return parsed;
        }
        if (*bit > (f.x ? 63u : 31u)) {
            parsed.error =
                Join({"bit #", std::to_string(*bit), " is out of range: ", FormMnemonic(f),
                      f.x ? " X takes #0-#63" : " W takes #0-#31"});
            return parsed;
        }
        f.bit = static_cast<std::uint8_t>(*bit);
    }
    return parsed;
}

BranchReach ReachOf(Arch arch, const BranchForm& form) {
    BranchReach r;
    if (!FormError(arch, form).empty()) return r;
    r.available = true;
    const auto set = [&r](std::int64_t min, std::int64_t max, std::uint32_t multiple) {
        r.min = min;
        r.max = max;
        r.multiple = multiple;
        return r;
    };
    constexpr std::int64_t k1 = 1;
    switch (form.isa) {
        case Isa::Arm:
            return form.op == BranchOp::BLX ? set(-(k1 << 25), (k1 << 25) - 2, 2)
                                            : set(-(k1 << 25), (k1 << 25) - 4, 4);
        case Isa::Thumb: {
            const bool gba = !HasThumb2(arch);
            switch (form.op) {
                case BranchOp::B: {
                    const ThumbWidth w =
                        form.width == ThumbWidth::Shortest ? WidestWidth(arch) : form.width;
                    if (w == ThumbWidth::Narrow)
                        return HasCondition(form) ? set(-256, 254, 2) : set(-2048, 2046, 2);
                    return HasCondition(form) ? set(-(k1 << 20), (k1 << 20) - 2, 2)
                                              : set(-(k1 << 24), (k1 << 24) - 2, 2);
                }
                case BranchOp::BL:
                    return gba ? set(-(k1 << 22), (k1 << 22) - 2, 2)
                               : set(-(k1 << 24), (k1 << 24) - 2, 2);
                case BranchOp::BLX:
                    return gba ? set(-(k1 << 22), (k1 << 22) - 4, 4)
                               : set(-(k1 << 24), (k1 << 24) - 4, 4);
                default:
                    return set(0, 126, 2);
            }
        }
        case Isa::A64:
            switch (form.op) {
                case BranchOp::B:
                case BranchOp::BL:
                    return set(-(k1 << 27), (k1 << 27) - 4, 4);
                case BranchOp::TBZ:
                case BranchOp::TBNZ:
                    return set(-(k1 << 15), (k1 << 15) - 4, 4);
                default:
                    return set(-(k1 << 20), (k1 << 20) - 4, 4);
            }
    }
    return r;
}

EncodedBranch EncodeBranch(Arch arch, const BranchForm& form, std::uint64_t origin,
                           std::uint64_t destination) {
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
        if ((value & ~mask) != 0) {
            e.error = Join({role, " ", FormatHex64(value), " does not fit in 32 bits"});
            return e;
        }
    }
    const std::uint64_t originAlign = isa == Isa::Thumb ? 2 : 4;
    if (origin % originAlign != 0) {
        e.error = Join({"origin ", FormatHex64(origin), " is not a multiple of ",
                        std::to_string(originAlign)});
        return e;
    }
    std::uint64_t target = destination;
    if ((IsThumbB(form) || (isa == Isa::Thumb && form.op == BranchOp::BL)) && (target & 1) != 0) {
        target &= ~std::uint64_t{1};  // a Thumb function pointer names the even address
        e.destinationEvened = true;
    }

    // Thumb B without a width: the narrow form when it reaches.
    if (IsThumbB(form) && form.width == ThumbWidth::Shortest) {
        BranchForm narrow = form;
        narrow.width = ThumbWidth::Narrow;
        const BranchReach reach = ReachOf(arch, narrow);
        const std::int64_t d = Distance(isa, origin + 4, target);
        e.form.width = d >= reach.min && d <= reach.max ? ThumbWidth::Narrow : WidestWidth(arch);
    }
    const BranchReach reach = ReachOf(arch, e.form);
    if (target % reach.multiple != 0) {
        e.error = Join({"destination ", FormatHex64(destination), " is not a multiple of ",
                        std::to_string(reach.multiple)});
        return e;
    }
    std::uint64_t pc = (origin + static_cast<std::uint64_t>(PcOffset(isa))) & mask;
    if (isa == Isa::Thumb && form.op == BranchOp::BLX) pc &= ~std::uint64_t{3};
    const std::int64_t offset = Distance(isa, pc, target);
    if (offset < reach.min || offset > reach.max) {
        // The user's form: Thumb B without a width names its widest reach.
        std::string name = FormMnemonic(form);
        if (!HasThumb2(arch) && isa == Isa::Thumb) name.append(" on ").append(ArchName(arch));
        e.error =
            Join({name, " reaches ", Signed(reach.min), "..", Signed(reach.max), " bytes from ",
                  isa == Isa::Thumb && form.op == BranchOp::BLX ? "Align(PC, 4)" : "PC",
                  "; the destination is ", Signed(offset)});
        return e;
    }
    e.immediateText = FormatHex32(static_cast<std::int32_t>(offset >> ImmediateShift(e.form)));
    EncodeFields(e, offset);
    e.bytesText = HexBytes(std::span(e.bytes).first(e.size));
    return e;
}

namespace {

DecodedBranch Decoded(const BranchForm& f, std::uint64_t destination) {
    DecodedBranch d;
    d.form = f;
    d.mnemonic = FormMnemonic(f);
    d.operands = FormOperands(f);
    d.destination = destination;
    return d;
}

DecodedBranch DecodeError(std::string message) {
    DecodedBranch d;
    d.error = std::move(message);
    return d;
}

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

DecodedBranch DecodeArm(std::uint64_t origin, std::span<const std::uint8_t> bytes) {
    const std::uint32_t word = LittleEndian(bytes);
    if (((word >> 25) & 7u) != 5u) {
        const std::string digits = FormatHex64(word);
        return DecodeError(Join({HexBytes(bytes), " (word 0x", std::string(8 - digits.size(), '0'),
                                 digits, ") is not a B, BL or BLX instruction"}));
    }
    BranchForm f;
    const std::uint32_t condition = word >> 28;
    const bool link = ((word >> 24) & 1u) != 0;
    const std::int64_t offset = SignExtend(word, 24) * 4;
    std::uint64_t target = Advance((origin & kLow32) + 8, offset, kLow32);
    if (condition == 15) {
        // BLX to Thumb code: the link bit is the halfword bit of the target.
        f.op = BranchOp::BLX;
        if (link) target = Advance(target, 2, kLow32);
    } else {
        f.op = link ? BranchOp::BL : BranchOp::B;
        f.condition = static_cast<std::uint8_t>(condition);
    }
    return Decoded(f, target & kLow32);
}

DecodedBranch DecodeThumb(Arch arch, std::uint64_t origin, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return DecodeError("a Thumb instruction has 2 or 4 bytes");
    const std::uint32_t first = LittleEndian(bytes.first(2));
    const bool wide = (first >> 11) >= 0x1D;
    if (wide && bytes.size() != 4) {
        return DecodeError(Join(
            {HexBytes(bytes.first(2)), " starts a 32-bit Thumb instruction: give its 4 bytes"}));
    }
    if (!wide && bytes.size() != 2) {
        return DecodeError(
            Join({HexBytes(bytes.first(2)), " is a 16-bit Thumb instruction: give its 2 bytes"}));
    }
    // Worded only when needed: decoding is on brantix-cli's batch path.
    const auto notBranch = [bytes] { return Join({HexBytes(bytes), " is not a Thumb branch"}); };
    const std::uint64_t pc = origin + 4;
    BranchForm f;
    f.isa = Isa::Thumb;
    std::int64_t offset = 0;
    if (!wide) {
        if ((first & 0xF000u) == 0xD000u && ((first >> 8) & 0xFu) < 14) {
            f.condition = static_cast<std::uint8_t>((first >> 8) & 0xFu);
            f.width = ThumbWidth::Narrow;
            offset = SignExtend(first, 8) * 2;
        } else if ((first & 0xF800u) == 0xE000u) {
            f.width = ThumbWidth::Narrow;
            offset = SignExtend(first, 11) * 2;
        } else if ((first & 0xF500u) == 0xB100u) {
            f.op = (first & 0x800u) != 0 ? BranchOp::CBNZ : BranchOp::CBZ;
            f.reg = static_cast<std::uint8_t>(first & 7u);
            offset =
                static_cast<std::int64_t>((((first >> 9) & 1u) << 6) | (((first >> 3) & 31u) << 1));
        } else {
            return DecodeError(notBranch());
        }
    } else {
        const std::uint32_t second = LittleEndian(bytes.subspan(2, 2));
        if ((first & 0xF800u) != 0xF000u || (second & 0x8000u) == 0)
            return DecodeError(notBranch());
        const std::uint32_t s = (first >> 10) & 1u;
        const std::uint32_t j1 = (second >> 13) & 1u;
        const std::uint32_t j2 = (second >> 11) & 1u;
        const std::uint32_t i1 = ~(j1 ^ s) & 1u;
        const std::uint32_t i2 = ~(j2 ^ s) & 1u;
        const std::uint64_t high = (std::uint64_t{s} << 24) | (std::uint64_t{i1} << 23) |
                                   (std::uint64_t{i2} << 22) |
                                   (std::uint64_t{first & 0x3FFu} << 12);
        switch (second & 0xD000u) {
            case 0x8000u: {
                const std::uint32_t cond = (first >> 6) & 0xFu;
                if (cond >= 14) return DecodeError(notBranch());
                f.condition = static_cast<std::uint8_t>(cond);
                f.width = ThumbWidth::Wide;
                offset = SignExtend((std::uint64_t{s} << 20) | (std::uint64_t{j2} << 19) |
                                        (std::uint64_t{j1} << 18) |
                                        (std::uint64_t{first & 0x3Fu} << 12) |
                                        (std::uint64_t{second & 0x7FFu} << 1),
                                    21);
                break;
            }
            case 0x9000u:
                f.width = ThumbWidth::Wide;
                offset = SignExtend(high | (std::uint64_t{second & 0x7FFu} << 1), 25);
                break;
            case 0xD000u:
                f.op = BranchOp::BL;
                offset = SignExtend(high | (std::uint64_t{second & 0x7FFu} << 1), 25);
                break;
            default:
                if ((second & 1u) != 0) return DecodeError(notBranch());
                f.op = BranchOp::BLX;
                offset = SignExtend(high | (std::uint64_t{second & 0x7FEu} << 1), 25);
                break;
        }
        // GBA and DS cores know BL and BLX only as a pair with J1 = J2 = 1.
        if (!HasThumb2(arch) && (f.op == BranchOp::B || j1 == 0 || j2 == 0)) {
            return DecodeError(Join({HexBytes(bytes), " is not a branch on ", ArchName(arch)}));
        }
    }
    if (std::string error = FormError(arch, f); !error.empty()) return DecodeError(error);
    std::uint64_t base = pc;
    if (f.op == BranchOp::BLX) base &= ~std::uint64_t{3};
    return Decoded(f, Advance(base, offset, kLow32));
}

DecodedBranch DecodeA64(std::uint64_t origin, std::span<const std::uint8_t> bytes) {
    const std::uint32_t word = LittleEndian(bytes);
    BranchForm f;
    f.isa = Isa::A64;
    std::int64_t offset = 0;
    if ((word & 0x7C000000u) == 0x14000000u) {
        f.op = (word >> 31) != 0 ? BranchOp::BL : BranchOp::B;
        offset = SignExtend(word, 26) * 4;
    } else if ((word & 0xFF000010u) == 0x54000000u) {
        f.op = BranchOp::BCond;
        f.condition = static_cast<std::uint8_t>(word & 0xFu);
        offset = SignExtend(word >> 5, 19) * 4;
    } else if ((word & 0x7E000000u) == 0x34000000u) {
        f.op = (word & 0x01000000u) != 0 ? BranchOp::CBNZ : BranchOp::CBZ;
        f.x = (word >> 31) != 0;
        f.reg = static_cast<std::uint8_t>(word & 31u);
        offset = SignExtend(word >> 5, 19) * 4;
    } else if ((word & 0x7E000000u) == 0x36000000u) {
        f.op = (word & 0x01000000u) != 0 ? BranchOp::TBNZ : BranchOp::TBZ;
        f.x = (word >> 31) != 0;
        f.bit = static_cast<std::uint8_t>(((word >> 31) << 5) | ((word >> 19) & 31u));
        f.reg = static_cast<std::uint8_t>(word & 31u);
        offset = SignExtend(word >> 5, 14) * 4;
    } else {
        return DecodeError(Join({HexBytes(bytes), " is not an AArch64 branch"}));
    }
    return Decoded(f, Advance(origin, offset, ~std::uint64_t{0}));
}

}  // namespace

DecodedBranch DecodeBranch(Isa isa, Arch arch, std::uint64_t origin,
                           std::span<const std::uint8_t> bytes) {
    if ((origin & ~AddressMask(isa)) != 0)
        return DecodeError(Join({"origin ", FormatHex64(origin), " does not fit in 32 bits"}));
    if (isa != Isa::Thumb && bytes.size() != 4)
        return DecodeError(
            Join({"an ", isa == Isa::Arm ? "A32" : "AArch64", " instruction has 4 bytes"}));
    if (isa == Isa::Thumb && origin % 2 != 0)
        return DecodeError(Join({"origin ", FormatHex64(origin), " is not a multiple of 2"}));
    if (isa == Isa::A64 && origin % 4 != 0)
        return DecodeError(Join({"origin ", FormatHex64(origin), " is not a multiple of 4"}));
    BranchForm probe;
    probe.isa = isa;
    if (std::string error = FormError(arch, probe); !error.empty()) return DecodeError(error);
    switch (isa) {
        case Isa::Arm: {
            // Like the window's rules, the origin is not checked for alignment.
            DecodedBranch d = DecodeArm(origin, bytes);
            if (!d.error.empty()) return d;
            if (std::string error = FormError(arch, d.form); !error.empty())
                return DecodeError(error);
            return d;
        }
        case Isa::Thumb:
            return DecodeThumb(arch, origin, bytes);
        case Isa::A64:
            return DecodeA64(origin, bytes);
    }
    return DecodeError("unknown instruction set");
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const std::optional<unsigned> value = ParseDigits(text.substr(at, 2), 16);
        if (!value) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*value));
    }
    return bytes;
}

MnemonicIndex ArmMnemonicIndex(const BranchForm& form) {
    if (form.op == BranchOp::BLX) return 15;
    const MnemonicIndex condition =
        form.condition > kConditionAlways ? kConditionAlways : form.condition;
    return form.op == BranchOp::BL ? condition + 16 : condition;
}

namespace {

void AddArmAlignment(std::vector<std::string>& findings, std::string_view role, std::int32_t value,
                     bool rounded) {
    if ((value & 3) == 0) return;
    findings.push_back(Join({role, " ", FormatHex32(value), " is not a multiple of 4",
                             rounded ? ": the offset was rounded" : ""}));
}

}  // namespace

std::vector<std::string> CheckArmOrigin(std::int32_t origin) {
    std::vector<std::string> findings;
    AddArmAlignment(findings, "origin", origin, false);
    return findings;
}

std::vector<std::string> CheckArmBranch(std::int32_t origin, std::int32_t destination) {
    std::vector<std::string> findings;
    const bool rounded = ((static_cast<std::uint32_t>(destination) & 3u) + 4u -
                          (static_cast<std::uint32_t>(origin) & 3u)) %
                             4u !=
                         0;
    AddArmAlignment(findings, "origin", origin, rounded);
    AddArmAlignment(findings, "destination", destination, rounded);
    // Compared modulo 2^32 as the processor adds: a branch across the ends
    // of the address space that still lands right is in reach.
    const std::int32_t offset = ComputeBranchOffset(origin, destination);
    const auto target = [origin](std::int64_t words) {
        return Advance(std::uint64_t{static_cast<std::uint32_t>(origin)} + 8, words * 4, kLow32);
    };
    const std::uint64_t meant = target(offset);
    const std::uint64_t encoded = target(SignExtend(static_cast<std::uint32_t>(offset), 24));
    if (meant != encoded) {
        findings.push_back(
            Join({"offset ", FormatHex32(offset),
                  " does not fit in 24 signed bits: the opcode keeps its low 24 "
                  "bits, so the branch lands at ",
                  FormatHex32(static_cast<std::int32_t>(static_cast<std::uint32_t>(encoded)))}));
    }
    return findings;
}

}  // namespace brantix
