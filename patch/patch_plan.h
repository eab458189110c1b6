// The patch room (patch/): planning patches against an image, the patch
// sets and the IPS, IPS32 and pchtxt writers. It includes the core and the
// image room only, and no file I/O.
//
// Planning a patch set against an image: every rule a branch written into
// a file must pass, as one library call that any front end makes. Pure:
// requests as data in (addresses, parsed forms, old bytes as bytes), checked
// records or problems out; nothing is read from text or written anywhere.
//
// How a front end uses it:
//   1. CheckSetup(image, options): the whole image's rules (where the base
//      puts it, --isa against the file, NSO only through a patch file, the
//      pchtxt build ID). A problem here stops the run before any line.
//   2. For each request: StateAtOrigin gives the instruction set in force
//      at the origin (the form and old bytes are read in it), then Check
//      gives the record or the request's problem. A front end that reads
//      all requests first calls PlanPatch instead, which does 1 and 2 and
//      adds the whole set's problems (overlaps).
//   3. Records go into a PatchSet; MakePatchFile writes a patch file from
//      it, or the records are written over the image by the file unit.
// Problems are kinds with values; DescribeProblem (patch_plan_text.h) makes
// their words, once per kind, wherever they are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "branch_forms.h"
#include "image.h"
#include "caves.h"
#include "patch_set.h"
#include "patch_writers.h"
#include "veneer_plan.h"

