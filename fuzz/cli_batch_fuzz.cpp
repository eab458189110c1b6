// brantix-cli over whole batches and argument lists: the first byte picks
// the options, the second the instruction set and core, the rest is
// standard input (or, with the top bit, the arguments, one a line). Answers stay in step with the
// input lines, messages keep their form, and only 0, 1 and 2 are exit statuses.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "brantix_cli.h"
#include "fuzz_check.h"

namespace {

using brantix::fuzz::Expect;
using brantix::fuzz::Quoted;

constexpr const char* kFormats[] = {"memory", "word", "bytes", "c", "asm"};

std::vector<std::string> OptionsFrom(std::uint8_t bits) {
    std::vector<std::string> args;
    if ((bits & 1u) != 0) args.emplace_back("--check");
    if ((bits & 2u) != 0) args.emplace_back("--strict");
    if ((bits & 4u) != 0) args.emplace_back("--lenient");
    if ((bits & 8u) != 0) args.emplace_back("--opcode-only");
    const unsigned format = (bits >> 4) & 7u;
    if (format < 5) args.emplace_back(std::string("--format=") + kFormats[format]);
    return args;
}

constexpr const char* kIsas[] = {"arm", "thumb", "a64"};
constexpr const char* kArchs[] = {"armv4t", "armv5", "armv7", "armv8"};

// The instruction set in bits 0-1 and the core in bits 2-4, each left out
// when out of range. Returns whether the pair is one no core runs.
bool AddIsaFrom(std::uint8_t bits, std::vector<std::string>& args) {
    const unsigned isa = bits & 3u;
    const unsigned arch = (bits >> 2) & 7u;
    if (isa < 3) args.emplace_back(std::string("--isa=") + kIsas[isa]);
    if (arch < 4) args.emplace_back(std::string("--arch=") + kArchs[arch]);
    return isa == 2 && arch < 3;
}

// Lines of a batch input: a byte order mark at the start is no line, a
// last line without its newline is one.
std::size_t InputLines(std::string_view input) {
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
    std::size_t lines = 0;
    for (char c : input) lines += c == '\n' ? 1 : 0;
    if (!input.empty() && input.back() != '\n') ++lines;
    return lines;
}

std::size_t OutputLines(const std::string& out) {
    std::size_t lines = 0;
    for (char c : out) lines += c == '\n' ? 1 : 0;
    return lines;
}

void CheckMessages(const std::string& err, bool batch, const std::string& shown) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        const bool error = line.starts_with("brantix-cli: error: ");
        const bool warning = line.starts_with("brantix-cli: warning: ");
        Expect(error || warning, [&] { return shown + " wrote the message " + Quoted(line); });
        const std::string_view rest = std::string_view(line).substr(error ? 20 : 22);
        Expect(!batch || rest.starts_with("line ") || rest == "cannot write the output",
               [&] { return shown + " wrote a batch message without its line: " + Quoted(line); });
        for (char c : line) {
            const unsigned char byte = static_cast<unsigned char>(c);
            Expect(byte >= 0x20 && byte < 0x7F,
                   [&] { return shown + " wrote an unescaped byte in " + Quoted(line); });
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t bits = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::vector<std::string> args = OptionsFrom(bits);
    const bool noCore = AddIsaFrom(data[1], args);
    const bool batch = (bits & 0x80u) == 0;
    std::string input;
    if (batch) {
        args.emplace_back("-");
        input = rest;
    } else {
        std::istringstream words(rest);
        for (std::string word; std::getline(words, word) && args.size() < 12;) args.push_back(word);
    }

    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = brantix::cli::RunCli(args, in, out, err);

    std::string shown = "brantix-cli";
    for (const std::string& arg : args) shown += " " + Quoted(arg);
    if (batch) shown += " with input " + Quoted(input);
    Expect(status == 0 || status == 1 || status == 2,
           [&] { return shown + " exited " + std::to_string(status); });
    const std::string output = out.str();
    Expect(output.empty() || output.back() == '\n',
           [&] { return shown + " left its last line open: " + Quoted(output); });
    // An argument "-" among others is a usage error, and a lone one reads
    // the empty input: both write nothing.
    if (noCore) {
        // --help and --version win over everything else.
        const bool asked = status == 0 && (output.starts_with("Usage: brantix-cli") ||
                                           output.starts_with("brantix-cli "));
        Expect((status == 2 && output.empty()) || asked,
               [&] { return shown + " ran an instruction set on a core without it"; });
    } else if (batch) {
        Expect(status != 2, [&] { return shown + " exited 2"; });
        Expect(OutputLines(output) == InputLines(input), [&] {
            return shown + " answered " + std::to_string(OutputLines(output)) + " lines for " +
                   std::to_string(InputLines(input)) + ": " + Quoted(output);
        });
    }
    CheckMessages(err.str(), batch && !noCore, shown);
    return 0;
}
