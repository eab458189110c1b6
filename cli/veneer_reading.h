// Reading what veneers are told on the command line: --veneer-register
// for the instruction set, a --cave range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "messages.h"
#include "veneers.h"

namespace brantix::cli {

// --veneer-register as the instruction set takes it (r12; x16, x17); None
// when not given; a usage error in result when it does not fit.
std::optional<patch::VeneerRegister> ReadVeneerRegisterFor(Isa isa, std::string_view typed,
                                                           CommandResult& result);

// "START-END" or "START+SIZE" in the image's addresses: [begin, end).
std::optional<std::pair<std::uint64_t, std::uint64_t>> ReadCaveRange(std::string_view typed,
                                                                     Isa isa,
                                                                     std::string& problem);

}  // namespace brantix::cli
