// Splitting a command into its words.
#pragma once

#include <string_view>
#include <vector>

namespace brantix::cli {

// Blanks and tabs separate words; the caller has ruled out other bytes.
void AppendWords(std::string_view text, std::vector<std::string_view>& words);

bool HasBlank(std::string_view text);

}  // namespace brantix::cli
