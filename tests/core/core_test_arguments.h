// What core_tests' command line hands to its tests.
#pragma once

#include <string>

namespace brantix::test {

// The Markdown file with the reach table; empty when not given.
std::string& ReachTablePath();

}  // namespace brantix::test
