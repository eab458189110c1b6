// patch: IMAGE [ORIGIN DESTINATION [MNEMONIC [OPERANDS]]], or patch lines
// from standard input. Every line is checked against the image before a
// byte is written; then the patched image or a patch file is written whole.
#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "address_reading.h"
#include "batch.h"
#include "commands.h"
#include "file_io.h"
#include "hex.h"
#include "image.h"
#include "options.h"
#include "patch_set.h"
#include "patch_writers.h"
#include "caves.h"
#include "text_util.h"
#include "veneer_messages.h"
#include "veneer_plan.h"
#include "words.h"

namespace brantix::cli {

namespace {

using image::CodeState;
using image::Image;
using image::ImageKind;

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

// How an offset in the report is named, and what it counts.
// A pchtxt line's offset plus its shift is the IPS32 offset, so a pchtxt
// for a file other than a module carries its file offsets less the shift.
enum class OffsetKind { File, Module, Ips32Module, PchtxtFile };

std::string_view OffsetName(OffsetKind kind) {
    switch (kind) {
        case OffsetKind::File:
            return "file";
        case OffsetKind::Module:
            return "module";
        case OffsetKind::Ips32Module:
            return "ips32";
        case OffsetKind::PchtxtFile:
            return "pchtxt";
    }
    return "file";
}

// One name after symlinks are followed, not one inode: a hard link is a
// name of its own, which -o replaces and leaves the image as it was.
bool SamePath(const std::string& a, const std::string& b) {
    std::error_code error;
    const std::filesystem::path first = std::filesystem::weakly_canonical(
        std::filesystem::path(std::u8string(a.begin(), a.end())), error);
    if (error) return false;
    const std::filesystem::path second = std::filesystem::weakly_canonical(
        std::filesystem::path(std::u8string(b.begin(), b.end())), error);
    return !error && first == second;
}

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
    plan.format = options.format;
    plan.output = options.output;
    if (options.format != PatchFormat::None) {
        if (options.inPlace) return "--in-place and --format are two outputs; give one";
        plan.target = Target::PatchFile;
    } else if (options.inPlace) {
        if (options.output) return "-o and --in-place are two outputs; give one";
        plan.target = Target::InPlace;
    } else if (options.output) {
        plan.target = SamePath(*options.output, plan.image) ? Target::InPlace : Target::Copy;
    } else if (!options.dryRun) {
        return "no output: give -o FILE, --in-place or --format ips|ips32|pchtxt (or --dry-run)";
    }
    if (options.backupSuffix) {
        if (plan.target != Target::InPlace)
            return "--backup keeps the original of --in-place; there is none to keep here";
        if (options.backupSuffix->empty()) return "--backup needs a SUFFIX";
        if (const file_io::Status suffix = file_io::CheckBackupSuffix(*options.backupSuffix);
            !suffix.ok())
            return Join({"--backup: ", Escaped(suffix.message())});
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
        if (hex.size() > 64 || hex.size() % 2 != 0 || hex.empty())
            return Join(
                {"--build-id ", Quoted(hex), " is not an even number of hex digits, 64 at most"});
        const std::optional<std::vector<std::uint8_t>> bytes = ReadHexBytes(hex);
        if (!bytes) return Join({"--build-id ", Quoted(hex), " is not hex"});
        plan.buildId = *bytes;
        plan.hasBuildId = true;
    }
    return std::nullopt;
}

// The instruction bytes as the core writes them (little-endian words and
// halfwords) from the file's order, or back: a BE32 image holds each word
// or halfword the other way round.
void SwapCodeOrder(std::span<std::uint8_t> bytes, Isa isa, bool codeBigEndian) {
    if (!codeBigEndian) return;
    const std::size_t unit = isa == Isa::Thumb ? 2 : 4;
    for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
        const std::span<std::uint8_t> piece = bytes.subspan(i, unit);
        std::reverse(piece.begin(), piece.end());
    }
}

// Whether old bytes were typed as bytes (FE0300EA, FE 03 00 EA), which
// are the file's order, rather than as an instruction's value (0xEA0003FE,
// .inst, Thumb's halfwords), which a BE32 file holds the other way round.
bool InMemoryOrder(std::span<const std::string_view> parts) {
    for (const std::string_view part : parts) {
        if (!std::all_of(part.begin(), part.end(), [](char c) { return IsHexDigit(c); }))
            return false;
    }
    return parts.size() == 1 || parts[0].size() == 2;
}

