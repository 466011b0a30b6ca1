// reduce_row against the plain clamped filter, on rows of random samples.
// Throughput is reported in source samples (columns) per second. The plain
// filter is the benchmark's own; the tests hold the tool's filter to a
// reference of theirs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "row_filter.h"

namespace {

// Every tap of every output pixel clamped to the row: same contract as
// reduce_row.
void reduce_row_plain(const Sample *row_samples, Sum *row_sums, unsigned n)
{
    static const unsigned weights[5] = {1, 3, 4, 3, 1};
    const long last = 3L * n - 1;
    for (unsigned i = 0; i < n; ++i) {
        unsigned s0 = 0, s1 = 0, s2 = 0;
        for (long t = 0; t < 5; ++t) {
            const long x = 3L * i + t - 2; // the first stripe's tap
            s0 += weights[t] * row_samples[std::clamp(x, 0L, last)].c0;
            s1 += weights[t] * row_samples[std::clamp(x + 1, 0L, last)].c1;
            s2 += weights[t] * row_samples[std::clamp(x + 2, 0L, last)].c2;
        }
        row_sums[i] = Sum{static_cast<std::uint16_t>(s0), static_cast<std::uint16_t>(s1),
                          static_cast<std::uint16_t>(s2)};
    }
}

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
    run_filter<reduce_row_plain>(state);
}

// 3000 output pixels: one row of the 9000-column image of bench/run; 40 for
// a short row, where the two clamped edge pixels weigh more.
BENCHMARK(reduce_row_fast)->Arg(3000)->Arg(40);
BENCHMARK(reduce_row_plain_clamped)->Arg(3000)->Arg(40);

} // namespace

BENCHMARK_MAIN();
