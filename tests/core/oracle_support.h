// Small helpers shared by the tests that run an outside assembler or
// disassembler as a program.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "hex.h"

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

// An encode's bytes as the tools print them: upper-case hex, memory order.
inline std::string BytesOf(const EncodedBranch& e) {
    return HexBytesText(std::span(e.bytes).first(e.size));
}

// "x9 #40" as ParseBranchForm takes it: words between blanks, none empty.
inline std::vector<std::string_view> Words(std::string_view rest) {
    std::vector<std::string_view> words;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (space != 0) words.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return words;
}

// A test name from the row's words: the non-empty ones joined by "_", every
// character GoogleTest does not take in a name made "_".
inline std::string TestName(std::initializer_list<std::string_view> parts) {
    std::string name;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!name.empty()) name += '_';
        name += part;
    }
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace brantix::oracle
