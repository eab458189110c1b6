/*
 * Splits text at blanks and tabs into views of the caller's buffer, which must outlive them.
 */
#include "words.h"

#include <algorithm>

namespace brantix::cli {

// A plain loop: find_first_of costs a memchr for every byte.
void AppendWords(std::string_view text, std::vector<std::string_view>& words) {
    // npos means no word is open. In "b  12" the second blank therefore adds nothing, and "12",
    // ended by the text itself, is pushed after the loop.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool blank = text[i] == ' ' || text[i] == '\t';
        if (blank && start != std::string_view::npos) {
            words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = i;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
}

bool HasBlank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace brantix::cli
