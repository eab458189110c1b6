// The planner as a library call: requests as data in, records or problems
// out, on a small ELF whose mapping symbols give ARM, Thumb and data.
#include "patch_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "elf_writer.h"
#include "image.h"

namespace brantix::patch {
namespace {

using image::fixtures::ElfFile;
using image::fixtures::WriteElf;

using Bytes = std::vector<std::uint8_t>;

// ARM at 0x8000, Thumb at 0x8100, data at 0x8200, at file offset 0x100.
Bytes MixedElf() {
    // One segment of 0x300 bytes, so an address less 0x7F00 is its file offset and 0x8300 is the
    // first address outside. Each mapping symbol holds until the next one; the data runs from
    // 0x8200 to the end.
    ElfFile f;
    f.segments = {{0x100, 0x8000, 0x300, 0x300, 5, 1}};
    f.sections = {{0x8000, 0x300, 6}};
    f.symtab = {{"$a", 0x8000, 0, 0, 1}, {"$t", 0x8100, 0, 0, 1}, {"$d", 0x8200, 0, 0, 1}};
    return WriteElf(f);
}

// The other fields keep their defaults, so a test names only the instruction set and the
// operation.
BranchForm Form(Isa isa, BranchOp op) {
    BranchForm form;
    form.isa = isa;
    form.op = op;
    return form;
}

// The line is the request's label: the overlap checks below tell requests apart by it. The
// expected bytes are left unset, and a test that wants them adds them afterwards.
PatchRequest Request(std::uint64_t origin, std::uint64_t destination, BranchForm form, int line) {
    PatchRequest request;
    request.origin = origin;
    request.destination = destination;
    request.form = form;
    request.line = line;
    return request;
}

TEST(PlanPatch, ChecksEachRequestAndTheWholeSet) {
    const Bytes file = MixedElf();
    const image::ImageResult read = image::ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    const BranchForm armBl = Form(Isa::Arm, BranchOp::BL);
    const BranchForm thumbBl = Form(Isa::Thumb, BranchOp::BL);

    // The outcomes keep this order, so the request of line n is outcomes[n - 1]. A refused request
    // does not stop the ones after it.
    std::vector<PatchRequest> requests = {
        Request(0x8000, 0x8010, armBl, 1),
        Request(0x8100, 0x8120, thumbBl, 2),
        Request(0x8200, 0x8000, armBl, 3),
        Request(0x8004, 0x8100, armBl, 4),
        Request(0x81FE, 0x8100, thumbBl, 5),
        Request(0x8008, 0x8010, armBl, 6),
        Request(0x8008, 0x8020, armBl, 7),
        Request(0x9000, 0x8000, armBl, 8),
        Request(0x800C, 0x8010, armBl, 9),
        Request(0x8010, 0x8020, armBl, 10),
    };
    requests[8].expected = ExpectedBytes{true, {0xFF, 0x03, 0x00, 0xEA}, true, "FF0300EA"};
    requests[9].expected = ExpectedBytes{true, {0x00, 0xBF}, false, "BF00"};

    const PatchPlan plan = PlanPatch(*read.image, requests, PlanOptions{});
    ASSERT_EQ(plan.setup.problem.kind, SetupProblemKind::None);
    ASSERT_EQ(plan.outcomes.size(), requests.size());

    // An ARM BL two words on (EB000002), a Thumb BL 0x1C on (F000 F80E),
    // each at its file offset with the bytes it replaces.
    const auto fileBytes = [&file](std::size_t offset) {
        return Bytes(file.begin() + static_cast<long>(offset),
                     file.begin() + static_cast<long>(offset + 4));
    };
    const CheckedBranch& arm = plan.outcomes[0];
    ASSERT_TRUE(arm.ok());
    EXPECT_EQ(arm.isa, Isa::Arm);
    EXPECT_EQ(arm.offset_kind, OffsetKind::File);
    EXPECT_EQ(arm.offset, 0x100u);
    // In ARM state the PC reads 8 ahead: 0x8010 - 0x8008 is 8 bytes, or 2 words, and the word
    // EB000002 is stored low byte first.
    EXPECT_EQ(arm.bytes, (Bytes{0x02, 0x00, 0x00, 0xEB}));
    // The old bytes are the file's own, seen in place.
    EXPECT_EQ(arm.old_bytes.data(), file.data() + 0x100);
    EXPECT_EQ(Bytes(arm.old_bytes.begin(), arm.old_bytes.end()), fileBytes(0x100));
    EXPECT_FALSE(InstructionAt(arm.place(), arm.old_bytes));
    // Decoding the new branch must give back the destination that was asked for.
    EXPECT_EQ(arm.Now().destination, 0x8010u);
    const CheckedBranch& thumb = plan.outcomes[1];
    ASSERT_TRUE(thumb.ok());
    EXPECT_EQ(thumb.isa, Isa::Thumb);  // from the $t, no instruction set given
    // 0x8100 less 0x7F00.
    EXPECT_EQ(thumb.offset, 0x200u);
    // In Thumb state the PC reads 4 ahead: 0x8120 - 0x8104 is 0x1C bytes, or 0xE halfwords. Each
    // halfword is stored low byte first, but the upper halfword, F000, comes first.
    EXPECT_EQ(thumb.bytes, (Bytes{0x00, 0xF0, 0x0E, 0xF8}));

    EXPECT_EQ(plan.outcomes[2].problem().kind, ProblemKind::OriginIsData);
    // BL keeps the current state, so a call from ARM code to 0x8100 would run Thumb code as ARM.
    // The problem carries the state found at the destination.
    EXPECT_EQ(plan.outcomes[3].problem().kind, ProblemKind::CallDoesNotSwitch);
    EXPECT_EQ(plan.outcomes[3].problem().state, image::CodeState::Thumb);
    // The four-byte BL starts on the last Thumb halfword, 0x81FE, and its second half falls on
    // 0x8200, the first data address, which the problem reports.
    EXPECT_EQ(plan.outcomes[4].problem().kind, ProblemKind::RunsIntoData);
    EXPECT_EQ(plan.outcomes[4].problem().at, 0x8200u);
    // Each of the two is good by itself. The clash belongs to the pair, so it shows in
    // plan.overlaps and not in either outcome.
    EXPECT_TRUE(plan.outcomes[5].ok());
    EXPECT_TRUE(plan.outcomes[6].ok());
    EXPECT_EQ(plan.outcomes[7].problem().kind, ProblemKind::NotLocated);
    EXPECT_EQ(plan.outcomes[7].problem().where.kind, image::ImageErrorKind::InNoSegment);
    const Problem& differ = plan.outcomes[8].problem();
    EXPECT_EQ(differ.kind, ProblemKind::ExpectedDiffer);
    // The problem carries both sides: what the file holds at 0x800C, which is offset 0x10C, and
    // what the request wanted.
    EXPECT_EQ(differ.found, fileBytes(0x10C));
    EXPECT_EQ(differ.wanted, (Bytes{0xFF, 0x03, 0x00, 0xEA}));
    const Problem& size = plan.outcomes[9].problem();
    EXPECT_EQ(size.kind, ProblemKind::ExpectedSize);
    EXPECT_EQ(size.wanted_size, 2u);
    EXPECT_EQ(size.size, 4u);

    // Lines 6 and 7 write the same word: the set is not written.
    ASSERT_EQ(plan.overlaps.size(), 1u);
    EXPECT_EQ(plan.overlaps[0].first.line, 6);
    EXPECT_EQ(plan.overlaps[0].second.line, 7);
    // Outcomes 0, 1, 5 and 6 passed, and all four are recorded, the overlapping two included. A
    // caller must ask ok() before writing, since having records does not mean the set may be
    // written.
    EXPECT_EQ(plan.set.records().size(), 4u);
    EXPECT_FALSE(plan.ok());
}

TEST(PlanPatch, WholeImageRulesComeBeforeAnyRequest) {
    const Bytes elf = MixedElf();
    const image::ImageResult read = image::ReadImage(elf, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    const std::vector<PatchRequest> one = {
        Request(0x8000, 0x8010, Form(Isa::Arm, BranchOp::BL), 1)};

    PlanOptions pchtxt;
    pchtxt.format = PatchFormat::Pchtxt;
    pchtxt.has_output = true;
    PatchPlan plan = PlanPatch(*read.image, one, pchtxt);
    EXPECT_EQ(plan.setup.problem.kind, SetupProblemKind::BuildIdMissing);
    // The request is good, as the next plan shows; no outcomes means that planning stopped at the
    // setup.
    EXPECT_TRUE(plan.outcomes.empty());
    // Only the build ID changes between the two plans, so its absence alone caused the refusal.
    pchtxt.build_id = Bytes{0xAB, 0xCD};
    plan = PlanPatch(*read.image, one, pchtxt);
    EXPECT_TRUE(plan.ok());
    EXPECT_EQ(plan.setup.build_id, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(plan.outcomes[0].offset_kind, OffsetKind::PchtxtFile);
    EXPECT_EQ(plan.outcomes[0].offset, 0u);  // file offset 0x100 less the shift

    PlanOptions a64;
    // The request's own form still says ARM, which suits the file; the refusal comes from the
    // option alone.
    a64.isa = Isa::A64;
    plan = PlanPatch(*read.image, one, a64);
    EXPECT_EQ(plan.setup.problem.kind, SetupProblemKind::IsaNotTheFiles);
    EXPECT_EQ(plan.setup.problem.image_isa, Isa::Arm);

    // A raw file whose last byte would lie past 32-bit addresses.
    const Bytes raw(16);
    PlanOptions high;
    // Sixteen bytes from here end at 100000007. ReadImage works in 64 bits and accepts them, so
    // the limit must come from the planner, even with no request and no instruction set given.
    high.base = 0xFFFFFFF8;
    const image::ImageResult placed = image::ReadImage(raw, high.base);
    ASSERT_TRUE(placed.image) << placed.error;
    plan = PlanPatch(*placed.image, {}, high);
    EXPECT_EQ(plan.setup.problem.kind, SetupProblemKind::Misplaced);
    EXPECT_EQ(plan.setup.problem.placement.kind, image::PlacementKind::PastAddresses);
    EXPECT_EQ(plan.setup.problem.placement.highest, 0xFFFFFFFFu);
}

TEST(PlanPatch, PatchFileLimitsAreTheRequestsOwnProblems) {
    // Read at base 0, so addresses equal file offsets. An IPS offset has three bytes and ends at
    // FFFFFF; the file is 16 bytes longer than that range, which leaves room for a branch on
    // either side of the limit.
    const Bytes raw(0x1000010);
    const image::ImageResult read = image::ReadImage(raw, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    PlanOptions ips;
    ips.format = PatchFormat::Ips;
    ips.has_output = true;
    const BranchForm b = Form(Isa::Arm, BranchOp::B);
    const std::vector<PatchRequest> requests = {Request(0xFFFFFC, 0x1000000, b, 1),
                                                Request(0x1000000, 0x1000008, b, 2)};
    const PatchPlan plan = PlanPatch(*read.image, requests, ips);
    ASSERT_EQ(plan.outcomes.size(), 2u);
    // The limit is on where a record starts: FFFFFC still fits in three bytes, though the four
    // bytes written there reach up to 0x1000000. The second request starts at that address and is
    // refused alone, with the plan going on.
    EXPECT_TRUE(plan.outcomes[0].ok());
    EXPECT_EQ(plan.outcomes[1].problem().kind, ProblemKind::PastIpsLimit);
    EXPECT_EQ(plan.outcomes[1].problem().offset, 0x1000000u);
}

}  // namespace
}  // namespace brantix::patch