namespace brantix::patch {

// Where the patched bytes go: the image itself (None), or a patch file.
enum class PatchFormat : std::uint8_t { None, Ips, Ips32, Pchtxt };

struct PlanOptions {
    std::optional<Isa> isa;  // given (--isa); else the file's states, its own set, then fallback
    Isa fallback = Isa::Arm;
    std::optional<Arch> arch;  // the core; else the instruction set's default
    PatchFormat format = PatchFormat::None;
    // Something is written (a copy, the image in place or a patch file);
    // false for a dry run that names no output, which checks the lines only.
    bool has_output = false;
    std::optional<std::uint64_t> base;  // the base the image was read at, as given
    std::optional<std::vector<std::uint8_t>> build_id;  // a pchtxt's module, as given
    // Veneers: with caves (checked by CheckCave), a branch beyond its
    // reach or into a state its form cannot switch to goes through one.
    std::optional<std::vector<Cave>> caves;
    std::optional<AutoRule> auto_found_none;  // --cave auto was given and found nothing
    VeneerRegister veneer_register = VeneerRegister::None;  // named free on every line
    bool veneer_short = false;                              // ADRP/ADD/BR where it reaches
};

// How a record's offset counts, as the report names it: a file offset, a
// module offset (NSO), a module offset plus the pchtxt shift (an IPS32 of
// an NSO), a file offset less that shift (a pchtxt of a plain file).
enum class OffsetKind : std::uint8_t { File, Module, Ips32Module, PchtxtFile };

enum class SetupProblemKind : std::uint8_t {
    None,
    Misplaced,              // placement: the base's problem, a misused command line
    IsaNotTheFiles,         // image_isa, isa (A32/Thumb against AArch64)
    NsoWrittenItself,       // an NSO is patched through an IPS32 or a pchtxt
    BuildIdOfModule,        // a build ID given for an NSO, which has its own (text)
    BuildIdMissing,         // a pchtxt of a file without one, and none given
};

struct SetupProblem {
    SetupProblemKind kind = SetupProblemKind::None;
    Isa isa = Isa::Arm;
    Isa image_isa = Isa::Arm;
    image::PlacementProblem placement;
    std::string build_id;
};

struct Setup {
    SetupProblem problem;  // kind None: the lines may be checked
    OffsetKind offsets = OffsetKind::File;
    std::vector<std::uint8_t> build_id;  // what a pchtxt names: the NSO's, or the one given
};

Setup CheckSetup(const image::Image& image, const PlanOptions& options);

// The old bytes a request expects at its origin.
struct ExpectedBytes {
    // False when the front end could not read them as an opcode: the
    // problem is told where the old bytes are checked, after the branch.
    bool readable = true;
    std::vector<std::uint8_t> bytes;  // in the instruction's order, or the file's
    bool file_order = false;          // typed as bytes (FE0300EA), not as a value
    std::string typed;                // as the user gave them, for the messages
};

struct PatchRequest {
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
    BranchForm form;  // read in the instruction set StateAtOrigin gives
    std::optional<ExpectedBytes> expected;
    int line = 0;  // the input line it came from; 0 for the command line
};

enum class ProblemKind : std::uint8_t {
    None,
    NotLocated,            // where: the origin (or the branch's bytes) is not in the file
    OriginIsData,          // origin
    OriginNotCode,         // origin, not_code, text (its name): ELF headers, data, no section
    OriginNotGivenIsa,     // origin, state: the file's symbols say another state than --isa
    DestinationIsData,     // destination
    BlxStaysInState,       // destination, state: BLX to code of the origin's state
    CallDoesNotSwitch,     // form, destination, state: BL/B to code of the other state
    NotEncoded,            // text: the core's words (reach, alignment, core)
    DestinationOdd,        // destination
    WrapsAddressSpace,     // origin, destination
    RunsIntoData,          // form, origin, at
    RunsIntoOtherState,    // form, origin, at, state
    NsoOutsideText,        // origin, text (the segment's name)
    NsoDestinationOutside, // destination, begin, end (the module's last address)
    ExpectedUnreadable,    // text: the old bytes as typed, not read as an opcode
    ExpectedSize,          // text, form, origin, wanted_size, size (the branch's)
    ExpectedDiffer,        // origin, found, wanted (both in the file's order)
    NotStoredPlainly,      // the origin's bytes are compressed (or not in the file)
    PartCompressed,        // origin, text (the DS part): its bytes are BLZ-compressed in the ROM
    Sealed,                // origin, offset, text (the range): a DS ROM's header or secure area
    PchtxtBeforeShift,     // offset: a file offset below 0x100
    PastIpsLimit,          // offset
    PastIps32Limit,        // offset
    PastPchtxtLimit,       // offset
    // Veneers.
    NoVeneer,              // form, origin, veneer: the placement that failed, auto_none
    VeneerInBigEndian,     // veneers are not written into BE32 code
    VeneerNotLocated,      // where: the veneer's bytes in no segment's file bytes
    VeneerOutsideText,     // at, text: an NSO's veneer outside its text
};

struct Problem {
    ProblemKind kind = ProblemKind::None;
    Isa isa = Isa::Arm;  // addresses are shown in its width
    BranchForm form;
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
    std::uint64_t at = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::size_t wanted_size = 0;
    image::CodeState state = image::CodeState::Unknown;
    std::vector<std::uint8_t> found;
    std::vector<std::uint8_t> wanted;
    std::string text;
    image::ImageError where;  // NotLocated, VeneerNotLocated
    image::NotCodeKind not_code = image::NotCodeKind::None;  // OriginNotCode
    bool veneer_hint = false;  // NotEncoded beyond reach without caves: --cave would do
    std::optional<VeneerPlacer::Placement> veneer;  // NoVeneer
    std::optional<AutoRule> auto_none;               // NoVeneer
};

// The instruction set in force at an origin: --isa, else the state the
// file's symbols give it, else the image's own, else the fallback; with
// the problem that stops the request there (not located, data, a state
// other than --isa), if there is one.
struct OriginState {
    Isa isa = Isa::Arm;
    Arch arch = Arch::V7;
    // Made only when there is one: asked for every line, and a Problem
    // held in place is a large object to make.
    std::unique_ptr<Problem> problem;
};

// The veneer a branch goes through: placed by this line (its record
// follows), or shared with an earlier one.
struct CheckedVeneer {
    VeneerPlan plan;
    std::uint64_t destination = 0;  // the line's own
    bool shared = false;
    int shared_with = 0;             // the line that placed it
    std::uint64_t offset = 0;        // in the branch's offset kind; not shared
    std::vector<std::uint8_t> bytes;  // in the file's order; not shared
};

// Where a branch is and how its bytes decode there.
struct BranchPlace {
    Isa isa = Isa::Arm;
    Arch arch = Arch::V7;
    bool big_endian = false;  // BE32 code: words and halfwords the other way round
    std::uint64_t origin = 0;
};

// One request checked: its record, or the problem that fails it.
struct CheckedBranch {
    // Kind None: the fields below hold the record. Held out of line: most
    // lines pass, and a large set makes one of these for each.
    const Problem& problem() const;
    void Fail(Problem problem) { failed = std::make_unique<Problem>(std::move(problem)); }
    std::unique_ptr<Problem> failed;
    Isa isa = Isa::Arm;
    Arch arch = Arch::V7;
    bool big_endian = false;  // BE32 code: words and halfwords the other way round
    std::uint64_t origin = 0;
    OffsetKind offset_kind = OffsetKind::File;
    std::uint64_t offset = 0;  // in offset_kind's count
    // The image's own bytes written over, as the file holds them: a view,
    // valid while the image is. Not read by the check (unless old bytes
    // were given to compare): a large set in a random order reads them
    // later, in the file's order.
    std::span<const std::uint8_t> old_bytes;
    ByteRun bytes;        // the new ones, in the file's order
    bool filled = false;  // a NOP after it fills an old 32-bit one
    std::unique_ptr<CheckedVeneer> veneer;  // the branch goes through it; out of line too
    bool ok() const { return !failed; }
    BranchPlace place() const { return {isa, arch, big_endian, origin}; }
    // The branch written, as its bytes decode (a filler after it left out).
    BranchMatch Now() const;
};

// The instruction `bytes` (as the file holds them: a branch's old or new
// ones) are at the place, decoded in its state; no row: not a branch.
// Worded only where it is shown (DescribeMatch).
BranchMatch InstructionAt(const BranchPlace& place, std::span<const std::uint8_t> bytes);

// A checked branch's records into the set: the branch, and its veneer
// where this line placed it (a shared one is the placing line's). The
// second form moves the bytes out of `checked`.
void AddRecords(PatchSet& set, const CheckedBranch& checked, int line);
void AddRecords(PatchSet& set, CheckedBranch&& checked, int line);

// The per-request rules against one image, under one setup.
class Planner {
   public:
    // image must outlive the planner; setup from CheckSetup without a problem.
    Planner(const image::Image& image, const PlanOptions& options, const Setup& setup);

