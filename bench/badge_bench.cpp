// Drawing the badge overlay from the polyline table, as every badge update
// does (no cached images): one figure and "9+" at the largest size, and the
// one-figure overlay at the common 100 % and 150 % sizes.
#include <benchmark/benchmark.h>

#include "badge.h"

namespace {

void BM_DrawBadge(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const auto size = static_cast<int>(state.range(1));
    for (auto _ : state) {
        auto image = velmorin::draw_badge(count, size);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DrawBadge)
    ->ArgNames({"count", "size"})
    ->Args({7, 64})
    ->Args({10, 64})
    ->Args({8, 64})
    ->Args({7, 16})
    ->Args({10, 24});

}  // namespace

BENCHMARK_MAIN();
