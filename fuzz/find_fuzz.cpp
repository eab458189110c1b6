// brantix-cli find over a small image and destinations from the input:
// the first byte picks the options, the second the image's length, then
// the image's bytes, then the destinations, one a line (on standard input,
// or with bit 7 of the first byte as arguments). Only 0, 1 and 2 are exit
// statuses, an error prints nothing, and every hit lies in the image, in
// address order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brantix_cli.h"
#include "fuzz_check.h"
#include "image.h"

namespace {

using brantix::fuzz::Expect;
using brantix::fuzz::Quoted;

constexpr const char* kIsas[] = {"arm", "thumb", "a64"};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t bits = data[0];
    const std::size_t imageSize = std::min<std::size_t>(data[1], size - 2);
    const std::string image(reinterpret_cast<const char*>(data) + 2, imageSize);
    const std::string rest(reinterpret_cast<const char*>(data) + 2 + imageSize,
                           size - 2 - imageSize);
    static const std::string path = "/tmp/brantix-find-fuzz-" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;

    std::vector<std::string> args = {"find"};
    const unsigned isa = bits & 3u;
    if (isa < 3) args.emplace_back(std::string("--isa=") + kIsas[isa]);
    const bool count = (bits & 4u) != 0;
    if (count) args.emplace_back("--count");
    if ((bits & 8u) != 0) args.emplace_back("--calls");
    const std::uint64_t base = (bits & 16u) != 0 ? 0x8000000 : 0;
    if (base != 0) args.emplace_back("--base=8000000");
    if ((bits & 32u) != 0) args.emplace_back("--arch=armv5");
    args.push_back(path);
    std::string input;
    // A word from the input may itself be an option (--count, --base=...),
    // and then the checks that depend on the options cannot be made.
    bool optionWords = false;
    if ((bits & 0x80u) != 0) {
        std::istringstream words(rest);
        for (std::string word; std::getline(words, word) && args.size() < 16;) {
            optionWords = optionWords || word.starts_with("-");
            args.push_back(word);
        }
    } else {
        args.emplace_back("-");
        input = rest;
    }

    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = brantix::cli::RunCli(args, in, out, err);

    std::string shown = "brantix-cli";
    for (const std::string& arg : args) shown += " " + Quoted(arg);
    shown += " on " + Quoted(image) + " with input " + Quoted(input);
    const std::string output = out.str();
    Expect(status == 0 || status == 1 || status == 2,
           [&] { return shown + " exited " + std::to_string(status); });
    Expect(status != 2 || output.empty(),
           [&] { return shown + " failed after printing " + Quoted(output); });
    Expect(status != 0 || !output.empty(), [&] { return shown + " found nothing, exit 0"; });
    Expect(status != 1 || count || optionWords || output.empty(),
           [&] { return shown + " printed hits, exit 1: " + Quoted(output); });
    Expect(output.empty() || output.back() == '\n',
           [&] { return shown + " left its last line open"; });
    Expect(status == 2 || err.str().empty(),
           [&] { return shown + " wrote " + Quoted(err.str()) + " and did not fail"; });
    for (const std::string& line : Lines(err.str())) {
        Expect(line.starts_with("brantix-cli: error: "),
               [&] { return shown + " wrote the message " + Quoted(line); });
    }
    if (status == 2 || count || optionWords) return 0;
    // A raw image's hits lie in it, in address order; the other kinds have
    // addresses of their own.
    const auto read = brantix::image::ReadImage({data + 2, imageSize}, std::nullopt);
    if (read.problem.kind != brantix::image::ImageErrorKind::None ||
        !read.image || read.image->kind != brantix::image::ImageKind::Raw)
        return 0;
    std::uint64_t last = 0;
    for (const std::string& line : Lines(output)) {
        const std::uint64_t origin = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
        Expect(origin >= base && origin < base + image.size() && origin >= last,
               [&] { return shown + " printed " + Quoted(line); });
        last = origin;
    }
    return 0;
}
