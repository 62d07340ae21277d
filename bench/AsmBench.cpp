// Assembling one line of N .byte values, N = 10k, 100k, 1M. Time per value stays flat when
// assembling is linear in the line's length; a step that rescans the line per token shows as a
// time per value that grows with N. Next to it, the same numbers read with std::from_chars: the
// floor for any reader of this text.

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include "Assembler.h"

namespace orb {
namespace {

std::string ByteLine(int64_t count) {
  std::string source = ".module\n.byte ";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) source += ", ";
    source += std::to_string(i % 256);
  }
  source += "\n";
  return source;
}

void BM_AssembleByteLine(benchmark::State& state) {
  const std::string source = ByteLine(state.range(0));
  const AssembleOptions options;
  for (auto _ : state) {
    AssembleResult result = Assemble(source, "bench.orbasm", options);
    if (!result.Ok()) {
      state.SkipWithError(result.errors.front().c_str());
      break;
    }
    benchmark::DoNotOptimize(result.bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_AssembleByteLine)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_FromCharsByteLine(benchmark::State& state) {
  const std::string source = ByteLine(state.range(0));
  for (auto _ : state) {
    const char* p = source.data() + source.find(".byte") + 5;
    const char* end = source.data() + source.size();
    unsigned sum = 0;
    while (p < end) {
      while (p < end && (*p == ' ' || *p == ',' || *p == '\n')) ++p;
      unsigned value = 0;
      p = std::from_chars(p, end, value).ptr;
      sum += value;
      if (p < end && *p != ',' && *p != '\n') ++p;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_FromCharsByteLine)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
