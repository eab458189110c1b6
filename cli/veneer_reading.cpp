/*
 * Checks the typed veneer register against the instruction set and turns a typed cave range into a
 * half-open pair of addresses. Both readers answer with nullopt on failure and leave the message
 * with the caller, one as a CommandResult, the other as a string. Both halves of a range go
 * through ReadAddress.
 */
#include "veneer_reading.h"

#include "address_reading.h"
#include "text_util.h"

namespace brantix::cli {

std::optional<patch::VeneerRegister> ReadVeneerRegisterFor(Isa isa, std::string_view typed,
                                                           CommandResult& result) {
    if (typed.empty()) return patch::VeneerRegister::None;
    const std::optional<patch::VeneerRegister> reg = patch::ParseVeneerRegister(typed);
    const bool a64 = isa == Isa::A64;
    // Equality means a misfit: R12 under AArch64, or another register under ARM or Thumb.
    if (!reg || (*reg == patch::VeneerRegister::R12) == a64) {
        result = UsageError(Join({"--veneer-register ", Quoted(typed), " is not a register of ",
                                  IsaName(isa), "'s veneers; valid: ", a64 ? "x16 x17" : "r12"}));
        return std::nullopt;
    }
    return reg;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ReadCaveRange(std::string_view typed,
                                                                     Isa isa,
                                                                     std::string& problem) {
    const std::size_t split = typed.find_first_of("-+");
    if (split == std::string_view::npos) {
        problem = Join({"--cave ", Quoted(typed), " is not START-END, START+SIZE or auto"});
        return std::nullopt;
    }
    BranchOptions reading;
    reading.isa = isa;
    // Keeps ReadAddress from suggesting --lenient in its error text.
    reading.exact = true;
    CommandResult result;
    const std::optional<std::uint64_t> start =
        ReadAddress("--cave start", typed.substr(0, split), {}, reading, result);
    std::optional<std::uint64_t> second;
    if (start) second = ReadAddress(typed[split] == '-' ? "--cave end" : "--cave size",
                                    typed.substr(split + 1), {}, reading, result);
    if (!start || !second) {
        // ReadAddress has left its message in the local result; only that text goes to the caller.
        problem = result.messages.back().text;
        return std::nullopt;
    }
    std::uint64_t end = *second;
    if (typed[split] == '+') {
        // Testing against the remaining room avoids adding first: from 32-bit FFFFFF00, 100 hex
        // bytes fit and 101 do not.
        if (*second > AddressMask(isa) - *start + 1) {
            problem = Join({"--cave ", Quoted(typed), " runs past the end of the addresses"});
            return std::nullopt;
        }
        end = *start + *second;
    }
    // The end is exclusive, so equal bounds hold no byte.
    if (end <= *start) {
        problem = Join({"--cave ", Quoted(typed), " is empty: its end is not past its start"});
        return std::nullopt;
    }
    return std::pair{*start, end};
}

}  // namespace brantix::cli