std::string_view StateWord(CodeState state) {
    switch (state) {
        case CodeState::Arm:
            return "ARM";
        case CodeState::Thumb:
            return "Thumb";
        default:
            return image::CodeStateName(state);
    }
}

CodeState StateOf(Isa isa) {
    switch (isa) {
        case Isa::Arm:
            return CodeState::Arm;
        case Isa::Thumb:
            return CodeState::Thumb;
        case Isa::A64:
            return CodeState::A64;
    }
    return CodeState::Unknown;
}

// "BL 8001236", "TBNZ W5 #3 8000100", as decode prints a branch.
std::string DecodedText(const DecodedBranch& decoded, Isa isa) {
    std::string text = decoded.mnemonic;
    if (!decoded.operands.empty()) text += Join({" ", decoded.operands});
    return Join({text, " ", AddressText(isa, decoded.destination)});
}

// What one line asks for, checked: the record and its report line.
struct CheckedLine {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> fileBytes;
    std::string report;
    // A veneer the line placed: its record, beside the branch's.
    bool veneer = false;
    std::uint64_t veneerOffset = 0;
    std::vector<std::uint8_t> veneerBytes;
};

// What the lines' veneers go into, and how they are made.
struct VeneerSetup {
    patch::VeneerPlacer* placer = nullptr;  // nullptr: no --cave given
    patch::VeneerRegister named = patch::VeneerRegister::None;
    bool preferShort = false;
    std::string autoNone;  // --cave auto found nothing: its rule, for the lines' errors
};

class Patcher {
   public:
    Patcher(const Invocation& invocation, const Plan& plan, const Image& image,
            VeneerSetup veneers)
        : invocation_(invocation), image_(image), format_(plan.format), veneers_(veneers) {
        if (image.kind == ImageKind::Nso) {
            kind_ =
                plan.format == PatchFormat::Ips32 ? OffsetKind::Ips32Module : OffsetKind::Module;
            for (const image::Segment& segment : image.segments) {
                moduleBegin_ = std::min(moduleBegin_, segment.address);
                moduleEnd_ = std::max(moduleEnd_, segment.memory_end());
            }
        } else if (plan.format == PatchFormat::Pchtxt) {
            kind_ = OffsetKind::PchtxtFile;
        }
    }

    // One line's words: the record, or the messages that fail it.
    CommandResult Check(std::span<const std::string_view> words, std::string_view line,
                        std::optional<std::string_view> expect, long number,
                        CheckedLine& checked) const;

   private:
    std::optional<std::string> VeneerRecord(const patch::VeneerPlan& plan, Isa isa,
                                            CheckedLine& checked) const;
    std::optional<std::uint64_t> RecordOffset(const image::Location& where,
                                              std::string& problem) const;
    Isa IsaAt(std::uint64_t origin, CommandResult& result) const;
    std::optional<std::string> StateProblem(const BranchForm& form, Isa isa,
                                            std::uint64_t destination) const;
    std::optional<std::string> SeamProblem(const BranchForm& form, Isa isa, std::uint64_t origin,
                                           std::size_t size) const;

    std::optional<std::string> LimitProblem(std::uint64_t offset) const;

    const Invocation& invocation_;
    const Image& image_;
    PatchFormat format_ = PatchFormat::None;
    OffsetKind kind_ = OffsetKind::File;
    std::uint64_t moduleBegin_ = UINT64_MAX;
    std::uint64_t moduleEnd_ = 0;
    VeneerSetup veneers_;
};

// --isa, else the state the file's symbols give the origin, else the
// image's own instruction set, else arm.
Isa Patcher::IsaAt(std::uint64_t origin, CommandResult& result) const {
    const BranchOptions& options = invocation_.branch;
    const CodeState state = image::StateAt(image_, origin);
    Isa isa = options.isaGiven ? options.isa : image_.default_isa.value_or(options.isa);
    if (state == CodeState::Data) {
        Fail(result, kExitFailed,
             Join({"origin ", AddressText(isa, origin),
                   " is data ($d in the file's mapping symbols), not code"}));
        return isa;
    }
    if (!options.isaGiven && (state == CodeState::Arm || state == CodeState::Thumb))
        isa = state == CodeState::Arm ? Isa::Arm : Isa::Thumb;
    if (options.isaGiven && (state == CodeState::Arm || state == CodeState::Thumb) &&
        state != StateOf(isa)) {
        Fail(result, kExitFailed,
             Join({"origin ", AddressText(isa, origin), " is ", StateWord(state),
                   " code by the file's symbols, not --isa ", IsaName(isa)}));
    }
    return isa;
}

