// What the page's two modules share: the page's options and words as they
// cross from JavaScript, and each answer as one JSON text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_options.h"
#include "line_result.h"

namespace brantix::web {

// Keeps the text until the next call, for the page to read.
const char* Give(std::string text);

// NUL-separated texts.
std::vector<std::string_view> Split(std::string_view packed);

// The page's options: key, value, key, value.
class Options {
   public:
    explicit Options(std::string_view packed) : parts_(Split(packed)) {}
    std::optional<std::string_view> Get(std::string_view key) const {
        for (std::size_t i = 0; i + 1 < parts_.size(); i += 2) {
            if (parts_[i] == key) return parts_[i + 1];
        }
        return std::nullopt;
    }
    std::string_view Text(std::string_view key) const { return Get(key).value_or(""); }
    bool Flag(std::string_view key) const {
        const std::optional<std::string_view> value = Get(key);
        return value && !value->empty() && *value != "0" && *value != "false";
    }

   private:
    std::vector<std::string_view> parts_;
};

// isa and arch as the page names them; no isa: not given.
BranchOptions BranchOptionsOf(const Options& options);

// Messages with the line they are about (0: none), as brantix-cli reports them.
struct Answer {
    int status = kLineOk;
    std::string output;
    std::vector<std::pair<long, Message>> messages;

    void Add(long line, const std::vector<Message>& more) {
        for (const Message& message : more) messages.emplace_back(line, message);
    }
    void Error(long line, std::string text) {
        messages.emplace_back(line, Message{Severity::Error, std::move(text)});
    }
    void Warning(std::string text) {
        messages.emplace_back(0, Message{Severity::Warning, std::move(text)});
    }
    int Fails(int with, long line, std::string text) {
        Error(line, std::move(text));
        status = with;
        return with;
    }
    // {"status":N,"output":"...","messages":[{"severity":..,"line":N,"text":".."}]},
    // kept until the next call.
    const char* Json() const;
};

Answer FromLine(const LineResult& line);

// Words typed into one field each are arguments: a blank or a byte that
// may not stand in a command is refused as brantix-cli refuses it.
std::optional<Answer> UnreadableArgument(std::span<const std::string_view> words);

// A line that starts with an option ("--isa", "-o"): brantix-cli takes
// options on its command line only, and the page from its controls, which
// `controls` names.
std::optional<LineResult> OptionInLine(std::span<const std::string_view> words,
                                       std::string_view controls);

// What brantix-cli refuses before any command runs: a set the core does
// not run.
std::optional<Answer> BranchesRefused(const Options& options);

}  // namespace brantix::web
