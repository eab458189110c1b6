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
