// brantix-cli: hands the arguments and the standard streams to RunCli.
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

#include "brantix_cli.h"

int main(int argc, char** argv) {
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
