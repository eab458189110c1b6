// One keystroke's pass of the core: clean the changed text, compute the
// offset text, build the opcode text.
#include <benchmark/benchmark.h>

#include <string>

#include "branch_offset.h"
#include "branch_opcode.h"

namespace {

void KeystrokePass(benchmark::State& state, const std::string& origin,
                   const std::string& destination) {
    for (auto _ : state) {
        const brantix::HexEntryResult entry =
            brantix::FilterHexEntry(destination, static_cast<std::int32_t>(destination.size()));
        const std::string offset = brantix::BranchOffsetText(origin, entry.text);
        const std::string opcode = brantix::BuildOpcodeText(offset, 14);
        benchmark::DoNotOptimize(opcode.data());
    }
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
    for (std::int64_t i = 0; i < state.range(0); ++i) paste.push_back("0x1F g"[i % 6]);
    KeystrokePass(state, "1000", paste);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KeystrokePaste)->RangeMultiplier(4)->Range(1 << 9, 30000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
