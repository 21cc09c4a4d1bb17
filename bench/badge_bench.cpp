// Drawing the badge overlay from the polyline table, as every badge update
// does (no cached images): one figure and "9+" at the largest size, and the
// one-figure overlay at the common 100 % and 150 % sizes.
//
// Peer (built when cairo is found): the same disk and the same strokes drawn
// by cairo, round caps and joins, into a fresh image of the same size, which
// is what a toolkit drawing of the overlay would cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "badge.h"

#ifdef VELMORIN_BENCH_CAIRO
#include <cairo.h>
#endif

namespace {

// The same counts and sizes for our drawing and its peer.
void badge_cases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"count", "size"})
        ->Args({7, 64})
        ->Args({10, 64})
        ->Args({8, 64})
        ->Args({7, 16})
        ->Args({10, 24});
}

void BM_DrawBadge(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const auto size = static_cast<int>(state.range(1));
    for (auto _ : state) {
        auto image = velmorin::draw_badge(count, size);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DrawBadge)->Apply(badge_cases);

#ifdef VELMORIN_BENCH_CAIRO

struct Point {
    double x, y;
};
using Polyline = std::vector<Point>;

// The figures the benchmark draws, from the badge's glyph table (4 × 6 units).
const std::vector<Polyline> kSeven = {{{0, 0}, {4, 0}, {1.4, 6}}};
const std::vector<Polyline> kEight = {
    {{1.2, 0}, {2.8, 0}, {3.7, 0.8}, {3.7, 2}, {2.8, 2.8}, {1.2, 2.8}, {0.3, 2}, {0.3, 0.8},
     {1.2, 0}},
    {{1.2, 2.8}, {2.8, 2.8}, {3.9, 3.8}, {3.9, 5}, {2.8, 6}, {1.2, 6}, {0.1, 5}, {0.1, 3.8},
     {1.2, 2.8}}};
const std::vector<Polyline> kNine = {{{0.4, 5.6}, {1.2, 6}, {2.8, 6}, {3.9, 4.8}, {3.9, 1.2},
                                      {2.8, 0}, {1.2, 0}, {0.1, 1.1}, {0.1, 2.1}, {1.2, 3.2},
                                      {2.8, 3.2}, {3.9, 2.1}}};
const std::vector<Polyline> kPlus = {{{2, 1.7}, {2, 4.3}}, {{0.7, 3}, {3.3, 3}}};

void BM_CairoBadge(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    std::vector<const std::vector<Polyline>*> figures;
    if (count >= 10)
        figures = {&kNine, &kPlus};
    else
        figures = {count == 8 ? &kEight : &kSeven};
    const double n = size;
    const double k = static_cast<double>(figures.size());
    const double u = n * (k == 1 ? 0.092 : 0.07);
    const double h = std::max(0.55 * u, 0.6);
    const double advance = 4 * u + 0.7 * u;
    const double x0 = (0.7 * u - k * advance + n) / 2;
    const double y0 = (n - 6 * u) / 2;
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0.8980392, 0.22352941, 0.20784314);
        cairo_arc(cr, n / 2, n / 2, n / 2 - 0.25, 0, 6.283185307179586);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 2 * h);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (std::size_t t = 0; t < figures.size(); ++t) {
            for (const auto& line : *figures[t]) {
                for (std::size_t p = 0; p < line.size(); ++p) {
                    const double x = line[p].x * u + x0 + static_cast<double>(t) * advance;
                    const double y = line[p].y * u + y0;
                    if (p == 0)
                        cairo_move_to(cr, x, y);
                    else
                        cairo_line_to(cr, x, y);
                }
            }
        }
        cairo_stroke(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CairoBadge)->Apply(badge_cases);

#endif

}  // namespace

BENCHMARK_MAIN();
