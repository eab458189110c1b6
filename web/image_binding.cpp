// The image worker's module: the page's (engine_binding.cpp) and find and
// patch over the chosen file, copied into the module's memory once; a
// patched file or patch file is read back from bx_output.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "address_reading.h"
#include "address_text.h"
#include "batch_lines.h"
#include "binding_common.h"
#include "branch_forms.h"
#include "code_search.h"
#include "hex.h"
#include "image.h"
#include "image_use.h"
#include "line_result.h"
#include "patch_lines.h"
#include "patch_plan.h"
#include "patch_plan_text.h"
#include "patch_writers.h"
#include "text_util.h"

using namespace brantix;
using namespace brantix::web;

namespace {

std::vector<std::uint8_t> imageBytes;  // the chosen file
std::vector<std::uint8_t> output;      // the last patch's file
std::string outputName;                // what a loader looks it up as, if anything

image::ImageRequest RequestOf(const Options& options, const BranchOptions& branch,
                              std::optional<std::uint64_t> base) {
    image::ImageRequest request;
    request.base = base;
    if (const std::optional<std::string_view> slice = options.Get("slice");
        slice && !slice->empty())
        request.choice.slice = std::string(*slice);
    if (const std::optional<std::string_view> overlay = options.Get("overlay");
        overlay && !overlay->empty())
        request.choice.overlay = image::ParseOverlayId(*overlay);
    request.choice.arm7 = options.Flag("arm7");
    if (branch.isaGiven) request.isa = branch.isa;
    request.fallback = branch.isa;
    return request;
}

// What brantix-cli refuses in its options before any command runs: an
// overlay ID that is none, two parts chosen, a set the core does not run.
std::optional<Answer> OptionsRefused(const Options& options, bool branches = true) {
    Answer answer;
    const std::optional<std::string_view> overlay = options.Get("overlay");
    const bool overlayGiven = overlay && !overlay->empty();
    if (overlayGiven && !image::ParseOverlayId(*overlay)) {
        answer.Fails(kLineUnreadable, 0, image::OverlayIdError(*overlay));
        return answer;
    }
    if (overlayGiven && options.Flag("arm7")) {
        answer.Fails(kLineUnreadable, 0,
                     "--overlay and --arm7 choose different parts: give one; see --help");
        return answer;
    }
    if (!branches) return std::nullopt;
    return BranchesRefused(options);
}

// Called from the scan between stretches: the page's progress bar.
EM_JS(void, bx_report_progress, (double done, double total), {
    if (Module.onProgress) Module.onProgress(done, total);
});
// The same while a patched image is written out, a phase of its own.
EM_JS(void, bx_report_writing, (double done, double total), {
    if (Module.onProgress) Module.onProgress(done, total, 'writing');
});


}  // namespace

