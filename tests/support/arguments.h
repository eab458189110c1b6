// Pure helpers of the driver programs: one flag table for their command
// lines, and the median their figures are reported by. No Windows headers,
// so they are tested natively.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brantix::driver {

// The whole text as a decimal number within [low, high]; nothing else
// (no sign where low >= 0, no spaces, no trailing characters) is one.
bool ParseNumber(std::string_view text, long low, long high, long* value);

// One "--name VALUE" flag: a text, or a number checked against its range.
struct Flag {
    std::string_view name;
    std::variant<std::string*, long*> target;
    long low = 0;
    long high = 0;
    bool* given = nullptr;  // set when the flag is on the command line
};

// Reads argv[1..] as name-value pairs of the table; false with a message
// for an unknown flag, a flag without its value or a bad number.
bool ParseFlags(int argc, const char* const* argv, std::span<const Flag> flags, std::string* error);

// The middle value (the mean of the two middle ones for an even count);
// 0 for none.
double Median(std::vector<double> values);

}  // namespace brantix::driver
