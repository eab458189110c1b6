// Running an oracle program and reading the numbers it prints; host-only.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "branch_forms.h"

namespace brantix::oracle {

// Standard output of a shell command; empty when it cannot start.
inline std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// "0x1004" or "12", as the tools print them; nothing else.
inline std::optional<std::uint64_t> Number(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return {};
    return value;
}

inline bool IsConditionName(std::string_view c) {
    static constexpr std::string_view kNames[] = {"eq", "ne", "hs", "lo", "cs", "cc",
                                                  "mi", "pl", "vs", "vc", "hi", "ls",
                                                  "ge", "lt", "gt", "le", "al", "nv"};
    return std::find(std::begin(kNames), std::end(kNames), c) != std::end(kNames);
}

// A PC-relative branch of the ISA as cstool and objdump spell it, lower-case:
// "bleq", "bne.w", "cbz", "b.ne", "tbnz". Calls: BL and BLX.
inline bool IsBranchMnemonic(Isa isa, std::string_view m, bool callsOnly) {
    if (m == "bl" || m == "blx") return true;
    if (isa == Isa::Arm && m.starts_with("bl") && IsConditionName(m.substr(2))) return true;
    if (callsOnly) return false;
    if (isa == Isa::A64) {
        return m == "b" || m == "cbz" || m == "cbnz" || m == "tbz" || m == "tbnz" ||
               (m.starts_with("b.") && IsConditionName(m.substr(2)));
    }
    if (m.ends_with(".w") || m.ends_with(".n")) m.remove_suffix(2);
    if (m == "b" || m == "cbz" || m == "cbnz") return true;
    return m.starts_with("b") && IsConditionName(m.substr(1));
}

}  // namespace brantix::oracle