std::optional<std::string> Patcher::StateProblem(const BranchForm& form, Isa isa,
                                                 std::uint64_t destination) const {
    const CodeState there = image::StateAt(image_, destination);
    if (there == CodeState::Data)
        return Join({"destination ", AddressText(isa, destination),
                     " is data ($d in the file's mapping symbols), not code"});
    if (isa == Isa::A64 || (there != CodeState::Arm && there != CodeState::Thumb)) return {};
    const CodeState here = StateOf(isa);
    if (form.op == BranchOp::BLX) {
        if (there != here) return {};
        return Join({"BLX switches to ", isa == Isa::Arm ? "Thumb" : "ARM", " but ",
                     AddressText(isa, destination), " is ", StateWord(there),
                     " code, as the origin is: BL is the call that stays in a state"});
    }
    if (there == here) return {};
    return Join({FormMnemonic(form), " from ", StateWord(here), " code to ",
                 AddressText(isa, destination), ", which is ", StateWord(there),
                 " code, does not switch state: BLX is the call that switches state"});
}

// The origin's state is checked alone first; a 4-byte instruction may
// still end in a literal pool or in code of the other state.
std::optional<std::string> Patcher::SeamProblem(const BranchForm& form, Isa isa,
                                                std::uint64_t origin, std::size_t size) const {
    const CodeState first = image::StateAt(image_, origin);
    for (std::uint64_t at = origin + 1; at < origin + size; ++at) {
        const CodeState state = image::StateAt(image_, at);
        if (state == first || state == CodeState::Unknown) continue;
        const std::string what =
            Join({"the ", FormMnemonic(form), " at ", AddressText(isa, origin), " runs into "});
        if (state == CodeState::Data) {
            return Join(
                {what, "data at ", AddressText(isa, at), " ($d in the file's mapping symbols)"});
        }
        if (state == StateOf(isa)) continue;
        return Join({what, StateWord(state), " code at ", AddressText(isa, at)});
    }
    return std::nullopt;
}

// What the patch file's offsets reach, checked with the other rules so
// that a dry run tells it and every line past it is named.
std::optional<std::string> Patcher::LimitProblem(std::uint64_t offset) const {
    switch (format_) {
        case PatchFormat::None:
            return std::nullopt;
        case PatchFormat::Ips:
            if (offset <= patch::kIpsMaxOffset) return std::nullopt;
            return Join({"offset ", HexText(offset),
                         " is past the 16 MiB limit of IPS (offsets up to FFFFFF); IPS32 "
                         "reaches 4 GiB"});
        case PatchFormat::Ips32:
            if (offset <= patch::kIps32MaxOffset) return std::nullopt;
            return Join({"offset ", HexText(offset),
                         " is past the 4 GiB limit of IPS32 (offsets up to FFFFFFFF)"});
        case PatchFormat::Pchtxt:
            if (offset <= patch::kIps32MaxOffset - patch::kPchtxtOffsetShift) return std::nullopt;
            return Join({"offset ", HexText(offset), " is past what a pchtxt line reaches (",
                         HexText(patch::kIps32MaxOffset - patch::kPchtxtOffsetShift),
                         ", as its reader adds 100)"});
    }
    return std::nullopt;
}

// Where a record at this place goes in the offsets the output counts.
std::optional<std::uint64_t> Patcher::RecordOffset(const image::Location& where,
                                                   std::string& problem) const {
    switch (kind_) {
        case OffsetKind::File:
            if (!where.file_offset) break;
            return *where.file_offset;
        case OffsetKind::Module:
            return *where.module_offset;
        case OffsetKind::Ips32Module:
            return *where.module_offset + patch::kPchtxtOffsetShift;
        case OffsetKind::PchtxtFile:
            if (!where.file_offset) break;
            if (*where.file_offset < patch::kPchtxtOffsetShift) {
                problem = Join({"a pchtxt cannot write file offset ", HexText(*where.file_offset),
                                ": its lines count from 0x100 (offset_shift), the header of "
                                "the module it is for"});
                return std::nullopt;
            }
            return *where.file_offset - patch::kPchtxtOffsetShift;
    }
    problem = "the bytes are not stored plainly in the file";
    return std::nullopt;
}

