// A front end (cli/): reads options and lines, calls the engine (core/,
// image/, patch/) and the file unit, prints. It holds no rule of branches,
// images or patching, and includes no other front end.
//
// brantix-cli: the window's branch encoding from a command line. Everything
// here is platform-free; main only hands over argv and the standard streams.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "batch.h"
#include "exit_status.h"
#include "messages.h"

namespace brantix::cli {

// The whole program: arguments without the program name; returns the exit
// status.
int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace brantix::cli
