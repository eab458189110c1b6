// The page's way into the engine: C functions over byte strings, called
// from JavaScript. The calculator's field rules are the window's own; every
// other answer is brantix-cli's, run here over in-memory streams and the
// page's in-memory file system, so the page says what the program says.
#include <emscripten/emscripten.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bits.h"
#include "branch_forms.h"
#include "branch_offset.h"
#include "branch_opcode.h"
#include "brantix_cli.h"
#include "hex.h"
#include "image.h"
#include "words.h"

namespace {

// What the last call made, read by the page before its next call.
std::string result;
std::string errors;

const char* Give(std::string text) {
    result = std::move(text);
    return result.c_str();
}

std::string_view View(const char* data, std::size_t size) {
    return {data, size};
}

}  // namespace

extern "C" {

// The browser's file system has no in-kernel copy: the file unit then
// copies through its own buffer, as on a file system that lacks one.
ssize_t copy_file_range(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}

// brantix-cli with these arguments (NUL-separated) and standard input; its
// standard output is bx_result's, its standard error bx_errors'.
EMSCRIPTEN_KEEPALIVE int bx_run(const char* args, std::size_t argsSize, const char* input,
                                std::size_t inputSize) {
    std::vector<std::string> words;
    const std::string_view packed = View(args, argsSize);
    std::size_t start = 0;
    while (start < packed.size()) {
        const std::size_t end = packed.find('\0', start);
        const std::size_t stop = end == std::string_view::npos ? packed.size() : end;
        words.emplace_back(packed.substr(start, stop - start));
        start = stop + 1;
    }
    std::istringstream in(std::string(View(input, inputSize)));
    std::ostringstream out;
    std::ostringstream err;
    const int status = brantix::cli::RunCli(words, in, out, err);
    result = out.str();
    errors = err.str();
    return status;
}

EMSCRIPTEN_KEEPALIVE const char* bx_result() {
    return result.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t bx_result_size() {
    return result.size();
}
EMSCRIPTEN_KEEPALIVE const char* bx_errors() {
    return errors.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t bx_errors_size() {
    return errors.size();
}

// The window's address entry: the cleaned text; its caret is bx_caret's.
namespace {
std::int32_t caret = 0;
}
EMSCRIPTEN_KEEPALIVE const char* bx_filter_hex_entry(const char* text, std::int32_t at) {
    const brantix::HexEntryResult entry = brantix::FilterHexEntry(text, at);
    caret = entry.caret;
    return Give(entry.changed ? entry.text : std::string(text));
}
EMSCRIPTEN_KEEPALIVE std::int32_t bx_caret() {
    return caret;
}

// The window's offset field from its two address fields.
EMSCRIPTEN_KEEPALIVE const char* bx_offset_text(const char* origin, const char* destination) {
    return Give(brantix::BranchOffsetText(origin, destination));
}

// The window's opcode field from its offset field, list position and
// address fields.
EMSCRIPTEN_KEEPALIVE const char* bx_opcode_text(const char* offset, std::int32_t index,
                                                const char* origin, const char* destination) {
    return Give(brantix::BuildOpcodeText(offset, index, origin, destination));
}

// The window's mnemonic list, a line each.
EMSCRIPTEN_KEEPALIVE const char* bx_mnemonic_list() {
    std::string lines;
    for (const std::string& entry : brantix::BuildMnemonicList()) {
        lines += entry;
        lines += '\n';
    }
    return Give(std::move(lines));
}

// Every mnemonic a set's rows spell, a line each, in table order.
EMSCRIPTEN_KEEPALIVE const char* bx_form_names(const char* isaName) {
    const auto isa = brantix::ParseIsa(isaName);
    if (!isa) return Give("");
    std::vector<std::string> names;
    const auto add = [&names](const brantix::BranchForm& form) {
        std::string name = brantix::FormMnemonic(form);
        for (const std::string& seen : names) {
            if (seen == name) return;
        }
        names.push_back(std::move(name));
    };
    for (const brantix::BranchEncoding& row : brantix::BranchEncodings(*isa)) {
        for (const brantix::BranchOp op : {row.op, row.opBitSet}) {
            brantix::BranchForm form;
            form.isa = *isa;
            form.op = op;
            form.width = row.width;
            if (row.condAt == brantix::kNoField) {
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
    const auto isa = brantix::ParseIsa(isaName);
    const auto arch = brantix::ParseArch(archName);
    if (!isa || !arch) return Give("!");
    const std::vector<std::string_view> words = brantix::SplitWords(formText);
    if (words.empty()) return Give("!");
    const brantix::ParsedForm parsed = brantix::ParseBranchForm(
        *isa, words[0], std::span(words).subspan(1));
    if (!parsed.error.empty()) return Give("!" + parsed.error);
    if (std::string lacking = brantix::FormError(*arch, parsed.form); !lacking.empty())
        return Give("!" + lacking);
    const brantix::BranchEncoding* row = brantix::EncodingFor(*arch, parsed.form);
    const std::optional<std::uint64_t> origin = brantix::ReadHex(originText);
    if (row == nullptr || !origin) return Give("!");
    const brantix::BranchReach reach = brantix::ReachOf(*arch, parsed.form);
    const std::uint64_t mask = brantix::AddressMask(*isa);
    const std::uint64_t pc = brantix::RowPc(*row, *origin);
    std::string text = brantix::HexText(brantix::AdvanceAddress(pc, reach.min, mask));
    text += ' ';
    text += brantix::HexText(brantix::AdvanceAddress(pc, reach.max, mask));
    text += ' ';
    text += std::to_string(reach.multiple);
    return Give(std::move(text));
}

// What the image room reads in a file of the in-memory file system: a line
// naming its kind and where its states come from, then a line a segment
// ("NAME FIRST-END FLAGS", its file or module offset); "!" and the reason
// when it cannot be read. BASE is hex, or empty for none.
EMSCRIPTEN_KEEPALIVE const char* bx_image_summary(const char* path, const char* baseText) {
    // One read of the whole file: a byte-by-byte stream costs seconds on a
    // large image.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) return Give("!");
    std::optional<std::uint64_t> base;
    if (*baseText != '\0') {
        base = brantix::ReadHex(baseText);
        if (!base) return Give("!");
    }
    const brantix::image::ImageResult read = brantix::image::ReadImage(bytes, base);
    if (!read.image) return Give("!" + read.error);
    const brantix::image::Image& image = *read.image;
    using brantix::image::ImageKind;
    using brantix::image::StateSource;
    std::string text = image.kind == ImageKind::Elf     ? (image.elf64 ? "ELF64" : "ELF32")
                       : image.kind == ImageKind::Nso   ? "NSO"
                       : image.kind == ImageKind::MachO ? "Mach-O " + image.slice
                       : image.kind == ImageKind::Nds   ? "DS ROM, " + image.part
                                                        : "raw";
    if (image.kind == ImageKind::Elf) text += image.big_endian ? " big-endian" : " little-endian";
    if (image.default_isa) text += " " + std::string(brantix::IsaName(*image.default_isa));
    text += image.state_source == StateSource::MappingSymbols    ? ", states from mapping symbols"
            : image.state_source == StateSource::FunctionSymbols ? ", states from function symbols"
            : image.state_source == StateSource::MachOSections   ? ", states from sections, symbols"
                                                                 : ", no states in the file";
    if (!image.build_id.empty()) text += ", build ID " + image.build_id;
    text += '\n';
    for (const brantix::image::Segment& segment : image.segments) {
        // The exclusive end; a segment may end at the top of the address space.
        const bool top = segment.memory_size != 0 && segment.memory_last() == UINT64_MAX;
        text += segment.name + ' ' + brantix::HexText(segment.address) + '-' +
                (top ? std::string("10000000000000000")
                     : brantix::HexText(segment.address + segment.memory_size)) +
                ' ';
        text += segment.readable ? 'R' : '-';
        text += segment.writable ? 'W' : '-';
        text += segment.executable ? 'X' : '-';
        if (segment.file_offset) text += " file " + brantix::HexText(*segment.file_offset);
        if (segment.module_offset) text += " module " + brantix::HexText(*segment.module_offset);
        if (segment.compressed) text += image.kind == ImageKind::Nds ? " BLZ" : " LZ4";
        text += '\n';
    }
    return Give(std::move(text));
}

}  // extern "C"
