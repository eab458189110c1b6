#include "patch_plan.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "bits.h"
#include "hex.h"
#include "veneers.h"

namespace brantix::patch {

namespace {

using image::CodeState;
using image::Image;
using image::ImageKind;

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

Isa ImageIsa(const Image& image, const PlanOptions& options) {
    return options.isa ? *options.isa : image.default_isa.value_or(options.fallback);
}

// --arch, else the file's own core (a DS ROM's ARM9 or ARM7), else the
// instruction set's default.
Arch ArchFor(const image::Image& image, const PlanOptions& options, Isa isa) {
    if (options.arch) return *options.arch;
    if (image.default_arch && isa != Isa::A64) return *image.default_arch;
    return DefaultArch(isa);
}

Problem Fault(ProblemKind kind, Isa isa) {
    Problem problem;
    problem.kind = kind;
    problem.isa = isa;
    return problem;
}

}  // namespace

Setup CheckSetup(const Image& image, const PlanOptions& options) {
    Setup setup;
    SetupProblem& problem = setup.problem;
    const Isa isa = ImageIsa(image, options);
    problem.placement = image::CheckPlacement(image, options.base.value_or(0),
                                              options.base.value_or(0), options.base.has_value(), isa);
    if (problem.placement.kind != image::PlacementKind::None) {
        problem.kind = SetupProblemKind::Misplaced;
        return setup;
    }
    if (options.isa && !image::IsaOfMachine(image, *options.isa)) {
        problem.kind = SetupProblemKind::IsaNotTheFiles;
        problem.isa = *options.isa;
        problem.image_isa = *image.default_isa;
        return setup;
    }
    if (image.kind == ImageKind::Nso && options.has_output &&
        options.format != PatchFormat::Ips32 && options.format != PatchFormat::Pchtxt) {
        problem.kind = SetupProblemKind::NsoWrittenItself;
        return setup;
    }
    if (options.format == PatchFormat::Pchtxt) {
        if (image.kind == ImageKind::Nso && options.build_id) {
            problem.kind = SetupProblemKind::BuildIdOfModule;
            problem.build_id = image.build_id;
            return setup;
        }
        if (image.kind == ImageKind::Nso) {
            setup.build_id = ReadHexBytes(image.build_id).value_or(std::vector<std::uint8_t>{});
        } else if (!options.build_id) {
            problem.kind = SetupProblemKind::BuildIdMissing;
            return setup;
        } else {
            setup.build_id = *options.build_id;
        }
    }
    if (image.kind == ImageKind::Nso)
        setup.offsets =
            options.format == PatchFormat::Ips32 ? OffsetKind::Ips32Module : OffsetKind::Module;
    else if (options.format == PatchFormat::Pchtxt)
        setup.offsets = OffsetKind::PchtxtFile;
    return setup;
}

Planner::Planner(const Image& image, const PlanOptions& options, const Setup& setup)
    : image_(image), options_(options), kind_(setup.offsets) {
    if (options.caves) placer_.emplace(*options.caves);
    if (image.kind == ImageKind::Nso) {
        for (const image::Segment& segment : image.segments) {
            if (segment.memory_size == 0) continue;
            moduleBegin_ = std::min(moduleBegin_, segment.address);
            moduleLast_ = std::max(moduleLast_, segment.memory_last());
        }
    }
}

OriginState Planner::StateAtOrigin(std::uint64_t origin) const {
    OriginState result;
    Isa isa = ImageIsa(image_, options_);
    // Where the origin lies comes first: a state or reach message about an
    // address the file does not hold would send the user the wrong way.
    const std::optional<image::Location> at = image::FindBytes(image_, origin, 2);
    if (!at) {
        result.isa = isa;
        result.arch = ArchFor(image_, options_, isa);
        result.problem = std::make_unique<Problem>(Fault(ProblemKind::NotLocated, isa));
        result.problem->where = image::Locate(image_, origin, 2).problem;
        return result;
    }
    // Before the symbols' states: what holds a data address is what the
    // user needs to hear.
    if (image::NotCode why = image::WhyNotCode(image_, origin);
        why.kind != image::NotCodeKind::None) {
        result.isa = isa;
        result.arch = ArchFor(image_, options_, isa);
        result.problem = std::make_unique<Problem>(Fault(ProblemKind::OriginNotCode, isa));
        result.problem->origin = origin;
        result.problem->not_code = why.kind;
        result.problem->text = std::move(why.name);
        return result;
    }
    const CodeState state = image::StateAt(image_, origin);
    if (state == CodeState::Data) {
        result.isa = isa;
        result.arch = ArchFor(image_, options_, isa);
        result.problem = std::make_unique<Problem>(Fault(ProblemKind::OriginIsData, isa));
        result.problem->origin = origin;
        return result;
    }
    if (!options_.isa && (state == CodeState::Arm || state == CodeState::Thumb))
        isa = state == CodeState::Arm ? Isa::Arm : Isa::Thumb;
    if (options_.isa && (state == CodeState::Arm || state == CodeState::Thumb) &&
        state != StateOf(isa)) {
        result.problem = std::make_unique<Problem>(Fault(ProblemKind::OriginNotGivenIsa, isa));
        Problem& problem = *result.problem;
        problem.origin = origin;
        problem.state = state;
    }
    result.isa = isa;
    result.arch = ArchFor(image_, options_, isa);
    return result;
}

std::optional<Problem> Planner::StateProblem(const BranchForm& form, Isa isa,
                                             std::uint64_t destination, CodeState there) const {
    ProblemKind kind = ProblemKind::None;
    if (there == CodeState::Data) {
        kind = ProblemKind::DestinationIsData;
    } else if (isa != Isa::A64 && (there == CodeState::Arm || there == CodeState::Thumb)) {
        const bool stays = there == StateOf(isa);
        if (form.op == BranchOp::BLX && stays) kind = ProblemKind::BlxStaysInState;
        if (form.op != BranchOp::BLX && !stays) kind = ProblemKind::CallDoesNotSwitch;
    }
    // Made only when there is one: this runs for every line.
    if (kind == ProblemKind::None) return std::nullopt;
    Problem problem = Fault(kind, isa);
    problem.form = form;
    problem.destination = destination;
    problem.state = there;
    return problem;
}

// The origin's state is checked alone first; a 4-byte instruction may
// still end in a literal pool or in code of the other state.
std::optional<Problem> Planner::SeamProblem(const BranchForm& form, Isa isa, std::uint64_t origin,
                                            std::size_t size) const {
    if (image_.states.empty()) return std::nullopt;  // every byte's state unknown
    const CodeState first = image::StateAt(image_, origin);
    for (std::uint64_t at = origin + 1; at < origin + size; ++at) {
        const CodeState state = image::StateAt(image_, at);
        if (state == first || state == CodeState::Unknown) continue;
        if (state != CodeState::Data && state == StateOf(isa)) continue;
        Problem problem = Fault(
            state == CodeState::Data ? ProblemKind::RunsIntoData : ProblemKind::RunsIntoOtherState,
            isa);
        problem.form = form;
        problem.origin = origin;
        problem.at = at;
        problem.state = state;
        return problem;
    }
    return std::nullopt;
}

// What the patch file's offsets reach, checked with the other rules so
// that a dry run tells it and every line past it is named.
std::optional<Problem> Planner::LimitProblem(std::uint64_t offset) const {
    ProblemKind kind = ProblemKind::None;
    switch (options_.format) {
        case PatchFormat::None:
            break;
        case PatchFormat::Ips:
            if (offset > kIpsMaxOffset) kind = ProblemKind::PastIpsLimit;
            break;
        case PatchFormat::Ips32:
            if (offset > kIps32MaxOffset) kind = ProblemKind::PastIps32Limit;
            break;
        case PatchFormat::Pchtxt:
            if (offset > kIps32MaxOffset - kPchtxtOffsetShift) kind = ProblemKind::PastPchtxtLimit;
            break;
    }
    if (kind == ProblemKind::None) return std::nullopt;
    Problem problem = Fault(kind, Isa::Arm);
    problem.offset = offset;
    return problem;
}

// Where a record at this place goes, in the offsets the output counts.
std::optional<Problem> Planner::RecordOffset(const image::Location& where, Isa isa,
                                             std::uint64_t& offset) const {
    switch (kind_) {
        case OffsetKind::File:
            if (!where.file_offset) return Fault(ProblemKind::NotStoredPlainly, isa);
            offset = *where.file_offset;
            break;
        case OffsetKind::Module:
            offset = *where.module_offset;
            break;
        case OffsetKind::Ips32Module:
            offset = *where.module_offset + kPchtxtOffsetShift;
            break;
        case OffsetKind::PchtxtFile:
            if (!where.file_offset) return Fault(ProblemKind::NotStoredPlainly, isa);
            if (*where.file_offset < kPchtxtOffsetShift) {
                Problem problem = Fault(ProblemKind::PchtxtBeforeShift, isa);
                problem.offset = *where.file_offset;
                return problem;
            }
            offset = *where.file_offset - kPchtxtOffsetShift;
            break;
    }
    return std::nullopt;
}

// A veneer's own record: in the file, in an NSO's text, within the patch
// file's reach.
std::optional<Problem> Planner::VeneerRecord(CheckedVeneer& veneer, Isa isa) const {
    const VeneerPlan& plan = veneer.plan;
    const image::LocateResult located = image::Locate(image_, plan.address, plan.bytes.size());
    if (!located.location) {
        Problem problem = Fault(ProblemKind::VeneerNotLocated, isa);
        problem.where = located.problem;
        return problem;
    }
    const image::Location& where = *located.location;
    if (image_.kind == ImageKind::Nso && image_.segments[where.segment].name != "text") {
        Problem problem = Fault(ProblemKind::VeneerOutsideText, isa);
        problem.at = plan.address;
        problem.text = image_.segments[where.segment].name;
        return problem;
    }
    if (std::optional<Problem> problem = RecordOffset(where, isa, veneer.offset)) return problem;
    if (std::optional<Problem> problem = LimitProblem(veneer.offset + plan.bytes.size() - 1))
        return problem;
    veneer.bytes = plan.bytes;
    return std::nullopt;
}

// Whether the instruction at a Thumb origin is a 32-bit one: its first
// halfword says so, and both halfwords are in the file and in one state.
bool Planner::OverThumb32(Isa isa, std::uint64_t origin) const {
    if (isa != Isa::Thumb) return false;
    const std::optional<image::Location> at = image::FindBytes(image_, origin, 4);
    if (!at) return false;
    std::array<std::uint8_t, 2> first{at->bytes[0], at->bytes[1]};
    SwapCodeOrder(first, isa, image_.code_big_endian);
    if (!IsThumb32(LoadLe16(first))) return false;
    return !SeamProblem(BranchForm{}, isa, origin, 4);
}

CheckedBranch Planner::Check(const PatchRequest& request) {
    // Filled in place and returned as the one object: a branch is large.
    CheckedBranch checked;
    Check(request, StateAtOrigin(request.origin), checked);
    return checked;
}

void Planner::Check(const PatchRequest& request, const OriginState& state,
                    CheckedBranch& checked) {
    const std::uint64_t origin = request.origin;
    const std::uint64_t destination = request.destination;
    const Isa isa = state.isa;
    if (state.problem) {
        checked.Fail(*state.problem);
        return;
    }
    auto fail = [&checked](Problem problem) { checked.Fail(std::move(problem)); };
    // Before reach: no veneer or cave brings a branch out of the module.
    if (image_.kind == ImageKind::Nso && (destination < moduleBegin_ || destination > moduleLast_)) {
        Problem problem = Fault(ProblemKind::NsoDestinationOutside, isa);
        problem.destination = destination;
        problem.begin = moduleBegin_;
        problem.end = moduleLast_;
        return fail(std::move(problem));
    }
    // A destination beyond the form's reach, or in a state the form cannot
    // switch to, goes through a veneer when there are caves: the branch,
    // in its own form, then goes to the veneer.
    BranchForm form = request.form;
    std::uint64_t branchTo = destination;
    const CodeState there = image::StateAt(image_, destination);
    const bool switches = isa != Isa::A64 && form.op != BranchOp::BLX &&
                          (there == CodeState::Arm || there == CodeState::Thumb) &&
                          there != StateOf(isa);
    // Asked only where it decides something: with caves, or for a branch
    // that did not encode.
    auto beyond = [&] { return BeyondReach(state.arch, request.form, origin, destination); };
    if (placer_ && (switches || beyond()) && there != CodeState::Data &&
        FormError(state.arch, VeneerBranchForm(state.arch, form)).empty()) {
        if (image_.code_big_endian) return fail(Fault(ProblemKind::VeneerInBigEndian, isa));
        VeneerRequest wanted;
        wanted.arch = state.arch;
        wanted.form = form;
        wanted.origin = origin;
        wanted.destination = destination;
        if (there == CodeState::Arm || there == CodeState::Thumb)
            wanted.destinationState = there == CodeState::Arm ? Isa::Arm : Isa::Thumb;
        wanted.named = options_.veneer_register;
        wanted.preferShort = options_.veneer_short;
        wanted.positionIndependent = image_.position_independent;
        VeneerPlacer::Placement placement = placer_->Place(wanted, request.line);
        if (placement.plan.problem != VeneerPlanProblem::None) {
            Problem problem = Fault(ProblemKind::NoVeneer, isa);
            problem.form = form;
            problem.origin = origin;
            problem.veneer = std::move(placement);
            problem.auto_none = options_.auto_found_none;
            return fail(std::move(problem));
        }
        checked.veneer = std::make_unique<CheckedVeneer>();
        CheckedVeneer& veneer = *checked.veneer;
        veneer.destination = destination;
        veneer.shared = placement.shared;
        veneer.shared_with = placer_->placed()[placement.veneer].lines.front();
        veneer.plan = std::move(placement.plan);
        form = veneer.plan.branchForm;
        branchTo = veneer.plan.address;
    }
    // Before the encoding: a call into the other state is more likely the
    // wrong mnemonic than a misaligned destination.
    if (std::optional<Problem> problem = StateProblem(
            form, isa, branchTo, branchTo == destination ? there : image::StateAt(image_, branchTo)))
        return fail(std::move(*problem));
    EncodedBranch encoded = EncodeBranch(state.arch, form, origin, branchTo);
    if (!encoded.error.empty()) {
        Problem problem = Fault(ProblemKind::NotEncoded, isa);
        problem.text = encoded.error;
        // Out of reach with no cave: where a veneer could go is the answer.
        problem.veneer_hint = !placer_ && beyond() && VeneerBranchForm(state.arch, form) == form;
        return fail(std::move(problem));
    }
    if (encoded.destinationEvened) {
        Problem problem = Fault(ProblemKind::DestinationOdd, isa);
        problem.destination = destination;
        return fail(std::move(problem));
    }
    // A 16-bit branch over a 32-bit instruction would leave its second
    // halfword to run when the branch is not taken: a width left to the
    // tool takes the old one's, else a NOP fills the rest.
    bool filled = false;
    if (encoded.size == 2 && OverThumb32(isa, origin)) {
        if (form.op == BranchOp::B && form.width == ThumbWidth::Shortest) {
            BranchForm wide = form;
            wide.width = ThumbWidth::Wide;
            if (EncodingFor(state.arch, wide) != nullptr) {
                EncodedBranch widened = EncodeBranch(state.arch, wide, origin, branchTo);
                if (widened.error.empty()) encoded = std::move(widened);
            }
        }
        filled = encoded.size == 2;
    }
    const std::size_t size = filled ? 4 : encoded.size;

    // The core wraps at the address space's end; a patch must not. The PC
    // is taken unwrapped: at FFFFFFFC an A32 PC reads 4 past the top, yet a
    // branch back from there reaches without wrapping. (A64's PC is the
    // origin; 32-bit addresses plus 8 fit in 64 bits.)
    std::uint64_t pc = origin + encoded.row->pcOffset;
    if (encoded.row->alignPc) pc &= ~std::uint64_t{3};
    const std::uint64_t landing =
        branchTo & (isa == Isa::Thumb ? ~std::uint64_t{1} : ~std::uint64_t{0});
    if ((encoded.immediate >= 0) != (landing >= pc)) {
        Problem problem = Fault(ProblemKind::WrapsAddressSpace, isa);
        problem.origin = origin;
        problem.destination = branchTo;
        return fail(std::move(problem));
    }

    const std::optional<image::Location> located = image::FindBytes(image_, origin, size);
    if (!located) {
        Problem problem = Fault(ProblemKind::NotLocated, isa);
        problem.where = image::Locate(image_, origin, size).problem;
        return fail(std::move(problem));
    }
    const image::Location& where = *located;
    if (std::optional<Problem> problem = SeamProblem(form, isa, origin, size))
        return fail(std::move(*problem));
    if (image_.kind == ImageKind::Nso) {
        if (image_.segments[where.segment].name != "text") {
            Problem problem = Fault(ProblemKind::NsoOutsideText, isa);
            problem.origin = origin;
            problem.text = image_.segments[where.segment].name;
            return fail(std::move(problem));
        }
    }

    if (const image::WriteBlock block = image::WriteRefusal(image_, where);
        block.kind != image::WriteBlockKind::None) {
        Problem problem = Fault(block.kind == image::WriteBlockKind::Compressed
                                    ? ProblemKind::PartCompressed
                                    : ProblemKind::Sealed,
                                isa);
        problem.origin = origin;
        problem.offset = block.offset;
        problem.text = block.what;
        return fail(std::move(problem));
    }

    // Shown and compared in the file's order.
    const std::span<const std::uint8_t> oldBytes = where.bytes;
    if (request.expected) {
        const ExpectedBytes& expected = *request.expected;
        if (!expected.readable) {
            Problem problem = Fault(ProblemKind::ExpectedUnreadable, isa);
            problem.text = expected.typed;
            return fail(std::move(problem));
        }
        if (expected.bytes.size() != size) {
            Problem problem = Fault(ProblemKind::ExpectedSize, isa);
            problem.text = expected.typed;
            problem.form = form;
            problem.origin = origin;
            problem.wanted_size = expected.bytes.size();
            problem.size = size;
            return fail(std::move(problem));
        }
        std::vector<std::uint8_t> wanted = expected.bytes;
        if (!expected.file_order) SwapCodeOrder(wanted, isa, image_.code_big_endian);
        if (!std::equal(oldBytes.begin(), oldBytes.end(), wanted.begin())) {
            Problem problem = Fault(ProblemKind::ExpectedDiffer, isa);
            problem.origin = origin;
            problem.found.assign(oldBytes.begin(), oldBytes.end());
            problem.wanted = std::move(wanted);
            return fail(std::move(problem));
        }
    }

    if (std::optional<Problem> problem = RecordOffset(where, isa, checked.offset))
        return fail(std::move(*problem));
    if (std::optional<Problem> problem = LimitProblem(checked.offset))
        return fail(std::move(*problem));
    if (checked.veneer && !checked.veneer->shared) {
        if (std::optional<Problem> problem = VeneerRecord(*checked.veneer, isa))
            return fail(std::move(*problem));
    }

    checked.isa = isa;
    checked.arch = state.arch;
    checked.big_endian = image_.code_big_endian;
    checked.origin = origin;
    checked.offset_kind = kind_;
    checked.old_bytes = oldBytes;
    // MOV R8,R8, as the veneers pad: one filler that every core runs as a
    // NOP, where BF00 is one only from Thumb-2 on.
    if (filled) StoreLe16(std::span(encoded.bytes).subspan(2), PadUnit(Isa::Thumb));
    checked.bytes.assign(encoded.bytes.begin(), encoded.bytes.begin() + static_cast<long>(size));
    checked.filled = filled;
    SwapCodeOrder(checked.bytes, isa, image_.code_big_endian);
}

BranchMatch InstructionAt(const BranchPlace& place, std::span<const std::uint8_t> bytes) {
    // Decoded in the core's order.
    std::array<std::uint8_t, 4> instruction{};
    if (bytes.size() > instruction.size()) return {};
    std::copy(bytes.begin(), bytes.end(), instruction.begin());
    const std::span<std::uint8_t> word(instruction.data(), bytes.size());
    SwapCodeOrder(word, place.isa, place.big_endian);
    return MatchBranchBytes(place.isa, place.arch, place.origin, word);
}

const Problem& CheckedBranch::problem() const {
    static const Problem kNone;
    return failed ? *failed : kNone;
}

BranchMatch CheckedBranch::Now() const {
    const std::span<const std::uint8_t> written = bytes;
    return InstructionAt(place(), filled ? written.first(2) : written);
}

bool PatchPlan::ok() const {
    if (setup.problem.kind != SetupProblemKind::None || !overlaps.empty()) return false;
    return std::all_of(outcomes.begin(), outcomes.end(),
                       [](const CheckedBranch& outcome) { return outcome.ok(); });
}

namespace {

template <class Checked>
void AddCheckedRecords(PatchSet& set, Checked&& checked, int line) {
    // Moved out where the caller gives the branch up, else copied.
    const auto take = [](auto& bytes) {
        if constexpr (std::is_lvalue_reference_v<Checked>)
            return ByteRun(bytes);
        else
            return ByteRun(std::move(bytes));
    };
    set.Add(checked.offset, take(checked.bytes), line, checked.origin);
    if (checked.veneer && !checked.veneer->shared)
        set.Add(checked.veneer->offset, take(checked.veneer->bytes), line,
                checked.veneer->plan.address);
}

}  // namespace

void AddRecords(PatchSet& set, const CheckedBranch& checked, int line) {
    AddCheckedRecords(set, checked, line);
}

void AddRecords(PatchSet& set, CheckedBranch&& checked, int line) {
    AddCheckedRecords(set, std::move(checked), line);
}

PatchPlan PlanPatch(const Image& image, std::span<const PatchRequest> requests,
                    const PlanOptions& options) {
    PatchPlan plan;
    plan.setup = CheckSetup(image, options);
    if (plan.setup.problem.kind != SetupProblemKind::None) return plan;
    Planner planner(image, options, plan.setup);
    plan.outcomes.reserve(requests.size());
    for (const PatchRequest& request : requests) {
        plan.outcomes.push_back(planner.Check(request));
        const CheckedBranch& outcome = plan.outcomes.back();
        if (outcome.ok()) AddRecords(plan.set, outcome, request.line);
    }
    plan.overlaps = plan.set.FindOverlaps();
    return plan;
}

std::span<const std::uint8_t> OriginalBytes(const Image& image, std::span<const std::uint8_t> file,
                                            OffsetKind kind, std::uint64_t offset,
                                            std::size_t size) {
    const auto within = [size](std::span<const std::uint8_t> bytes, std::uint64_t at) {
        if (at > bytes.size() || size > bytes.size() - at) return std::span<const std::uint8_t>();
        return bytes.subspan(static_cast<std::size_t>(at), size);
    };
    switch (kind) {
        case OffsetKind::File:
            return within(file, offset);
        case OffsetKind::PchtxtFile:
            if (offset > UINT64_MAX - kPchtxtOffsetShift) return {};
            return within(file, offset + kPchtxtOffsetShift);
        case OffsetKind::Ips32Module:
            if (offset < kPchtxtOffsetShift) return {};
            offset -= kPchtxtOffsetShift;
            [[fallthrough]];
        case OffsetKind::Module:
            for (const image::Segment& segment : image.segments) {
                if (!segment.module_offset || offset < *segment.module_offset) continue;
                const std::span<const std::uint8_t> bytes =
                    within(segment.content, offset - *segment.module_offset);
                if (!bytes.empty()) return bytes;
            }
            return {};
    }
    return {};
}

PatchFile MakePatchFile(const PatchSet& set, const Image& image,
                        std::span<const std::uint8_t> file, PatchFormat format,
                        std::span<const std::uint8_t> build_id) {
    if (format == PatchFormat::Pchtxt) return WritePchtxt(set, build_id);
    // A module's offsets count from its header: the unchanged bytes are
    // the loaded module's, not the file's.
    if (image.kind == ImageKind::Nso)
        return WriteIps32(set, [&image, file](std::uint64_t offset) -> std::optional<std::uint8_t> {
            const std::span<const std::uint8_t> byte =
                OriginalBytes(image, file, OffsetKind::Ips32Module, offset, 1);
            if (byte.empty()) return std::nullopt;
            return byte[0];
        });
    if (format == PatchFormat::Ips32) return WriteIps32(set, OriginalFrom(file));
    return WriteIps(set, OriginalFrom(file));
}

}  // namespace brantix::patch