// The veneer's own record: in the file, in an NSO's text, in the patch
// file's reach.
std::optional<std::string> Patcher::VeneerRecord(const patch::VeneerPlan& plan, Isa isa,
                                                 CheckedLine& checked) const {
    const image::LocateResult located = image::Locate(image_, plan.address, plan.bytes.size());
    if (!located.location) return Escaped(located.error);
    const image::Location& where = *located.location;
    if (image_.kind == ImageKind::Nso && image_.segments[where.segment].name != "text") {
        return Join({"the veneer at ", AddressText(isa, plan.address), " is in the ",
                     image_.segments[where.segment].name,
                     " segment; a Switch module is patched in text"});
    }
    std::string problem;
    const std::optional<std::uint64_t> offset = RecordOffset(where, problem);
    if (!offset) return Join({"the veneer at ", AddressText(isa, plan.address), ": ", problem});
    if (std::optional<std::string> limit = LimitProblem(*offset + plan.bytes.size() - 1))
        return limit;
    checked.veneer = true;
    checked.veneerOffset = *offset;
    checked.veneerBytes = plan.bytes;
    return std::nullopt;
}

CommandResult Patcher::Check(std::span<const std::string_view> words, std::string_view line,
                             std::optional<std::string_view> expect, long number,
                             CheckedLine& checked) const {
    CommandResult result;
    if (words.size() < 2)
        return UsageError(words.empty() ? "missing ORIGIN and DESTINATION" : "missing DESTINATION");
    BranchOptions reading = invocation_.branch;
    reading.exact = true;
    reading.isa = reading.isaGiven ? reading.isa : image_.default_isa.value_or(reading.isa);
    const std::optional<std::uint64_t> origin =
        ReadAddress("origin", words[0], line, reading, result);
    if (!origin) return result;
    const std::optional<std::uint64_t> destination =
        ReadAddress("destination", words[1], line, reading, result);
    if (!destination) return result;

    // Where the origin lies comes first: a state or reach message about an
    // address the file does not hold would send the user the wrong way.
    if (const image::LocateResult at = image::Locate(image_, *origin, 2); !at.location)
        return Failure(Escaped(at.error));
    const Isa isa = IsaAt(*origin, result);
    if (result.status != kExitOk) return result;
    const Arch arch = invocation_.branch.arch.value_or(DefaultArch(isa));
    const std::span<const std::string_view> formWords = words.subspan(2);
    const ParsedForm parsed =
        ParseBranchForm(isa, formWords.empty() ? std::string_view("B") : formWords[0],
                        formWords.empty() ? formWords : formWords.subspan(1));
    if (!parsed.error.empty()) return UsageError(Escaped(parsed.error));

    // A destination beyond the form's reach, or in a state the form cannot
    // switch to, goes through a veneer when caves are given: the branch,
    // in its own form, then goes to the veneer.
    BranchForm form = parsed.form;
    std::uint64_t branchTo = *destination;
    std::optional<patch::VeneerPlacer::Placement> veneer;
    const CodeState there = image::StateAt(image_, *destination);
    const bool switches = isa != Isa::A64 && form.op != BranchOp::BLX &&
                          (there == CodeState::Arm || there == CodeState::Thumb) &&
                          there != StateOf(isa);
    const bool beyond = patch::BeyondReach(arch, form, *origin, *destination);
    if ((switches || beyond) && veneers_.placer != nullptr && there != CodeState::Data &&
        FormError(arch, patch::VeneerBranchForm(arch, form)).empty()) {
        if (image_.code_big_endian)
            return Failure("veneers are not written into big-endian (BE32) code");
        patch::VeneerRequest request;
        request.arch = arch;
        request.form = form;
        request.origin = *origin;
        request.destination = *destination;
        if (there == CodeState::Arm || there == CodeState::Thumb)
            request.destinationState = there == CodeState::Arm ? Isa::Arm : Isa::Thumb;
        request.named = veneers_.named;
        request.preferShort = veneers_.preferShort;
        veneer = veneers_.placer->Place(request, static_cast<int>(number));
        if (veneer->plan.problem != patch::VeneerPlanProblem::None)
            return Failure(VeneerPlacementError(*veneer, form, AddressText(isa, *origin),
                                                veneers_.autoNone));
        form = veneer->plan.branchForm;
        branchTo = veneer->plan.address;
    }
    // Before the encoding: a call into the other state is more likely the
    // wrong mnemonic than a misaligned destination.
    if (std::optional<std::string> problem = StateProblem(form, isa, branchTo))
        return Failure(std::move(*problem));
    const EncodedBranch encoded = EncodeBranch(arch, form, *origin, branchTo);
    if (!encoded.error.empty()) {
        // Out of reach with no cave: where a veneer could go is the answer.
        if (beyond && veneers_.placer == nullptr && patch::VeneerBranchForm(arch, form) == form)
            return Failure(Join({Escaped(encoded.error), "; --cave RANGE gives a veneer room"}));
        return Failure(Escaped(encoded.error));
    }
    if (encoded.destinationEvened) {
        return Failure(Join({"destination ", AddressText(isa, *destination),
                             " is odd: a branch lands on an even address; give ",
                             AddressText(isa, *destination - 1)}));
    }
    // The core wraps at the address space's end; a patch must not.
    const std::uint64_t pc = RowPc(*encoded.row, *origin);
    const std::uint64_t landing =
        branchTo & (isa == Isa::Thumb ? ~std::uint64_t{1} : ~std::uint64_t{0});
    if ((encoded.immediate >= 0) != (landing >= pc)) {
        return Failure(Join({"the branch from ", AddressText(isa, *origin), " to ",
                             AddressText(isa, branchTo),
                             " only reaches by wrapping past the end of the address space"}));
    }

    const image::LocateResult located = image::Locate(image_, *origin, encoded.size);
    if (!located.location) return Failure(Escaped(located.error));
    const image::Location& where = *located.location;
    if (std::optional<std::string> problem = SeamProblem(form, isa, *origin, encoded.size))
        return Failure(std::move(*problem));
    if (image_.kind == ImageKind::Nso) {
        if (image_.segments[where.segment].name != "text") {
            return Failure(Join({"origin ", AddressText(isa, *origin), " is in the ",
                                 image_.segments[where.segment].name,
                                 " segment; a Switch module is patched in text"}));
        }
        if (*destination < moduleBegin_ || *destination >= moduleEnd_) {
            return Failure(
                Join({"destination ", AddressText(isa, *destination), " lies outside the module (",
                      AddressText(isa, moduleBegin_), "-", AddressText(isa, moduleEnd_), ")"}));
        }
    }

    // Shown and compared in the file's order; decoded in the core's.
    const std::span<const std::uint8_t> oldBytes = where.bytes;
    std::array<std::uint8_t, 4> old{};
    std::copy(where.bytes.begin(), where.bytes.end(), old.begin());
    const std::span<std::uint8_t> oldInstruction(old.data(), encoded.size);
    SwapCodeOrder(oldInstruction, isa, image_.code_big_endian);
    if (expect) {
        std::vector<std::string_view> parts;
        AppendWords(*expect, parts);
        std::optional<ReadOpcodeResult> wanted = ReadOpcode(parts, isa);
        if (!wanted || wanted->used != parts.size())
            return UsageError(Join({"old bytes ", Quoted(*expect), " are not an opcode"}));
        if (wanted->size != encoded.size) {
            return Failure(
                Join({"old bytes ", Quoted(*expect), " are ", std::to_string(wanted->size),
                      " bytes; the ", FormMnemonic(form), " at ", AddressText(isa, *origin),
                      " writes ", std::to_string(encoded.size)}));
        }
        const std::span<std::uint8_t> wantedBytes(wanted->bytes.data(), wanted->size);
        if (!InMemoryOrder(parts)) SwapCodeOrder(wantedBytes, isa, image_.code_big_endian);
        if (!std::equal(oldBytes.begin(), oldBytes.end(), wantedBytes.begin())) {
            return Failure(
                Join({"the bytes at ", AddressText(isa, *origin), " are ", HexBytesText(oldBytes),
                      ", not ", HexBytesText(wantedBytes), " as expected"}));
        }
    }

    std::string offsetProblem;
    const std::optional<std::uint64_t> offset = RecordOffset(where, offsetProblem);
    if (!offset) {
        if (offsetProblem.starts_with("the bytes"))
            offsetProblem = "the origin's bytes are not stored plainly in the file";
        return Failure(std::move(offsetProblem));
    }
    checked.offset = *offset;
    if (std::optional<std::string> problem = LimitProblem(checked.offset))
        return Failure(std::move(*problem));
    if (veneer && !veneer->shared) {
        if (std::optional<std::string> problem = VeneerRecord(veneer->plan, isa, checked))
            return Failure(std::move(*problem));
    }
    checked.fileBytes.assign(encoded.bytes.begin(),
                             encoded.bytes.begin() + static_cast<long>(encoded.size));
    SwapCodeOrder(checked.fileBytes, isa, image_.code_big_endian);

    std::string& report = checked.report;
    report = Join({AddressText(isa, *origin), " ", OffsetName(kind_), " ", HexText(checked.offset),
                   ": ", HexBytesText(oldBytes)});
    const DecodedBranch was = DecodeBranch(isa, arch, *origin, oldInstruction);
    if (was.error.empty()) report += Join({" (", DecodedText(was, isa), ")"});
    const DecodedBranch now =
        DecodeBranch(isa, arch, *origin, std::span(encoded.bytes.data(), encoded.size));
    report += Join({" -> ", HexBytesText(checked.fileBytes), " (", DecodedText(now, isa), ")"});
    if (veneer) {
        const patch::VeneerPlan& plan = veneer->plan;
        report += Join({"; veneer at ", AddressText(plan.veneerIsa, plan.address), " to ",
                        AddressText(isa, *destination)});
        if (veneer->shared) {
            report += Join({" (shared with line ",
                            std::to_string(veneers_.placer->placed()[veneer->veneer].lines.front()),
                            ")"});
        } else {
            report += Join({" ", OffsetName(kind_), " ", HexText(checked.veneerOffset), ": ",
                            VeneerText(plan)});
        }
    }
    return result;
}

