// Small helpers shared by the tests that run an outside assembler or
// disassembler as a program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace brantix::oracle {

inline bool Have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Lower-case, no 0x: as the tools print and take addresses.
inline std::string Hex(std::uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

inline std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// "x9 #40" as ParseBranchForm takes it.
inline std::vector<std::string_view> Words(std::string_view rest) {
    std::vector<std::string_view> words;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        words.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return words;
}

}  // namespace brantix::oracle
