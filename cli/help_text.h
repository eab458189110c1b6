// What --help prints.
#pragma once

#include <string_view>

namespace brantix::cli {

std::string_view HelpText();

}  // namespace brantix::cli
