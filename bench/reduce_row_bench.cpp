// reduce_row against the plain clamped filter, on rows of random samples.
// Throughput is reported in source samples (columns) per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reference.h"
#include "row_filter.h"

namespace {

std::vector<Sample> random_row(unsigned columns)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<Sample> row(columns);
    for (Sample &s : row)
        s = Sample{static_cast<std::uint16_t>(value(rng)),
                   static_cast<std::uint16_t>(value(rng)),
                   static_cast<std::uint16_t>(value(rng))};
    return row;
}

// Runs `filter` over one row of state.range(0) output pixels.
template <void (*filter)(const Sample *, Sum *, unsigned)>
void run_filter(benchmark::State &state)
{
    const unsigned n = static_cast<unsigned>(state.range(0));
    const std::vector<Sample> samples = random_row(3 * n);
    std::vector<Sum> sums(n);
    for (auto _ : state) {
        filter(samples.data(), sums.data(), n);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 3 * static_cast<std::int64_t>(n));
    state.SetLabel("source samples");
}

void reduce_row_fast(benchmark::State &state) { run_filter<reduce_row>(state); }
void reduce_row_plain_clamped(benchmark::State &state)
{
    run_filter<reduce_row_clamped>(state);
}

// 3000 output pixels: one row of the 9000-column image of bench/run; 40 for
// a short row, where the two clamped edge pixels weigh more.
BENCHMARK(reduce_row_fast)->Arg(3000)->Arg(40);
BENCHMARK(reduce_row_plain_clamped)->Arg(3000)->Arg(40);

} // namespace

BENCHMARK_MAIN();
