// The one word splitter: words of a text between separator bytes, empty
// words dropped, as views into the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace brantix {

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Calls take(word) for each word; `separator(c)` says what splits. A plain
// loop: find_first_of costs a memchr for every byte.
template <class Separator, class Take>
void ForEachWord(std::string_view text, Separator separator, Take take) {
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool split = separator(text[i]);
        if (split && start != std::string_view::npos) {
            take(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!split && start == std::string_view::npos) {
            start = i;
        }
    }
    if (start != std::string_view::npos) take(text.substr(start));
}

// Words between blanks and tabs, appended.
inline void AppendWords(std::string_view text, std::vector<std::string_view>& words) {
    ForEachWord(text, IsBlank, [&words](std::string_view word) { words.push_back(word); });
}

inline std::vector<std::string_view> SplitWords(std::string_view text) {
    std::vector<std::string_view> words;
    AppendWords(text, words);
    return words;
}

}  // namespace brantix