    OriginState StateAtOrigin(std::uint64_t origin) const;
    // Whether lines may be checked in any order, on several threads at
    // once: no line's check sees another's (veneers are placed as lines
    // come, each seeing the caves the ones before it took).
    bool LinesIndependent() const { return !placer_; }

    // Every rule, in the order a user is told them: where the origin lies,
    // its state, the veneer it needs (placed in the caves: later requests
    // share it), the destination's state, the encoding, the bytes written
    // (in the file, one state, an NSO's text), the old bytes, the offset
    // and the patch file's limits.
    CheckedBranch Check(const PatchRequest& request);
    // The same into `checked`, a default-made one, with the origin's state
    // the front end already asked for (StateAtOrigin(request.origin)) to
    // read the form in: a large set checks each line without a copy.
    void Check(const PatchRequest& request, const OriginState& state, CheckedBranch& checked);

   private:
    // `there`: the destination's state.
    std::optional<Problem> StateProblem(const BranchForm& form, Isa isa, std::uint64_t destination,
                                        image::CodeState there) const;
    std::optional<Problem> SeamProblem(const BranchForm& form, Isa isa, std::uint64_t origin,
                                       std::size_t size) const;
    bool OverThumb32(Isa isa, std::uint64_t origin) const;
    std::optional<Problem> LimitProblem(std::uint64_t offset) const;
    std::optional<Problem> RecordOffset(const image::Location& where, Isa isa,
                                        std::uint64_t& offset) const;
    std::optional<Problem> VeneerRecord(CheckedVeneer& veneer, Isa isa) const;

    const image::Image& image_;
    PlanOptions options_;
    OffsetKind kind_ = OffsetKind::File;
    std::uint64_t moduleBegin_ = UINT64_MAX;
    std::uint64_t moduleLast_ = 0;  // the module's last address: it may end at 2^64
    std::optional<VeneerPlacer> placer_;  // with caves
};

// The whole job at once: the setup, each request's outcome in order, the
// records of those that passed and every pair of them writing one byte.
struct PatchPlan {
    Setup setup;
    std::vector<CheckedBranch> outcomes;  // one per request; empty after a setup problem
    PatchSet set;                         // the records that passed, by the requests' lines
    std::vector<Overlap> overlaps;        // into set; a plan with any writes nothing
    bool ok() const;                      // no problem anywhere: the set may be written
};

PatchPlan PlanPatch(const image::Image& image, std::span<const PatchRequest> requests,
                    const PlanOptions& options);

// The image's own bytes that `size` bytes written at `offset` (in `kind`'s
// count) replace: the file's, or an NSO's module's; empty where the image
// holds none there.
std::span<const std::uint8_t> OriginalBytes(const image::Image& image,
                                            std::span<const std::uint8_t> file, OffsetKind kind,
                                            std::uint64_t offset, std::size_t size);

// The patch file of the set: IPS and IPS32 from the file's own bytes (an
// NSO's module bytes for IPS32), pchtxt naming build_id.
PatchFile MakePatchFile(const PatchSet& set, const image::Image& image,
                        std::span<const std::uint8_t> file, PatchFormat format,
                        std::span<const std::uint8_t> build_id);

}  // namespace brantix::patch
