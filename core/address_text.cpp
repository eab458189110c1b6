#include "address_text.h"

#include <charconv>

namespace brantix {

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

StrictAddress ParseStrictAddress(std::string_view text, std::size_t maxDigits) {
    StrictAddress result;
    if (text.empty()) {
        result.problem = AddressProblem::Empty;
        return result;
    }
    std::size_t start = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    if (start == text.size()) {
        result.problem = AddressProblem::NoDigits;
        return result;
    }
    for (std::size_t i = start; i < text.size(); ++i) {
        if (!IsHexDigit(text[i])) {
            result.problem = AddressProblem::NotHexDigit;
            result.at = i;
            return result;
        }
    }
    const std::size_t firstSignificant = text.find_first_not_of('0', start);
    result.digits = firstSignificant == std::string_view::npos ? 0 : text.size() - firstSignificant;
    if (result.digits > maxDigits || result.digits > 16) {
        result.problem = AddressProblem::TooManyDigits;
        return result;
    }
    if (result.digits == 0) return result;
    // Every character is a hex digit and there are at most 16 of them, so
    // this reads to the end; checked all the same.
    const char* first = text.data() + firstSignificant;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, result.value, 16);
    if (error != std::errc() || end != last) {
        result.problem = AddressProblem::TooManyDigits;
        result.value = 0;
    }
    return result;
}

}  // namespace brantix
