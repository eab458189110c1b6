// A stand-in patcher for the fault tests: reads TARGET whole, changes a byte
// in every 4 KiB, and writes the result through the file unit in place (or
// to -o OUTPUT), as brantix-cli patch will.
// Usage: replace_driver [--backup SUFFIX] [-o OUTPUT] TARGET
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"

namespace {

int Usage() {
    std::fputs("usage: replace_driver [--backup SUFFIX] [-o OUTPUT] TARGET\n", stderr);
    return 2;
}

int Error(const std::string& message) {
    std::fprintf(stderr, "replace_driver: error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brantix::file_io;
    ReplaceOptions options;
    std::string output;
    std::string target;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--backup" && i + 1 < argc) {
            options.backup_suffix = argv[++i];
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (target.empty() && !arg.starts_with("-")) {
            target = arg;
        } else {
            return Usage();
        }
    }
    if (target.empty()) return Usage();

    std::vector<std::uint8_t> content;
    if (Status read = ReadWholeFile(target, content); !read.ok()) return Error(read.message());
    for (std::size_t at = 0; at < content.size(); at += 4096) content[at] ^= 0xFF;
    const Status written =
        output.empty() ? ReplaceFile(target, content, options) : WriteNewFile(output, content);
    if (!written.ok()) return Error(written.message());
    return 0;
}
