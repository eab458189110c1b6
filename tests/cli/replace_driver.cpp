// A stand-in patcher for the fault tests: maps TARGET, changes a byte in
// every 4 KiB, and writes the result through the file unit in place (or to
// -o OUTPUT), as brantix-cli patch does.
// Usage: replace_driver [--backup SUFFIX] [-o OUTPUT] TARGET
//        replace_driver --tmpfile-probe DIR   (exit 0: DIR's file system
//        makes unnamed files, O_TMPFILE)
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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
    if (argc == 3 && std::string_view(argv[1]) == "--tmpfile-probe") {
#if defined(O_TMPFILE)
        const int fd = ::open(argv[2], O_TMPFILE | O_WRONLY, 0600);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
#endif
        return 1;
    }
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

    MappedFile source;
    if (Status read = MappedFile::Open(target, source); !read.ok()) return Error(read.message());
    const std::span<const std::uint8_t> bytes = source.bytes();
    std::vector<std::uint8_t> flipped;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) flipped.push_back(bytes[at] ^ 0xFF);
    std::vector<Edit> edits;
    for (std::size_t i = 0; i < flipped.size(); ++i) edits.push_back({i * 4096, {&flipped[i], 1}});
    const Status written = output.empty() ? ReplaceFile(target, source, edits, options)
                                          : WriteNewFile(output, source, edits);
    if (!written.ok()) return Error(written.message());
    return 0;
}