extern "C" {

// Room for the chosen file, which the page copies in before the next call.
EMSCRIPTEN_KEEPALIVE std::uint8_t* bx_image_buffer(std::size_t size) {
    imageBytes.clear();
    imageBytes.shrink_to_fit();
    output.clear();
    output.shrink_to_fit();
    imageBytes.resize(size);
    return imageBytes.data();
}

// What the image room reads in the file: a line of what may be chosen in
// it ("slice armv7 arm64", a fat Mach-O file's ARM slices; "overlay 0 1 5",
// a DS ROM's ARM9 overlays; or empty), then a line naming its kind and
// where its states come from, then a line a segment ("NAME FIRST-END
// FLAGS", its file or module offset); "!" and the reason on the second
// line when it cannot be read. Options: base (hex, or empty for none),
// slice, overlay, arm7.
EMSCRIPTEN_KEEPALIVE const char* bx_image_summary(const char* optionText, std::size_t optionSize) {
    const Options options({optionText, optionSize});
    std::string choices;
    if (const std::vector<std::string> slices = image::FatArmSlices(imageBytes); !slices.empty()) {
        choices = "slice";
        for (const std::string& name : slices) choices += ' ' + name;
    }
    std::optional<std::uint64_t> base;
    if (const std::string_view baseText = options.Text("base"); !baseText.empty()) {
        base = ReadHex(baseText);
        if (!base) return Give(choices + "\n!");
    }
    if (std::optional<Answer> refused = OptionsRefused(options, false))
        return Give(choices + "\n!" + refused->messages.back().second.text);
    const image::ImageRequest request = RequestOf(options, BranchOptions{}, base);
    const image::ImageResult read = image::ReadImage(imageBytes, base, request.choice);
    // A DS ROM's overlays: the part's read lists them, else its ARM9's.
    const image::ImageResult plain = !read.image && (request.choice.overlay || request.choice.arm7)
                                         ? image::ReadImage(imageBytes, std::nullopt)
                                         : image::ImageResult{};
    if (const image::ImageResult& listed = read.image ? read : plain;
        listed.image && listed.image->kind == image::ImageKind::Nds) {
        choices = "overlay";
        for (const std::uint64_t id : listed.image->overlay_ids) choices += ' ' + std::to_string(id);
    }
    choices += '\n';
    const auto summary = [&choices](const std::string& text) { return Give(choices + text); };
    if (!read.image) return summary("!" + read.error);
    const image::Image& image = *read.image;
    using image::ImageKind;
    using image::StateSource;
    std::string text = image.kind == ImageKind::Elf     ? (image.elf64 ? "ELF64" : "ELF32")
                       : image.kind == ImageKind::Nso   ? "NSO"
                       : image.kind == ImageKind::MachO ? "Mach-O " + image.slice
                       : image.kind == ImageKind::Nds   ? "DS ROM, " + image.part
                                                        : "raw";
    if (image.kind == ImageKind::Elf) text += image.big_endian ? " big-endian" : " little-endian";
    if (image.default_isa) text += " " + std::string(IsaName(*image.default_isa));
    text += image.state_source == StateSource::MappingSymbols    ? ", states from mapping symbols"
            : image.state_source == StateSource::FunctionSymbols ? ", states from function symbols"
            : image.state_source == StateSource::MachOSections   ? ", states from sections, symbols"
                                                                 : ", no states in the file";
    if (!image.build_id.empty()) text += ", build ID " + image.build_id;
    text += '\n';
    for (const image::Segment& segment : image.segments) {
        // The exclusive end; a segment may end at the top of the address space.
        const bool top = segment.memory_size != 0 && segment.memory_last() == UINT64_MAX;
        text += segment.name + ' ' + HexText(segment.address) + '-' +
                (top ? std::string("10000000000000000")
                     : HexText(segment.address + segment.memory_size)) +
                ' ';
        text += segment.readable ? 'R' : '-';
        text += segment.writable ? 'W' : '-';
        text += segment.executable ? 'X' : '-';
        if (segment.file_offset) text += " file " + HexText(*segment.file_offset);
        if (segment.module_offset) text += " module " + HexText(*segment.module_offset);
        if (segment.compressed) text += image.kind == ImageKind::Nds ? " BLZ" : " LZ4";
        text += '\n';
    }
    return summary(std::move(text));
}

// find: every branch in the image to one of the destinations (words,
// NUL-separated), the hits as brantix-cli lists them; status 0 with hits,
// 1 with none, 2 on an error. Options: name (the image as messages name
// it), isa, arch, base, slice, overlay, arm7, calls, count, throughVeneers;
// progress, when set, reports between stretches of the search.
EMSCRIPTEN_KEEPALIVE const char* bx_find(const char* optionText, std::size_t optionSize,
                                         const char* wordText, std::size_t wordSize) {
    constexpr int kNoHits = 1;
    constexpr int kError = 2;
    const Options options({optionText, optionSize});
    if (std::optional<Answer> refused = OptionsRefused(options)) return refused->Json();
    const std::vector<std::string_view> words = Split({wordText, wordSize});
    const BranchOptions branch = BranchOptionsOf(options);
    const std::string_view name = options.Text("name");
    Answer answer;
    if (words.empty()) {
        answer.Fails(kError, 0, "find needs a DESTINATION after IMAGE; see --help");
        return answer.Json();
    }
    if (std::count(words.begin(), words.end(), "-") > 1) {
        answer.Fails(kError, 0, "\"-\" (destinations from standard input) is given more than once");
        return answer.Json();
    }
    std::optional<std::uint64_t> base;
    if (const std::string_view baseText = options.Text("base"); !baseText.empty()) {
        const StrictAddress read = ParseStrictAddress(baseText, 16);
        if (read.problem != AddressProblem::None) {
            answer.Fails(kError, 0,
                         Join({"--base ", Quoted(baseText),
                               " is not an address: give it in hex digits, e.g. 8000000"}));
            return answer.Json();
        }
        base = read.value;
    }
    image::ImageUse use =
        image::ReadImageForFind(imageBytes, RequestOf(options, branch, base), name);
    if (use.kind != image::RefusalKind::None) {
        answer.Fails(kError, 0, std::move(use.text));
        return answer.Json();
    }
    image::SearchOptions searchOptions;
    if (branch.isaGiven) searchOptions.isa = branch.isa;
    searchOptions.fallback = branch.isa;
    searchOptions.arch = branch.arch;
    const image::CodeSearch search = image::ChooseCodeRuns(*use.read.image, searchOptions);
    if (search.problem.kind != image::SearchProblemKind::None) {
        answer.Fails(kError, 0, image::DescribeSearchProblem(search.problem, Quoted(name)));
        return answer.Json();
    }
    std::vector<std::uint64_t> given;
    BranchOptions reading;
    reading.isa = search.width;
    reading.exact = true;
    for (const std::string_view word : words) {
        if (word == "-") continue;  // no standard input here: no lines from it
        LineResult read;
        const std::optional<std::uint64_t> value =
            ReadAddress("destination", word, {}, reading, read);
        if (!value) {
            answer.Add(0, read.messages);
            answer.status = kError;
            return answer.Json();
        }
        given.push_back(*value);
    }
    image::FindProgress progress;
    if (options.Flag("progress")) {
        progress = [](std::uint64_t done, std::uint64_t total) {
            bx_report_progress(static_cast<double>(done), static_cast<double>(total));
        };
    }
    const image::FoundBranches found = image::FindBranches(
        search, given, options.Flag("calls"), options.Flag("throughVeneers"), progress);
    answer.output = image::HitLines(search, given, found, options.Flag("count"));
    answer.status = found.total != 0 ? kLineOk : kNoHits;
    return answer.Json();
}

// patch: the lines (as patch reads them from standard input) checked by
// the planner against the image; with every line passing, the patched file
// (format empty) or the patch file (ips, ips32, pchtxt) in bx_output and
// the report as the answer. Options: name and output (the image and the
// file written, as messages name them), isa, arch, base, slice, overlay,
// arm7, format; progress, when set, reports the lines' text checked, then
// (phase writing) a patched image's bytes copied out.
EMSCRIPTEN_KEEPALIVE const char* bx_patch(const char* optionText, std::size_t optionSize,
                                          const char* text, std::size_t size) {
    const Options options({optionText, optionSize});
    if (std::optional<Answer> refused = OptionsRefused(options)) return refused->Json();
    const BranchOptions branch = BranchOptionsOf(options);
    const std::string_view name = options.Text("name");
    output.clear();
    output.shrink_to_fit();
    outputName.clear();
    Answer answer;
    const auto nothingWritten = [&answer](int status) {
        answer.Error(0, "nothing was written");
        answer.status = status;
        return answer.Json();
    };
    patch::PatchFormat format = patch::PatchFormat::None;
    const std::string_view formatName = options.Text("format");
    if (formatName == "ips")
        format = patch::PatchFormat::Ips;
    else if (formatName == "ips32")
        format = patch::PatchFormat::Ips32;
    else if (formatName == "pchtxt")
        format = patch::PatchFormat::Pchtxt;
    else if (!formatName.empty()) {
        answer.Fails(kLineUnreadable, 0,
                     Join({"--format ", Quoted(formatName), " is not one of: ips ips32 pchtxt"}));
        return answer.Json();
    }
    std::optional<std::uint64_t> base;
    if (const std::string_view baseText = options.Text("base"); !baseText.empty()) {
        BranchOptions reading;
        reading.isa = Isa::A64;  // any base the image's addresses can start at
        reading.exact = true;
        LineResult read;
        base = ReadAddress("--base", baseText, {}, reading, read);
        if (!base) {
            answer.Fails(kLineUnreadable, 0, Join({read.messages.back().text, "; see --help"}));
            return answer.Json();
        }
    }
    image::ImageUse use =
        image::ReadImageForPatch(imageBytes, RequestOf(options, branch, base), name);
    switch (use.kind) {
        case image::RefusalKind::None:
            break;
        case image::RefusalKind::Placement:
            answer.Fails(kLineUnreadable, 0, Join({use.text, "; see --help"}));
            return answer.Json();
        case image::RefusalKind::Misused:
        case image::RefusalKind::Unreadable:
            answer.Error(0, use.text);
            return nothingWritten(use.kind == image::RefusalKind::Misused ? kLineUnreadable
                                                                          : kLineFailed);
    }
    const image::Image& image = *use.read.image;
    patch::PlanOptions planOptions;
    if (branch.isaGiven) planOptions.isa = branch.isa;
    planOptions.fallback = branch.isa;
    planOptions.arch = branch.arch;
    planOptions.format = format;
    planOptions.has_output = true;
    planOptions.base = base;
    const patch::Setup setup = patch::CheckSetup(image, planOptions);
    if (const patch::SetupProblem& problem = setup.problem;
        problem.kind != patch::SetupProblemKind::None) {
        const std::string words = patch::DescribeSetupProblem(problem, Quoted(name));
        // A base that cannot place the file is the command line's fault.
        if (problem.kind == patch::SetupProblemKind::Misplaced) {
            answer.Fails(kLineUnreadable, 0, Join({words, "; see --help"}));
            return answer.Json();
        }
        answer.Error(0, words);
        return nothingWritten(kLineFailed);
    }

    // Every line checked; nothing is made unless all pass.
    patch::Planner planner(image, planOptions, setup);
    patch::PatchSet patches;
    std::string report;
    Isa overlapIsa = Isa::Arm;  // whose address width overlaps are named in
    const Isa commentIsa = branch.isaGiven ? branch.isa : image.default_isa.value_or(branch.isa);
    std::vector<std::string_view> words;
    // The share of the lines' text checked, at most a hundred times.
    const bool progress = options.Flag("progress");
    std::size_t reported = 0;
    ForEachLine({text, size}, [&](const TextLine& taken) {
        if (progress && taken.at > 0 && taken.at - reported >= size / 100) {
            bx_report_progress(static_cast<double>(taken.at), static_cast<double>(size));
            reported = taken.at;
        }
        const long number = taken.number;
        std::string_view line = taken.text;
        if (number == 1 && line.starts_with(kByteOrderMark))
            line.remove_prefix(kByteOrderMark.size());
        std::optional<LineResult> problem;
        if (taken.tooLong)
            problem = LineTooLong();
        else
            problem = SplitLine(line, commentIsa, words);
        if (!problem)
            problem = OptionInLine(words, "set Base, Image instruction set and Image core");
        if (problem) {
            answer.Add(number, problem->messages);
            answer.status = kLineFailed;
            return;
        }
        if (words.empty()) return;
        const patch::ExpectSplit split = patch::SplitExpect(words);
        patch::CheckedBranch checked;
        const LineResult done = patch::CheckLine(planner, branch, image, split.branch, line,
                                                 split.expect, static_cast<int>(number), checked);
        answer.Add(number, done.messages);
        if (done.status != kLineOk) {
            answer.status = kLineFailed;
            return;
        }
        report += Join({patch::ReportLine(checked), "\n"});
        overlapIsa = checked.isa;
        patch::AddRecords(patches, std::move(checked), static_cast<int>(number));
    });
    if (progress && size > 0)
        bx_report_progress(static_cast<double>(size), static_cast<double>(size));
    if (answer.status == kLineOk && patches.empty()) {
        answer.Error(0, "no patch lines on standard input");
        answer.status = kLineFailed;
    }
    for (const patch::Overlap& overlap : patches.FindOverlaps()) {
        answer.Error(0, patch::DescribeOverlap(overlap, overlapIsa, setup.offsets));
        answer.status = kLineFailed;
    }
    if (answer.status != kLineOk) return nothingWritten(answer.status);

    if (format != patch::PatchFormat::None) {
        patch::PatchFile made =
            patch::MakePatchFile(patches, image, imageBytes, format, setup.build_id);
        if (!made.error.empty()) {
            // The writers number lines; a branch on the command line has none.
            answer.Error(0, made.line == 0 ? made.what : made.error);
            return nothingWritten(kLineFailed);
        }
        output = std::move(made.bytes);
        if (format == patch::PatchFormat::Ips32 && image.kind == image::ImageKind::Nso)
            outputName = patch::Ips32LoaderName(image.build_id);
    } else {
        for (const patch::PatchRecord& record : patches.records()) {
            if (record.offset > imageBytes.size() ||
                record.bytes.size() > imageBytes.size() - record.offset) {
                answer.Error(0, "a patch lies past the end of the file");
                return nothingWritten(kLineFailed);
            }
        }
        // In steps, so that a large image's copy shows how far it is.
        constexpr std::size_t kStep = std::size_t{16} << 20;
        output.reserve(imageBytes.size());
        for (std::size_t at = 0; at < imageBytes.size(); at += kStep) {
            const std::size_t end = std::min(imageBytes.size(), at + kStep);
            output.insert(output.end(), imageBytes.begin() + static_cast<std::ptrdiff_t>(at),
                          imageBytes.begin() + static_cast<std::ptrdiff_t>(end));
            if (progress)
                bx_report_writing(static_cast<double>(end), static_cast<double>(imageBytes.size()));
        }
        for (const patch::PatchRecord& record : patches.records())
            std::copy(record.bytes.begin(), record.bytes.end(),
                      output.begin() + static_cast<std::ptrdiff_t>(record.offset));
    }
    if (image.kind == image::ImageKind::MachO && image.code_signature) {
        answer.Warning(
            Join({"the code signature (LC_CODE_SIGNATURE) of ",
                  Quoted(format == patch::PatchFormat::None ? options.Text("output") : name),
                  format != patch::PatchFormat::None
                      ? " will no longer match its code once the patch is applied"
                      : " no longer matches its code",
                  ": re-sign it (codesign or ldid) before it runs"}));
    }
    answer.output = std::move(report);
    return answer.Json();
}

// The file the last patch made.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* bx_output() {
    return output.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t bx_output_size() {
    return output.size();
}
// The name its loader looks the last patch file up by (an NSO's IPS32:
// its build ID), or empty: the page names the download so.
EMSCRIPTEN_KEEPALIVE const char* bx_output_name() {
    return outputName.c_str();
}

}  // extern "C"