// A line's words split at its "= OLDBYTES" (or "=OLDBYTES"); `text` keeps
// the old bytes' words, which may be blank-separated.
std::span<const std::string_view> SplitExpect(std::span<const std::string_view> words,
                                              std::string& text, bool& found) {
    found = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!words[i].starts_with('=')) continue;
        found = true;
        text = words[i].substr(1);
        for (const std::string_view word : words.subspan(i + 1)) {
            if (!text.empty()) text += ' ';
            text += word;
        }
        return words.first(i);
    }
    return words;
}

std::optional<std::uint8_t> OriginalModuleByte(const Image& image, std::uint64_t offset) {
    if (offset < patch::kPchtxtOffsetShift) return std::nullopt;
    const std::uint64_t module = offset - patch::kPchtxtOffsetShift;
    for (const image::Segment& segment : image.segments) {
        if (segment.module_offset && module >= *segment.module_offset &&
            module - *segment.module_offset < segment.content.size())
            return segment.content[static_cast<std::size_t>(module - *segment.module_offset)];
    }
    return std::nullopt;
}

// A raw file placed so that it ends past the instruction set's addresses
// would have addresses no branch can name.
std::optional<std::string> BaseProblem(const Invocation& invocation, const Plan& plan,
                                       const Image& image, std::uint64_t size) {
    if (!plan.base || image.kind != ImageKind::Raw || size == 0) return std::nullopt;
    const BranchOptions& branch = invocation.branch;
    const Isa isa = branch.isaGiven ? branch.isa : image.default_isa.value_or(branch.isa);
    const std::uint64_t last = isa == Isa::A64 ? UINT64_MAX : UINT32_MAX;
    if (*plan.base <= last && size - 1 <= last - *plan.base) return std::nullopt;
    return Join({"--base ", HexText(*plan.base), ": the file's ", std::to_string(size),
                 " bytes would run past the end of ", IsaName(isa), "'s addresses (", HexText(last),
                 ")"});
}

}  // namespace

