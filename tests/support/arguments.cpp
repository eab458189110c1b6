/*
 * Turns command-line pairs into typed values and computes a median. ParseFlags looks each name up
 * in the caller's table and lets Assign write through the target pointer, with numbers going
 * through ParseNumber. Parsing stops at the first error, and targets set by earlier pairs keep
 * their new values.
 */
#include "arguments.h"

#include <algorithm>
#include <charconv>

namespace brantix::driver {

bool ParseNumber(std::string_view text, long low, long high, long* value) {
    long parsed = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    // from_chars reports overflow and empty text as errors and stops at the first foreign
    // character: "12x" leaves stop at the x, short of end. The target is written only after every
    // check.
    if (error != std::errc() || stop != end || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

namespace {

struct Assign {
    std::string_view name;
    std::string_view text;
    const Flag& flag;
    std::string* error;

    bool operator()(std::string* target) const {
        *target = std::string(text);
        return true;
    }
    bool operator()(long* target) const {
        if (ParseNumber(text, flag.low, flag.high, target)) return true;
        *error = "invalid " + std::string(name) + " value \"" + std::string(text) +
                 "\": a whole number from " + std::to_string(flag.low) + " to " +
                 std::to_string(flag.high) + " is expected";
        return false;
    }
};

}  // namespace

bool ParseFlags(int argc, const char* const* argv, std::span<const Flag> flags,
                std::string* error) {
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        const auto flag =
            std::find_if(flags.begin(), flags.end(), [&](const Flag& f) { return f.name == name; });
        if (flag == flags.end()) {
            *error = "unknown option \"" + std::string(name) + "\"";
            return false;
        }
        if (i + 1 >= argc) {
            *error = "option " + std::string(name) + " needs a value";
            return false;
        }
        if (!std::visit(Assign{name, argv[i + 1], *flag, error}, flag->target)) return false;
        // Set only once the value is accepted, so a refused number leaves it untouched.
        if (flag->given != nullptr) *flag->given = true;
    }
    return true;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5.
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace brantix::driver
