// The cost of the profile-likelihood interval of rho: fit() of the six- and
// ten-point examples with and without the interval, joint and two-step. The
// interval's cost is the difference of the two times.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorvant/quorvant.h"

namespace {

/// The table of an example's INPUT.qv (the counts after the five settings records).
quorvant::Table example_table(const char* name, int ncat) {
    std::ifstream in(std::filesystem::path(QUORVANT_SOURCE_DIR) / "examples" / name / "INPUT.qv");
    std::string line;
    for (int k = 0; k < 5 && std::getline(in, line); ++k) {
    }
    std::vector<double> counts;
    for (double v; in >> v;) counts.push_back(v);
    return quorvant::Table(ncat, ncat, counts);
}

void BM_Fit(benchmark::State& state) {
    const bool ten = state.range(0) == 10;
    const quorvant::Table table = example_table(ten ? "ten-point" : "six-point", ten ? 10 : 6);
    quorvant::FitOptions options;
    options.method = (state.range(1) == 1) ? quorvant::Method::two_step : quorvant::Method::joint;
    options.max_evaluations = 20000;
    if (state.range(2) == 0) options.interval_level.reset();
    for (auto _ : state) benchmark::DoNotOptimize(quorvant::fit(table, options));
}
BENCHMARK(BM_Fit)
    ->ArgNames({"ncat", "twostep", "interval"})
    ->ArgsProduct({{6, 10}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
