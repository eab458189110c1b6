// The batch: commands from standard input, one a line, an answer line for
// each, written before more input is waited for.
#pragma once

#include <cstddef>
#include <iosfwd>

namespace brantix::cli {

struct Invocation;

// Longest batch line read, without its line end; a longer one is an error.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Every line as a command under the invocation's options; exit 1 if any
// line failed or the output could not be written.
int RunBatch(std::istream& in, std::ostream& out, std::ostream& err, const Invocation& invocation);

}  // namespace brantix::cli
