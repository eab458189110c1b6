// Cost of one command and of a batch, through the same entry point as the
// program: arguments in, text out.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "brantix_cli.h"

namespace {

void BM_EncodeArguments(benchmark::State& state) {
    const std::vector<std::string> args = {"--check", "1000", "2000", "BL"};
    for (auto _ : state) {
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        benchmark::DoNotOptimize(brantix::cli::RunCli(args, in, out, err));
    }
}
BENCHMARK(BM_EncodeArguments);

// Lines per second of a batch that mixes encodes and decodes.
void BM_Batch(benchmark::State& state) {
    std::string input;
    const auto lines = state.range(0);
    for (std::int64_t i = 0; i < lines; ++i) {
        input += i % 2 == 0 ? "8000 " + std::to_string(9000 + 4 * i) + " BLNE\n"
                            : "decode 8000 FE0300EA\n";
    }
    const std::vector<std::string> args = {"-"};
    for (auto _ : state) {
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        benchmark::DoNotOptimize(brantix::cli::RunCli(args, in, out, err));
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_Batch)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
