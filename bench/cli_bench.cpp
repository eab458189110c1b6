// Cost of one command and of a batch, through the same entry point as the
// program: arguments in, text out.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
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

// Standard output as a pipe to a reader that keeps up: a buffer that is
// emptied when full, so the batch and not the string it writes is timed.
class DiscardBuffer : public std::streambuf {
   public:
    DiscardBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

   protected:
    int_type overflow(int_type c) override {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

   private:
    std::array<char, 64 * 1024> buffer_{};
};

void RunBatch(benchmark::State& state, const std::vector<std::string>& args,
              const std::string& input, std::int64_t lines) {
    for (auto _ : state) {
        std::istringstream in(input);
        DiscardBuffer sink;
        std::ostream out(&sink);
        std::ostringstream err;
        benchmark::DoNotOptimize(brantix::cli::RunCli(args, in, out, err));
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

// Lines per second of a batch that mixes encodes and decodes.
void BM_Batch(benchmark::State& state) {
    std::string input;
    const auto lines = state.range(0);
    for (std::int64_t i = 0; i < lines; ++i) {
        input += i % 2 == 0 ? "8000 " + std::to_string(9000 + 4 * i) + " BLNE\n"
                            : "decode 8000 FE0300EA\n";
    }
    RunBatch(state, {"-"}, input, lines);
}
BENCHMARK(BM_Batch)->Arg(1000)->Arg(100000);

// A million lines of every form of one instruction set, encodes and
// decodes mixed; --isa applies to a whole batch, so one batch per set.
// clang-format off
const std::vector<std::string> kArmLines = {
    "8000 9004 BLNE",
    "1000 2002 BLX",
    "0 2000004",
    "decode 8000 FE0300EA",
    "FFFFFFF0 10 BL",
};
const std::vector<std::string> kThumbLines = {
    "8000000 8001236 BL",
    "1000 1102 BEQ",
    "8000000 8000044 cbz r3",
    "805A660 8062CEC B.W",
    "decode 8000000 01F019F9",
    "F400048A F4000134 BLX",
};
const std::vector<std::string> kA64Lines = {
    "8000000 8000100 tbnz w5, #3",
    "0 7FFFFFC BL",
    "FFFFFFFF00000000 FFFFFFFF00000010 B.NE",
    "0 FFFFC cbnz x30",
    "decode 8000000 05081837",
};
// clang-format on

void BM_IsaBatch(benchmark::State& state, const char* isa, const std::vector<std::string>* forms) {
    constexpr std::int64_t kLines = 1000000;
    std::string input;
    for (std::int64_t i = 0; i < kLines; ++i)
        input.append((*forms)[static_cast<std::size_t>(i) % forms->size()]).append("\n");
    RunBatch(state, {"--isa", isa, "-"}, input, kLines);
}
BENCHMARK_CAPTURE(BM_IsaBatch, arm, "arm", &kArmLines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsaBatch, thumb, "thumb", &kThumbLines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsaBatch, a64, "a64", &kA64Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
