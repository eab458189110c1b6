// One keystroke's pass of the core: clean the changed text, compute the
// offset text, build the opcode text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "branch_forms.h"
#include "branch_offset.h"
#include "branch_opcode.h"

namespace {

// Each keystroke benchmark feeds text through the same three steps, where the filtered destination
// goes into the offset and both go into the opcode, so every step depends on the one before. The
// mixed-forms benchmark instead parses its forms and draws its addresses into a table before
// timing starts, and its timed loop does nothing but look up a job and encode it. The random seed
// is fixed, so runs are comparable.
void KeystrokePass(benchmark::State& state, const std::string& origin,
                   const std::string& destination) {
    for (auto _ : state) {
        const brantix::HexEntryResult entry =
            brantix::FilterHexEntry(destination, static_cast<std::int32_t>(destination.size()));
        const std::string offset = brantix::BranchOffsetText(origin, entry.text);
        // 14 is the mnemonic list's index of "B", the entry the floor window also selects.
        const std::string opcode = brantix::BuildOpcodeText(offset, 14, origin, entry.text);
        benchmark::DoNotOptimize(opcode.data());
    }
    // Counts the raw destination text, including characters the filter may drop.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(destination.size()));
}

void BM_KeystrokeEightDigits(benchmark::State& state) {
    KeystrokePass(state, "00001000", "00002000");
}
BENCHMARK(BM_KeystrokeEightDigits);

// Cost against the pasted text's length: expected linear.
void BM_KeystrokePaste(benchmark::State& state) {
    std::string paste;
    // Repeats a six-character pattern that mixes hex digits with "x", a space and "g", so the
    // filter meets both kinds throughout.
    for (std::int64_t i = 0; i < state.range(0); ++i) paste.push_back("0x1F g"[i % 6]);
    KeystrokePass(state, "1000", paste);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KeystrokePaste)->RangeMultiplier(4)->Range(1 << 9, 30000)->Complexity(benchmark::oN);

// Exact encoding of mixed forms of all three instruction sets, each in
// reach: what a batch of script lines costs in the core.
void BM_EncodeMixedForms(benchmark::State& state) {
    struct Job {
        brantix::Arch arch;
        brantix::BranchForm form;
        std::uint64_t origin;
        std::uint64_t destination;
    };
    // clang-format off
    const std::vector<std::pair<brantix::Isa, const char*>> lines = {
        {brantix::Isa::Arm,   "bl"},     {brantix::Isa::Arm,   "bne"},
        {brantix::Isa::Arm,   "blx"},    {brantix::Isa::Thumb, "bl"},
        {brantix::Isa::Thumb, "b"},      {brantix::Isa::Thumb, "bne"},
        {brantix::Isa::Thumb, "blx"},    {brantix::Isa::Thumb, "cbz r3"},
        {brantix::Isa::A64,   "bl"},     {brantix::Isa::A64,   "b.eq"},
        {brantix::Isa::A64,   "cbnz x1"}, {brantix::Isa::A64,  "tbz w5 #3"},
    };
    // clang-format on
    std::mt19937_64 random(1);
    std::vector<Job> jobs;
    for (int i = 0; i < 4096; ++i) {
        const auto& [isa, line] = lines[static_cast<std::size_t>(i) % lines.size()];
        const std::string_view text = line;
        // Only the first space splits: "cbz r3" gives "cbz" and the operand "r3", while "bl" has
        // no space and gets no operands.
        const std::size_t space = text.find(' ');
        const std::vector<std::string_view> operands =
            space == std::string_view::npos ? std::vector<std::string_view>{}
                                            : std::vector<std::string_view>{text.substr(space + 1)};
        const brantix::BranchForm form =
            brantix::ParseBranchForm(isa, text.substr(0, space), operands).form;
        const brantix::Arch arch = brantix::DefaultArch(isa);
        const brantix::BranchReach reach = brantix::ReachOf(arch, form);
        // Multiples of 4 suit all three sets, and the high base leaves room for backward branches
        // without passing zero.
        const std::uint64_t origin = 0x10000000 + (random() % 0x1000000) * 4;
        const std::uint64_t pc =
            isa == brantix::Isa::A64 ? origin : origin + (isa == brantix::Isa::Arm ? 8 : 4);
        // Counts both ends: min -256, max 254 and multiple 2 give 510 / 2 + 1 = 256 distances, so
        // the draw below stays aligned and in reach.
        const auto steps = static_cast<std::uint64_t>(reach.max - reach.min) / reach.multiple + 1;
        const std::int64_t distance =
            reach.min + static_cast<std::int64_t>(random() % steps) * reach.multiple;
        jobs.push_back({arch, form, origin, pc + static_cast<std::uint64_t>(distance)});
    }
    std::size_t next = 0;
    for (auto _ : state) {
        // The mask wraps the index only because the table holds 4096 jobs, a power of two; change
        // both together.
        const Job& job = jobs[next++ & 4095];
        const brantix::EncodedBranch e =
            brantix::EncodeBranch(job.arch, job.form, job.origin, job.destination);
        benchmark::DoNotOptimize(e.bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeMixedForms);

}  // namespace

BENCHMARK_MAIN();
