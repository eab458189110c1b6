// The page's way into the engine: C functions over byte strings, called
// from JavaScript, that call the engine rooms and nothing else. This file
// is the page's own module (the calculator and the line commands: the core
// alone, small enough to load at once); image_binding.cpp adds find and
// patch for the image worker's module. Options cross as "key\0value\0"
// pairs, words NUL-separated; each answer is one JSON text (binding_common.h)
// with the status, the answer and the messages, worded by the engine as
// brantix-cli shows them.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch_lines.h"
#include "binding_common.h"
#include "bits.h"
#include "branch_forms.h"
#include "branch_lines.h"
#include "branch_offset.h"
#include "branch_opcode.h"
#include "hex.h"
#include "line_result.h"
#include "text_util.h"
#include "window_rules.h"
#include "words.h"

using namespace brantix;
using namespace brantix::web;

extern "C" {

// ---- The calculator: the window's field rules ---------------------------

// The window's address entry: the cleaned text; its caret is bx_caret's.
namespace {
std::int32_t caret = 0;
}
EMSCRIPTEN_KEEPALIVE const char* bx_filter_hex_entry(const char* text, std::int32_t at) {
    const HexEntryResult entry = FilterHexEntry(text, at);
    caret = entry.caret;
    return Give(entry.changed ? entry.text : std::string(text));
}
EMSCRIPTEN_KEEPALIVE std::int32_t bx_caret() {
    return caret;
}

// The window's offset field from its two address fields.
EMSCRIPTEN_KEEPALIVE const char* bx_offset_text(const char* origin, const char* destination) {
    return Give(BranchOffsetText(origin, destination));
}

// The window's opcode field from its offset field, list position and
// address fields.
EMSCRIPTEN_KEEPALIVE const char* bx_opcode_text(const char* offset, std::int32_t index,
                                                const char* origin, const char* destination) {
    return Give(BuildOpcodeText(offset, index, origin, destination));
}

// The window's mnemonic list, a line each.
EMSCRIPTEN_KEEPALIVE const char* bx_mnemonic_list() {
    std::string lines;
    for (const std::string& entry : BuildMnemonicList()) {
        lines += entry;
        lines += '\n';
    }
    return Give(std::move(lines));
}

// Every mnemonic a set's rows spell, a line each, in table order.
EMSCRIPTEN_KEEPALIVE const char* bx_form_names(const char* isaName) {
    const auto isa = ParseIsa(isaName);
    if (!isa) return Give("");
    std::vector<std::string> names;
    const auto add = [&names](const BranchForm& form) {
        std::string name = FormMnemonic(form);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    for (const BranchEncoding& row : BranchEncodings(*isa)) {
        for (const BranchOp op : {row.op, row.opBitSet}) {
            BranchForm form;
            form.isa = *isa;
            form.op = op;
            form.width = row.width;
            if (row.condAt == kNoField) {
                add(form);
                continue;
            }
            for (unsigned c = 0; c <= row.condLimit; ++c) {
                form.condition = static_cast<std::uint8_t>(c);
                add(form);
            }
        }
    }
    std::string lines;
    for (const std::string& name : names) lines += name + '\n';
    return Give(std::move(lines));
}

// Where a form at `origin` may branch to on the core: "FIRST LAST MULTIPLE"
// in hex (FIRST above LAST when the range wraps past the end of the address
// space), or "!" and the reason it is no branch there. The form is its
// mnemonic and operands as brantix-cli reads them.
EMSCRIPTEN_KEEPALIVE const char* bx_reach(const char* isaName, const char* archName,
                                          const char* formText, const char* originText) {
    const auto isa = ParseIsa(isaName);
    const auto arch = ParseArch(archName);
    if (!isa || !arch) return Give("!");
    const std::vector<std::string_view> words = SplitWords(formText);
    if (words.empty()) return Give("!");
    const ParsedForm parsed = ParseBranchForm(*isa, words[0], std::span(words).subspan(1));
    if (!parsed.error.empty()) return Give("!" + parsed.error);
    if (std::string lacking = FormError(*arch, parsed.form); !lacking.empty())
        return Give("!" + lacking);
    const BranchEncoding* row = EncodingFor(*arch, parsed.form);
    const std::optional<std::uint64_t> origin = ReadHex(originText);
    if (row == nullptr || !origin) return Give("!");
    const BranchReach reach = ReachOf(*arch, parsed.form);
    const std::uint64_t mask = AddressMask(*isa);
    const std::uint64_t pc = RowPc(*row, *origin);
    std::string text = HexText(AdvanceAddress(pc, reach.min, mask));
    text += ' ';
    text += HexText(AdvanceAddress(pc, reach.max, mask));
    text += ' ';
    text += std::to_string(reach.multiple);
    return Give(std::move(text));
}

// ---- Lines: encode, decode, the batch -----------------------------------

// encode ORIGIN DESTINATION [MNEMONIC [OPERANDS]]: the words NUL-separated.
EMSCRIPTEN_KEEPALIVE const char* bx_encode(const char* optionText, std::size_t optionSize,
                                           const char* wordText, std::size_t wordSize) {
    const Options options({optionText, optionSize});
    if (std::optional<Answer> refused = BranchesRefused(options)) return refused->Json();
    const std::vector<std::string_view> words = Split({wordText, wordSize});
    if (std::optional<Answer> refused = UnreadableArgument(words)) return refused->Json();
    AnswerForm form;
    form.opcodeOnly = options.Flag("opcodeOnly");
    return FromLine(EncodeBranchLine(words, {}, BranchOptionsOf(options), form)).Json();
}

// decode ORIGIN OPCODE.
EMSCRIPTEN_KEEPALIVE const char* bx_decode(const char* optionText, std::size_t optionSize,
                                           const char* wordText, std::size_t wordSize) {
    const Options options({optionText, optionSize});
    if (std::optional<Answer> refused = BranchesRefused(options)) return refused->Json();
    const std::vector<std::string_view> words = Split({wordText, wordSize});
    if (std::optional<Answer> refused = UnreadableArgument(words)) return refused->Json();
    return FromLine(DecodeBranchLine(words, {}, BranchOptionsOf(options))).Json();
}

// The batch: an answer line for each line ("error" for one that failed),
// the messages with their lines' numbers; status 1 if any line failed.
EMSCRIPTEN_KEEPALIVE const char* bx_batch(const char* optionText, std::size_t optionSize,
                                          const char* text, std::size_t size) {
    const Options options({optionText, optionSize});
    if (std::optional<Answer> refused = BranchesRefused(options)) return refused->Json();
    const BranchOptions branch = BranchOptionsOf(options);
    const AnswerForm form;
    Answer answer;
    std::vector<std::string_view> words;
    bool stop = false;
    ForEachLine({text, size}, [&](const TextLine& taken) {
        if (stop) return;
        std::string_view line = taken.text;
        if (taken.number == 1 && line.starts_with(kByteOrderMark)) {
            line.remove_prefix(kByteOrderMark.size());
            if (line.empty() && !taken.ended) {
                stop = true;  // no line at all
                return;
            }
        }
        LineResult done;
        if (taken.tooLong) {
            done = LineTooLong();
        } else if (std::optional<LineResult> problem = SplitLine(line, branch.isa, words)) {
            done = std::move(*problem);
        } else if (std::optional<LineResult> option =
                       OptionInLine(words, "choose Instruction set and Core")) {
            done = std::move(*option);
        } else if (!words.empty()) {
            done = AnswerBranchLine(words, line, branch, form);
        }
        answer.Add(taken.number, done.messages);
        if (done.status != kLineOk) answer.status = kLineFailed;
        answer.output.append(done.status == kLineOk ? std::string_view(done.output)
                                                    : kFailedAnswer);
        answer.output += '\n';
    });
    return answer.Json();
}

}  // extern "C"
