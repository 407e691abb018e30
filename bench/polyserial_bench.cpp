// One polyserial fit per iteration on fixed simulated pairs (a fixed seed):
// 500 and 2800 cases, 2 and 6 categories, joint and two-step with the
// robust standard error, each with and without the profile interval, on a
// model kept across iterations (as a thread fitting the pairs of a matrix
// keeps one). A digest of the estimates is checked once, so that what is
// timed is what is tested.
//
//   build/bench/quorvant_polyserial_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "fit/polyserial_fit.h"

namespace {

struct Pair {
    std::vector<double> x;
    std::vector<int> y;
};

Pair simulate(int n, int categories) {
    std::mt19937_64 gen(20261215);
    std::normal_distribution<double> normal;
    Pair p;
    for (int i = 0; i < n; ++i) {
        const double z = normal(gen), latent = 0.4 * z + std::sqrt(0.84) * normal(gen);
        int k = 0;
        while (k + 1 < categories && latent > -1.0 + 2.0 * (k + 1) / categories) ++k;
        p.x.push_back(35 + 11 * z);
        p.y.push_back(k + 1);
    }
    return p;
}

void BM_Polyserial(benchmark::State& state) {
    const Pair p = simulate(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    quorvant::PolyserialOptions options;
    options.method = state.range(2) == 1 ? quorvant::Method::two_step : quorvant::Method::joint;
    if (state.range(3) == 0) options.interval_level.reset();
    quorvant::PolyserialModel model;
    const quorvant::PolyserialResult first = quorvant::fit_polyserial(model, p.x, p.y, {}, options);
    if (!first.has_standard_errors()) state.SkipWithError("the fit gave no standard error");
    for (auto _ : state) {
        const quorvant::PolyserialResult r = quorvant::fit_polyserial(model, p.x, p.y, {}, options);
        if (r.rho != first.rho || r.se != first.se) state.SkipWithError("a fit gave other estimates");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["evaluations"] = first.evaluations_search;
}
BENCHMARK(BM_Polyserial)
    ->ArgNames({"cases", "categories", "two_step", "interval"})
    ->ArgsProduct({{500, 2800}, {2, 6}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
