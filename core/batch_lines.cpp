#include "batch_lines.h"

#include <array>
#include <cstdint>

#include "text_util.h"
#include "words.h"

namespace brantix {

namespace {

// Where a comment starts: #, ; or //, or the end of the line. With
// `numbers` (AArch64's tbnz w5 #3), a # right before a digit after the
// first word is an operand's number, not a comment.
std::size_t CommentStart(std::string_view line, bool numbers) {
    bool words = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        const bool number = numbers && words && next >= '0' && next <= '9';
        if ((c == '#' && !number) || c == ';' || (c == '/' && next == '/')) return i;
        words = words || (c != ' ' && c != '\t');
    }
    return line.size();
}

// What a byte may be in a command: a bit each, looked up in one table.
enum ByteKind : std::uint8_t { kBlank = 1, kMark = 2, kUnreadable = 4 };

constexpr std::array<std::uint8_t, 256> kByteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (std::size_t b = 0; b < kinds.size(); ++b) {
        if (!IsCommandByte(static_cast<char>(b))) kinds[b] = kUnreadable;
    }
    kinds[' '] = kinds['\t'] = kBlank;
    kinds['#'] = kinds[';'] = kinds['/'] = kMark;  // may start a comment
    return kinds;
}();

}  // namespace

// One pass splits the words and notes any byte that may not stand in a
// command or may start a comment; only then are those looked at closely.
std::optional<LineResult> SplitLine(std::string_view line, Isa isa,
                                    std::vector<std::string_view>& words) {
    words.clear();
    unsigned seen = 0;
    const std::size_t size = line.size();
    std::size_t i = 0;
    while (i < size) {
        while (i < size && kByteKinds[static_cast<unsigned char>(line[i])] == kBlank) ++i;
        if (i == size) break;
        const std::size_t start = i;
        for (; i < size; ++i) {
            const std::uint8_t kind = kByteKinds[static_cast<unsigned char>(line[i])];
            if (kind == kBlank) break;
            seen |= kind;
        }
        words.push_back(line.substr(start, i - start));
    }
    if ((seen & kUnreadable) != 0)
        return Failure(*FindUnreadableByte(line, "the line ", TextSource::Line));
    if ((seen & kMark) != 0) {
        const std::size_t comment = CommentStart(line, isa == Isa::A64);
        if (comment < line.size()) {
            words.clear();
            AppendWords(line.substr(0, comment), words);
        }
    }
    return std::nullopt;
}

LineResult LineTooLong() {
    return Failure(Join({"the line is longer than ", std::to_string(kMaxLineBytes), " bytes"}));
}

void ForEachLine(std::string_view text, const std::function<void(const TextLine&)>& take) {
    std::size_t at = 0;
    for (long number = 1; at < text.size(); ++number) {
        const std::size_t start = at;
        const std::size_t newline = text.find('\n', at);
        const bool ended = newline != std::string_view::npos;
        std::string_view line = text.substr(at, (ended ? newline : text.size()) - at);
        at = ended ? newline + 1 : text.size();
        // CR LF ends a line as LF does; a CR before the end of input is a byte.
        if (ended && line.ends_with('\r')) line.remove_suffix(1);
        TextLine taken{number, start, line, ended, line.size() > kMaxLineBytes};
        if (taken.tooLong) taken.text = {};
        take(taken);
    }
}

}  // namespace brantix