int RunPatchCommand(const CommandRow&, const Invocation& invocation, CommandStreams& streams) {
    Plan plan;
    if (std::optional<std::string> problem = MakePlan(invocation, plan)) {
        ReportError(streams.err, 0, Join({*problem, "; see --help"}));
        return kExitUsage;
    }
    const bool fileToStdout = plan.target == Target::PatchFile && !plan.output;
    const bool writes = !invocation.patch.dryRun;
    if (writes && fileToStdout && plan.format != PatchFormat::Pchtxt &&
        &streams.out == &std::cout && file_io::StandardOutputIsTerminal()) {
        ReportError(streams.err, 0,
                    "a binary patch file is not written to a terminal; give -o FILE or redirect "
                    "the output");
        return kExitFailed;
    }

    // Mapped, not read: only the pages the checks touch come into memory,
    // and the patched copy is made from the open file.
    file_io::MappedFile mapped;
    if (file_io::Status status = file_io::MappedFile::Open(plan.image, mapped); !status.ok()) {
        ReportError(streams.err, 0, WithQuotedPath(status.message(), plan.image));
        return kExitFailed;
    }
    const std::span<const std::uint8_t> file = mapped.bytes();
    image::ImageResult read = image::ReadImage(file, plan.base);
    if (!read.image) {
        std::string error = read.error;
        // --base with a file that brings its own addresses is a misused
        // command line, as it is for find.
        const bool misusedBase = error.starts_with("a base address");
        if (misusedBase) error = Join({"--base: ", error});
        ReportError(streams.err, 0, Join({Quoted(plan.image), ": ", Escaped(error)}));
        return misusedBase ? kExitUsage : kExitFailed;
    }
    const Image& image = *read.image;
    const BranchOptions& branch = invocation.branch;
    auto refuse = [&streams](std::string_view message) {
        ReportError(streams.err, 0, message);
        ReportError(streams.err, 0, "nothing was written");
        return kExitFailed;
    };
    if (std::optional<std::string> problem = BaseProblem(invocation, plan, image, file.size())) {
        ReportError(streams.err, 0, Join({*problem, "; see --help"}));
        return kExitUsage;
    }
    if (branch.isaGiven && image.default_isa &&
        (branch.isa == Isa::A64) != (*image.default_isa == Isa::A64)) {
        return refuse(Join({Quoted(plan.image), " holds ", IsaName(*image.default_isa),
                            " code, not --isa ", IsaName(branch.isa)}));
    }
    if (image.kind == ImageKind::Nso && plan.target != Target::None &&
        plan.format != PatchFormat::Ips32 && plan.format != PatchFormat::Pchtxt) {
        return refuse(Join({Quoted(plan.image),
                            " is a Switch module (NSO): it is patched through a patch file, "
                            "--format ips32 or pchtxt, not written itself"}));
    }
    if (plan.format == PatchFormat::Pchtxt) {
        if (image.kind == ImageKind::Nso && plan.hasBuildId) {
            return refuse(Join(
                {"--build-id: ", Quoted(plan.image), " names its own build ID, ", image.build_id}));
        }
        if (image.kind == ImageKind::Nso)
            plan.buildId = *ReadHexBytes(image.build_id);
        else if (!plan.hasBuildId) {
            return refuse(Join({"a pchtxt names its module by build ID: ", Quoted(plan.image),
                                " has none, so give --build-id HEX"}));
        }
    }

    // The caves, each checked whole before any line is.
    const Isa imageIsa = branch.isaGiven ? branch.isa : image.default_isa.value_or(branch.isa);
    std::vector<patch::Cave> caves;
    std::string autoNone;
    std::string autoReport;
    for (const std::string_view typed : invocation.patch.caves) {
        if (EqualsIgnoringCase(typed, "auto")) {
            const patch::AutoCaves found = patch::FindAutoCaves(image);
            const std::string rule(AutoRuleText(found.rule));
            if (found.caves.empty()) autoNone = rule;
            for (const patch::Cave& cave : found.caves) {
                if (patch::CheckCave(image, cave.begin, cave.end, caves).problem.kind !=
                    patch::CaveProblemKind::None)
                    continue;
                caves.push_back(cave);
                autoReport += Join({"--cave auto: ", AddressText(imageIsa, cave.begin), "-",
                                    AddressText(imageIsa, cave.end), " (", rule, ")\n"});
            }
            continue;
        }
        std::string problem;
        const std::optional<std::pair<std::uint64_t, std::uint64_t>> range =
            ReadCaveRange(typed, imageIsa, problem);
        if (!range) {
            ReportError(streams.err, 0, Join({problem, "; see --help"}));
            return kExitUsage;
        }
        const patch::CheckedCave checked =
            patch::CheckCave(image, range->first, range->second, caves);
        if (checked.problem.kind != patch::CaveProblemKind::None)
            return refuse(CaveProblemText(checked.problem, typed, imageIsa, invocation.patch.caves));
        caves.push_back(checked.cave);
    }
    VeneerSetup veneerSetup;
    {
        CommandResult registerProblem;
        const std::optional<patch::VeneerRegister> named =
            ReadVeneerRegisterFor(imageIsa, invocation.veneer.reg, registerProblem);
        if (!named) {
            ReportError(streams.err, 0,
                        Join({registerProblem.messages.back().text, "; see --help"}));
            return kExitUsage;
        }
        veneerSetup.named = *named;
    }
    veneerSetup.preferShort = invocation.veneer.preferShort;
    veneerSetup.autoNone = autoNone;
    patch::VeneerPlacer placer(caves);
    if (!invocation.patch.caves.empty()) veneerSetup.placer = &placer;

    // Every line checked; nothing is written unless all pass.
    const Patcher patcher(invocation, plan, image, veneerSetup);
    patch::PatchSet patches;
    std::vector<std::string> reports;
    int status = kExitOk;
    auto take = [&](long number, std::string_view line, std::span<const std::string_view> words,
                    const CommandResult* problem) {
        if (problem != nullptr) {
            ReportAll(streams.err, number, problem->messages);
            status = kExitFailed;
            return;
        }
        std::string expectText;
        bool found = false;
        const std::span<const std::string_view> branchWords = SplitExpect(words, expectText, found);
        std::optional<std::string_view> expect;
        if (found) expect = expectText;
        if (number == 0 && invocation.patch.expect) {
            if (found) {
                ReportError(streams.err, 0, "old bytes given twice: --expect and \"=\"");
                status = kExitUsage;
                return;
            }
            expect = *invocation.patch.expect;
        }
        CheckedLine checked;
        const CommandResult result = patcher.Check(branchWords, line, expect, number, checked);
        ReportAll(streams.err, number, result.messages);
        if (result.status != kExitOk) {
            // A bad command line is a usage error; a bad input line fails the run.
            status = std::max(status, number == 0 ? result.status : kExitFailed);
            return;
        }
        patches.Add(checked.offset, std::move(checked.fileBytes), static_cast<int>(number));
        if (checked.veneer)
            patches.Add(checked.veneerOffset, std::move(checked.veneerBytes),
                        static_cast<int>(number));
        reports.push_back(std::move(checked.report));
    };
    const std::span<const std::string_view> words(invocation.words);
    if (words.size() > 1) {
        for (const std::string_view word : words.subspan(1)) {
            const std::string where = Join({"argument ", Quoted(word), " "});
            if (std::optional<std::string> problem =
                    FindUnreadableByte(word, where, TextSource::Argument)) {
                ReportError(streams.err, 0, *problem);
                return kExitUsage;
            }
        }
        take(0, {}, words.subspan(1), nullptr);
    } else {
        std::ostringstream unused;
        const Isa commentIsa =
            branch.isaGiven ? branch.isa : image.default_isa.value_or(branch.isa);
        ReadLines(streams.in, unused, commentIsa, take);
    }
    for (const patch::Overlap& overlap : patches.FindOverlaps()) {
        ReportError(streams.err, 0, patch::DescribeOverlap(overlap));
        status = kExitFailed;
    }
    if (status != kExitOk) {
        ReportError(streams.err, 0, "nothing was written");
        return status;
    }

    // The report goes where the patch file does not.
    std::ostream& report = fileToStdout && writes ? streams.err : streams.out;
    std::string reportText = autoReport;
    for (const std::string& line : reports) reportText += Join({line, "\n"});

    if (writes && plan.target != Target::None) {
        file_io::Status written = file_io::Status::Ok();
        if (plan.target == Target::PatchFile) {
            patch::PatchFile made;
            if (plan.format == PatchFormat::Pchtxt)
                made = patch::WritePchtxt(patches, plan.buildId);
            else if (image.kind == ImageKind::Nso)
                made = patch::WriteIps32(patches, [&image](std::uint64_t offset) {
                    return OriginalModuleByte(image, offset);
                });
            else if (plan.format == PatchFormat::Ips32)
                made = patch::WriteIps32(patches, patch::OriginalFrom(file));
            else
                made = patch::WriteIps(patches, patch::OriginalFrom(file));
            if (!made.error.empty()) {
                // The writers number lines; a branch on the command line has none.
                std::string_view error = made.error;
                if (error.starts_with("line 0: ")) error.remove_prefix(8);
                ReportError(streams.err, 0, error);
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
                                         {invocation.patch.backupSuffix.value_or(std::string())});
            else
                written = file_io::WriteNewFile(*plan.output, mapped, edits);
        }
        if (!written.ok()) {
            const std::string& path = plan.target == Target::InPlace ? plan.image : *plan.output;
            ReportError(streams.err, 0, WithQuotedPath(written.message(), path));
            return kExitFailed;
        }
    }
    report << reportText;
    if (!report.flush()) {
        // The patch stands; saying only that the output failed would hide it.
        if (writes && plan.target != Target::None) {
            const std::string where = plan.target == Target::InPlace ? Quoted(plan.image)
                                      : plan.output                  ? Quoted(*plan.output)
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
