// brantix-cli: hands the arguments and the standard streams to RunCli.
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "brantix_cli.h"

namespace {

// A descriptor 0, 1 or 2 the caller closed would be taken by the next file
// opened: the image would be read as standard input, or a report written
// into it. Each closed one is opened on the null device first, for reading
// only: input finds nothing, and output still fails as it would have on the
// closed stream. False when that cannot be done.
bool OpenClosedStandardStreams() {
#ifdef _WIN32
    // Files here are handles, never descriptors 0 to 2; a stream with no
    // handle behind it reads and writes the null device all the same.
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    FILE* streams[] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; ++i) {
        const HANDLE handle = GetStdHandle(kinds[i]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            _get_osfhandle(_fileno(streams[i])) != -1)
            continue;
        if (freopen("NUL", "rb", streams[i]) == nullptr) return false;
    }
    return true;
#else
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below are open.
        int opened;
        do {
            opened = open("/dev/null", O_RDONLY);
        } while (opened < 0 && errno == EINTR);
        if (opened != fd) return false;
    }
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenClosedStandardStreams()) return 2;
#ifdef _WIN32
    // Text mode would end the input at a Ctrl-Z byte and write CR LF; CR LF
    // input is read as a line end all the same. Messages end in LF as the
    // output does.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return brantix::cli::RunCli(args, std::cin, std::cout, std::cerr);
}
