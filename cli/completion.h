// brantix-cli's bash completion, made from its command and option tables so
// that the two cannot drift: brantix-cli.bash is this text, checked in.
#pragma once

#include <string>

namespace brantix::cli {

std::string BashCompletionScript();

}  // namespace brantix::cli
