/*
 * Carries options and words from the page into the core's types, and answers back as JSON. Text
 * for the page goes through Give into one shared string, which bx_result hands out as well, so the
 * page has to read an answer before the next one replaces it. The functions returning an optional
 * are checks: no value lets the input go on, a value is the finished refusal.
 */
#include "binding_common.h"

#include <emscripten/emscripten.h>

#include <algorithm>

#include "branch_forms.h"
#include "text_util.h"

namespace brantix::web {

namespace {

// What the last call made, read by the page before its next call.
std::string result;

}  // namespace

// Each call invalidates the pointer returned before, as the shared string may take over another
// buffer.
const char* Give(std::string text) {
    result = std::move(text);
    return result.c_str();
}

// NUL ends a part, so a trailing one adds nothing: "a\0b" and "a\0b\0" both give two parts,
// "a\0\0b" three with an empty middle. The parts are views into packed, which must outlive them.
std::vector<std::string_view> Split(std::string_view packed) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < packed.size()) {
        // Without a further NUL, find returns npos, and min turns that into the end of the text.
        const std::size_t end = std::min(packed.find('\0', start), packed.size());
        parts.push_back(packed.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A name that does not parse leaves the default in place; for isa, isaGiven then stays as it was
// too.
BranchOptions BranchOptionsOf(const Options& options) {
    BranchOptions branch;
    if (const std::optional<Isa> isa = ParseIsa(options.Text("isa"))) {
        branch.isa = *isa;
        branch.isaGiven = true;
    }
    if (const std::optional<Arch> arch = ParseArch(options.Text("arch"))) branch.arch = *arch;
    branch.check = options.Flag("check");
    branch.strict = options.Flag("strict");
    branch.lenient = options.Flag("lenient");
    return branch;
}

namespace {

void AppendJsonString(std::string& json, std::string_view text) {
    json += '"';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; unsigned, they pass through unchanged.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (b < 0x20) {
            constexpr char kDigits[] = "0123456789abcdef";
            json += "\\u00";
            json += kDigits[b >> 4];
            json += kDigits[b & 15];
        } else {
            json += c;
        }
    }
    json += '"';
}

}  // namespace

const char* Answer::Json() const {
    std::string json = "{\"status\":" + std::to_string(status) + ",\"output\":";
    AppendJsonString(json, output);
    json += ",\"messages\":[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& [line, message] = messages[i];
        if (i > 0) json += ',';
        json += "{\"severity\":";
        json += message.severity == Severity::Error ? "\"error\"" : "\"warning\"";
        json += ",\"line\":" + std::to_string(line) + ",\"text\":";
        AppendJsonString(json, message.text);
        json += '}';
    }
    json += "]}";
    return Give(std::move(json));
}

Answer FromLine(const LineResult& line) {
    Answer answer;
    answer.status = line.status;
    answer.output = line.output;
    answer.Add(0, line.messages);
    return answer;
}

// Stops at the first word with a problem; later words are not examined.
std::optional<Answer> UnreadableArgument(std::span<const std::string_view> words) {
    for (const std::string_view word : words) {
        if (std::optional<std::string> problem = FindUnreadableByte(
                word, Join({"argument ", Quoted(word), " "}), TextSource::Argument)) {
            Answer answer;
            answer.Fails(kLineUnreadable, 0, std::move(*problem));
            return answer;
        }
    }
    return std::nullopt;
}

std::optional<LineResult> OptionInLine(std::span<const std::string_view> words,
                                       std::string_view controls) {
    if (words.empty()) return std::nullopt;
    const std::string_view first = words[0];
    // No origin starts so: a hex digit or 0x would.
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The size test guards first[1]. "-o" and "--isa" are refused, while "-" and "-5" go on.
    if (first.size() < 2 || first[0] != '-' || !(first[1] == '-' || letter(first[1])))
        return std::nullopt;
    return UsageError(
        Join({Quoted(first), " is an option, and lines take none: ", controls, " above"}));
}

// Only the set is filled in on the probe, so FormError judges it against the architecture before
// any real branch is read.
std::optional<Answer> BranchesRefused(const Options& options) {
    const BranchOptions branch = BranchOptionsOf(options);
    BranchForm probe;
    probe.isa = branch.isa;
    if (std::string lacking = FormError(ArchOf(branch), probe); !lacking.empty()) {
        Answer answer;
        answer.Fails(kLineUnreadable, 0, std::move(lacking));
        return answer;
    }
    return std::nullopt;
}

}  // namespace brantix::web

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* bx_result() {
    return brantix::web::result.data();
}

}  // extern "C"
