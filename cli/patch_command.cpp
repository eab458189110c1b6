// patch: IMAGE [ORIGIN DESTINATION [MNEMONIC [OPERANDS]]], or patch lines
// from standard input. The options and lines are read here; every rule is
// the planner's (patch/), which checks each line against the image before a
// byte is written; then the file unit writes the patched image or a patch
// file whole.
#include <algorithm>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "address_reading.h"
#include "batch.h"
#include "block_threads.h"
#include "commands.h"
#include "file_io.h"
#include "hex.h"
#include "image.h"
#include "image_use.h"
#include "options.h"
#include "patch_checks.h"
#include "patch_lines.h"
#include "patch_plan.h"
#include "patch_plan_text.h"
#include "patch_report.h"
#include "text_util.h"
#include "veneer_reading.h"
#include "veneer_text.h"
#include "words.h"

namespace brantix::cli {

namespace {

using image::Image;

// Where the patched bytes go, decided from the options before the image
// is read.
enum class Target { None, Copy, InPlace, PatchFile };

struct Plan {
    Target target = Target::None;
    PatchFormat format = PatchFormat::None;
    std::string image;
    std::optional<std::string> output;  // Copy, or the patch file's path (else stdout)
    std::optional<std::uint64_t> base;
    std::vector<std::uint8_t> buildId;
    bool hasBuildId = false;
};

// The options as one plan, or the usage error they make.
std::optional<std::string> MakePlan(const Invocation& invocation, Plan& plan) {
    const PatchOptions& options = invocation.patch;
    const std::vector<std::string_view>& words = invocation.words;
    if (words.empty()) return "missing IMAGE";
    plan.image = std::string(words[0]);
    if (words.size() == 2) return "missing DESTINATION";
    if (options.expect && words.size() < 3)
        return "--expect goes with a branch on the command line; a line takes \"= OLDBYTES\"";
    if (options.output == "-")
        return "-o - is not taken: a patch file goes to standard output when -o is not given";
    if (options.output && options.output->empty()) return "-o is empty: give the FILE to write";
    plan.format = options.format;
    plan.output = options.output;
    if (options.format != PatchFormat::None) {
        if (options.inPlace) return "--in-place and --format are two outputs; give one";
        // A patch file is never the image: -o IMAGE there is a typo that
        // would leave the user with a few bytes where the ROM was. A hard
        // link is the image too, by another name.
        if (options.output && (file_io::SamePath(*options.output, plan.image) ||
                               file_io::SameFile(*options.output, plan.image)))
            return Join({"-o ", QuotedPath(*options.output),
                         " is the image: the patch file would replace it; give the patch file "
                         "a name of its own"});
        plan.target = Target::PatchFile;
    } else if (options.inPlace) {
        if (options.output) return "-o and --in-place are two outputs; give one";
        plan.target = Target::InPlace;
    } else if (options.output) {
        plan.target = file_io::SamePath(*options.output, plan.image) ? Target::InPlace : Target::Copy;
    } else if (!options.dryRun) {
        return "no output: give -o FILE, --in-place or --format ips|ips32|pchtxt (or --dry-run)";
    }
    if (options.backupSuffix) {
        if (plan.target != Target::InPlace)
            return "--backup keeps the original of --in-place; there is none to keep here";
        if (options.backupSuffix->empty()) return "--backup needs a SUFFIX";
        if (const file_io::Status suffix = file_io::CheckBackupSuffix(*options.backupSuffix);
            !suffix.ok())
            return Join({"--backup: ", FileErrorText(suffix)});
    }
    if (options.base) {
        BranchOptions reading;
        reading.isa = Isa::A64;  // any base the image's addresses can start at
        reading.exact = true;
        CommandResult result;
        plan.base = ReadAddress("--base", *options.base, {}, reading, result);
        if (!plan.base) return result.messages.back().text;
    }
    if (options.buildId) {
        if (plan.format != PatchFormat::Pchtxt) return "--build-id names the module of a pchtxt";
        std::string_view hex = *options.buildId;
        if (std::any_of(hex.begin(), hex.end(), [](char c) { return c == ' ' || c == '\t'; }))
            return Join(
                {"--build-id ", Quoted(hex), " has blanks: give its hex digits as one word"});
        if (hex.size() > 64)
            return Join({"--build-id ", Quoted(hex), " has ", std::to_string(hex.size()),
                         " digits; a build ID has 64 at most"});
        if (hex.size() % 2 != 0 || hex.empty())
            return Join(
                {"--build-id ", Quoted(hex), " is not an even number of hex digits, 64 at most"});
        const std::optional<std::vector<std::uint8_t>> bytes = ReadHexBytes(hex);
        if (!bytes) return Join({"--build-id ", Quoted(hex), " is not hex"});
        plan.buildId = *bytes;
        plan.hasBuildId = true;
    }
    return std::nullopt;
}

// The caves and how veneers are made, into the planner's options: each
// --cave checked whole, --cave auto's finds said in the report. The exit
// status when one fails.
std::optional<int> ReadCaves(const Invocation& invocation, const Image& image,
                             patch::PlanOptions& options, std::string& autoReport,
                             CommandStreams& streams) {
    const BranchOptions& branch = invocation.branch;
    const Isa isa = branch.isaGiven ? branch.isa : image.default_isa.value_or(branch.isa);
    CommandResult registerProblem;
    const std::optional<patch::VeneerRegister> named =
        ReadVeneerRegisterFor(isa, invocation.veneer.reg, registerProblem);
    if (!named) {
        ReportUsage(streams.err, registerProblem.messages.back().text);
        return kExitUsage;
    }
    options.veneer_register = *named;
    options.veneer_short = invocation.veneer.preferShort;
    if (invocation.patch.caves.empty()) return std::nullopt;
    std::vector<patch::Cave>& caves = options.caves.emplace();
    for (const std::string_view typed : invocation.patch.caves) {
        if (EqualsIgnoringCase(typed, "auto")) {
            const patch::AutoCaves found = patch::FindAutoCaves(image);
            if (found.caves.empty()) options.auto_found_none = found.rule;
            for (const patch::Cave& cave : found.caves) {
                if (patch::CheckCave(image, cave.begin, cave.end, caves).problem.kind !=
                    patch::CaveProblemKind::None)
                    continue;
                caves.push_back(cave);
                autoReport += Join({"--cave auto: ", AddressText(isa, cave.begin), "-",
                                    AddressText(isa, cave.end), " (",
                                    patch::AutoRuleText(found.rule), ")\n"});
            }
            continue;
        }
        std::string problem;
        const std::optional<std::pair<std::uint64_t, std::uint64_t>> range =
            ReadCaveRange(typed, isa, problem);
        if (!range) {
            ReportUsage(streams.err, problem);
            return kExitUsage;
        }
        const patch::CheckedCave checked =
            patch::CheckCave(image, range->first, range->second, caves);
        if (checked.problem.kind != patch::CaveProblemKind::None) {
            ReportError(streams.err, 0, patch::CaveProblemText(checked.problem, typed, isa));
            ReportError(streams.err, 0, "nothing was written");
            return kExitFailed;
        }
        caves.push_back(checked.cave);
    }
    return std::nullopt;
}

}  // namespace

int RunPatchCommand(const CommandRow&, const Invocation& invocation, CommandStreams& streams) {
    Plan plan;
    if (std::optional<std::string> problem = MakePlan(invocation, plan)) {
        ReportUsage(streams.err, *problem);
        return kExitUsage;
    }
    const bool fileToStdout = plan.target == Target::PatchFile && !plan.output;
    const bool writes = !invocation.patch.dryRun;
    // An output that is a device, a FIFO or a standard stream's file is
    // refused before anything is read.
    if (writes && plan.output && plan.target != Target::InPlace) {
        if (const file_io::Status usable = file_io::CheckOutputPath(*plan.output); !usable.ok()) {
            ReportError(streams.err, 0, FileErrorText(usable));
            ReportError(streams.err, 0, "nothing was written");
            return kExitFailed;
        }
    }
    if (writes && fileToStdout && plan.format != PatchFormat::Pchtxt &&
        &streams.out == &std::cout && file_io::StandardOutputIsTerminal()) {
        ReportError(streams.err, 0,
                    "a binary patch file is not written to a terminal; give -o FILE or redirect "
                    "the output");
        ReportError(streams.err, 0, "nothing was written");
        return kExitFailed;
    }

    // Mapped, not read: only the pages the checks touch come into memory,
    // and the patched copy is made from the open file.
    file_io::MappedFile mapped;
    // In place, the image's lock is held until it is replaced: a second
    // writer fails at once instead of losing this patch.
    const file_io::Access access =
        plan.target == Target::InPlace && writes ? file_io::Access::Replace : file_io::Access::Read;
    if (file_io::Status status = file_io::MappedFile::Open(plan.image, mapped, access);
        !status.ok()) {
        ReportError(streams.err, 0, FileErrorText(status));
        ReportError(streams.err, 0, "nothing was written");
        return kExitFailed;
    }
    const std::span<const std::uint8_t> file = mapped.bytes();
    const BranchOptions& branch = invocation.branch;
    image::ImageRequest request;
    request.base = plan.base;
    request.choice.slice = invocation.image.slice;
    request.choice.overlay = invocation.image.overlay;
    request.choice.arm7 = invocation.image.arm7;
    if (branch.isaGiven) request.isa = branch.isa;
    request.fallback = branch.isa;
    image::ImageUse use = image::ReadImageForPatch(file, request, plan.image);
    switch (use.kind) {
        case image::RefusalKind::None:
            break;
        case image::RefusalKind::Placement:
            ReportUsage(streams.err, use.text);
            return kExitUsage;
        case image::RefusalKind::Misused:
            ReportUsage(streams.err, use.text);
            ReportError(streams.err, 0, "nothing was written");
            return kExitUsage;
        case image::RefusalKind::Unreadable:
            ReportError(streams.err, 0, use.text);
            ReportError(streams.err, 0, "nothing was written");
            return kExitFailed;
    }
    image::ImageResult& read = use.read;
    const Image& image = *read.image;
    // Kept past the write, which closes the image's views.
    const bool codeSigned = image.kind == image::ImageKind::MachO && image.code_signature;
    patch::PlanOptions options;
    if (branch.isaGiven) options.isa = branch.isa;
    options.fallback = branch.isa;
    options.arch = branch.arch;
    options.format = plan.format;
    options.has_output = plan.target != Target::None;
    options.base = plan.base;
    if (plan.hasBuildId) options.build_id = plan.buildId;
    std::string autoReport;
    if (std::optional<int> failed = ReadCaves(invocation, image, options, autoReport, streams))
        return *failed;
    const patch::Setup setup = patch::CheckSetup(image, options);
    if (const patch::SetupProblem& problem = setup.problem;
        problem.kind != patch::SetupProblemKind::None) {
        const std::string text = patch::DescribeSetupProblem(problem, QuotedPath(plan.image));
        // A base that cannot place the file is the command line's fault.
        if (problem.kind == patch::SetupProblemKind::Misplaced) {
            ReportUsage(streams.err, text);
            return kExitUsage;
        }
        ReportError(streams.err, 0, text);
        ReportError(streams.err, 0, "nothing was written");
        return kExitFailed;
    }

    // Every line checked; nothing is written unless all pass.
    patch::Planner planner(image, options, setup);
    // A large set's lines are checked, and their report made, on these too.
    WorkThreads threads(std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1);
    patch::PatchSet patches;
    // The report is shown only once every line passed.
    ReportText reportText;
    reportText.Append(autoReport);
    Isa overlapIsa = Isa::Arm;  // whose address width overlaps are named in
    int status = kExitOk;
    // What a checked line leaves, taken in the lines' order.
    auto commit = [&](long number, const CommandResult& result, patch::CheckedBranch& checked) {
        if (number == 0)
            ReportCommandLine(streams.err, result);
        else
            ReportAll(streams.err, number, result.messages);
        if (result.status != kExitOk) {
            // A bad command line is a usage error; a bad input line fails the run.
            status = std::max(status, number == 0 ? result.status : kExitFailed);
            return;
        }
        reportText.Add(checked, patches.size());
        overlapIsa = checked.isa;
        patch::AddRecords(patches, std::move(checked), static_cast<int>(number));
    };
    auto take = [&](long number, std::string_view line, std::span<const std::string_view> words,
                    const CommandResult* problem) {
        if (problem != nullptr) {
            ReportAll(streams.err, number, problem->messages);
            status = kExitFailed;
            return;
        }
        patch::ExpectSplit split = patch::SplitExpect(words);
        if (number == 0 && invocation.patch.expect) {
            if (split.expect) {
                ReportUsage(streams.err, "old bytes given twice: --expect and \"=\"");
                status = kExitUsage;
                return;
            }
            split.expect = std::string(*invocation.patch.expect);
        }
        patch::CheckedBranch checked;
        const CommandResult result =
            patch::CheckLine(planner, invocation.branch, image, split.branch, line, split.expect,
                             static_cast<int>(number), checked);
        commit(number, result, checked);
    };
    const std::span<const std::string_view> words(invocation.words);
    if (words.size() > 1) {
        for (const std::string_view word : words.subspan(1)) {
            const std::string where = Join({"argument ", Quoted(word), " "});
            if (std::optional<std::string> problem =
                    FindUnreadableByte(word, where, TextSource::Argument)) {
                ReportUsage(streams.err, *problem);
                return kExitUsage;
            }
        }
        take(0, {}, words.subspan(1), nullptr);
    } else {
        std::ostringstream unused;
        const Isa commentIsa =
            branch.isaGiven ? branch.isa : image.default_isa.value_or(branch.isa);
        // A patcher waiting silently on a terminal looks hung.
        const bool typed = &streams.in == &std::cin && file_io::StandardInputIsTerminal();
        if (typed)
            streams.err << kProgram << ": reading patch lines from the terminal; end with Ctrl-D\n"
                        << std::flush;
        // Lines that cannot see each other's checks are checked many at once;
        // lines typed at a terminal are answered as they come.
        const bool together = planner.LinesIndependent() && !typed;
        LineChecks checks(
            threads,
            [&](LineChecks::Line& line) {
                const patch::ExpectSplit split = patch::SplitExpect(line.words);
                line.checked = patch::CheckedBranch{};
                line.result =
                    patch::CheckLine(planner, invocation.branch, image, split.branch, line.text,
                                     split.expect, static_cast<int>(line.number), line.checked);
            },
            [&](LineChecks::Line& line) {
                if (line.unread) return take(line.number, line.text, {}, &line.result);
                commit(line.number, line.result, line.checked);
            });
        const LinesRead lines =
            ReadLines(streams.in, unused, commentIsa,
                      [&](long number, std::string_view line,
                          std::span<const std::string_view> split, const CommandResult* problem) {
                          if (together) return checks.Add(number, line, split, problem);
                          take(number, line, split, problem);
                      });
        checks.Finish();
        if (!lines.readError.empty()) {
            ReportError(streams.err, 0,
                        Join({"cannot read patch lines from standard input: ", lines.readError}));
            status = kExitFailed;
        } else if (status == kExitOk && patches.empty()) {
            // Replacing the file with itself would still break its hard links.
            ReportError(streams.err, 0, "no patch lines on standard input");
            status = kExitFailed;
        }
    }
    for (const patch::Overlap& overlap : patches.FindOverlaps()) {
        ReportError(streams.err, 0, patch::DescribeOverlap(overlap, overlapIsa, setup.offsets));
        status = kExitFailed;
    }
    if (status != kExitOk) {
        ReportError(streams.err, 0, "nothing was written");
        return status;
    }
    reportText.ReadOldBytes(patches, image, file, setup.offsets, threads);
    // What was checked must still be the file's content: pages of a file
    // shortened meanwhile read as zeros.
    if (const file_io::Status same = mapped.Unchanged(); !same.ok()) {
        ReportError(streams.err, 0, FileErrorText(same));
        ReportError(streams.err, 0, "nothing was written");
        return kExitFailed;
    }

    // The report goes where the patch file does not.
    std::ostream& report = fileToStdout && writes ? streams.err : streams.out;

    std::string backupPath;  // where --backup kept the original, once it did
    bool olderBackup = false;  // that backup was there before, and is kept as it was
    if (writes && plan.target != Target::None) {
        file_io::Status written = file_io::Status::Ok();
        if (plan.target == Target::PatchFile) {
            const patch::PatchFile made =
                patch::MakePatchFile(patches, image, file, plan.format, setup.build_id);
            if (!made.error.empty()) {
                // The writers number lines; a branch on the command line has none.
                ReportError(streams.err, 0, made.line == 0 ? made.what : made.error);
                ReportError(streams.err, 0, "nothing was written");
                return kExitFailed;
            }
            if (!plan.output) {
                streams.out.write(reinterpret_cast<const char*>(made.bytes.data()),
                                  static_cast<std::streamsize>(made.bytes.size()));
                if (!streams.out.flush()) {
                    ReportError(streams.err, 0, kWriteFailed);
                    return kExitFailed;
                }
            } else {
                written = file_io::WriteNewFile(*plan.output, made.bytes);
            }
        } else {
            read.image.reset();  // its views point into the mapping, closed by the write
            std::vector<file_io::Edit> edits;
            for (const patch::PatchRecord& record : patches.records())
                edits.push_back({record.offset, record.bytes});
            if (plan.target == Target::InPlace)
                written =
                    file_io::ReplaceFile(plan.image, mapped, edits,
                                         {invocation.patch.backupSuffix.value_or(std::string()),
                                          &backupPath, &olderBackup});
            else
                written = file_io::WriteNewFile(*plan.output, mapped, edits);
        }
        if (!written.ok()) {
            const std::string& path = plan.target == Target::InPlace ? plan.image : *plan.output;
            ReportError(streams.err, 0, FileErrorText(written));
            // Whether anything stands: the file unit leaves the old file
            // whole unless the new one already replaced it.
            if (written.replaced()) {
                ReportError(streams.err, 0, Join({"the patch was written to ", QuotedPath(path)}));
            } else if (plan.target == Target::InPlace) {
                ReportError(streams.err, 0,
                            Join({"nothing was written: ", QuotedPath(plan.image), " is as it was"}));
            } else {
                ReportError(
                    streams.err, 0,
                    Join({"nothing was written: ", QuotedPath(plan.image), " is untouched and ",
                          QuotedPath(path), written.not_made() ? " was not made" : " is as it was"}));
            }
            return kExitFailed;
        }
        if (codeSigned && !patches.records().empty()) {
            const std::string& path = plan.target == Target::Copy ? *plan.output : plan.image;
            streams.err << kProgram << ": warning: the code signature (LC_CODE_SIGNATURE) of "
                        << QuotedPath(path)
                        << (plan.target == Target::PatchFile
                                ? " will no longer match its code once the patch is applied"
                                : " no longer matches its code")
                        << ": re-sign it (codesign or ldid) before it runs\n";
        }
        // Beside the file a symbolic link leads to, which may be elsewhere.
        if (!backupPath.empty())
            reportText.Append(olderBackup
                                  ? Join({"the older backup ", backupPath, " is kept as it was\n"})
                                  : Join({"the original is kept as ", backupPath, "\n"}));
    }
    reportText.WriteTo(report, patches, threads);
    if (!report.flush()) {
        // The patch stands; saying only that the output failed would hide it.
        if (writes && plan.target != Target::None) {
            const std::string where = plan.target == Target::InPlace ? QuotedPath(plan.image)
                                      : plan.output                  ? QuotedPath(*plan.output)
                                                    : std::string("standard output");
            ReportError(streams.err, 0,
                        Join({"the patch was written to ", where,
                              ", but the report could not be written"}));
        } else {
            ReportError(streams.err, 0, kWriteFailed);
        }
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace brantix::cli
