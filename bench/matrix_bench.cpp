// Benchmarks of the matrix mode on synthetic questionnaires.
//
//   make bench                       (the quick ones; MATRIX_BENCH=all adds the big ones)
//   build/bench/quorvant_matrix_bench --benchmark_filter=Questionnaire
//
// Questionnaire: 25 items, 2,800 cases, about 1% missing, two-step and joint
// with standard errors, at 1 and 2 threads. `cats` 6 gives every item 6
// categories; `cats` 56 alternates 5 and 6, so that half the pairs are
// rectangular tables.
// QuestionnaireInterval: the same with each pair's profile interval.
// PairTable: building one pair's table from the codes, 1,000..100,000 cases.
// QuestionnaireAcov: the two-step matrix with its asymptotic covariance
// matrix; BigAcov the same for 100 items x 10,000 cases.
// Scaling: the two-step matrix of 25/100/400 items and 1,000..100,000 cases
// (the names of the slow ones start with Big, for filtering).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "quorvant/matrix.h"

namespace {

/// A questionnaire of `items` items and `cases` cases: one common factor,
/// codes 1..categories, about 1% missing; deterministic.
quorvant::Dataset questionnaire(int items, int cases, bool mixed, std::uint64_t seed = 2024) {
    std::uint64_t state = seed;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<std::vector<std::optional<long long>>> values(static_cast<std::size_t>(items));
    for (int c = 0; c < cases; ++c) {
        const double factor = uniform() + uniform() + uniform() - 1.5;
        for (int i = 0; i < items; ++i) {
            const int cats = mixed && i % 2 == 1 ? 5 : 6;
            const double x = factor * (0.5 + 0.02 * (i % 10)) + (uniform() + uniform() + uniform() - 1.5) * 0.9;
            long long v = static_cast<long long>((x + 2.0) / 4.0 * cats) + 1;
            v = std::clamp<long long>(v, 1, cats);
            values[static_cast<std::size_t>(i)].push_back(uniform() < 0.01 ? std::nullopt : std::optional(v));
        }
    }
    quorvant::Dataset d;
    d.cases = static_cast<std::size_t>(cases);
    for (int i = 0; i < items; ++i)
        d.items.push_back(quorvant::code_item("q" + std::to_string(i + 1), values[static_cast<std::size_t>(i)]));
    return d;
}

const quorvant::Dataset& cached(int items, int cases, bool mixed) {
    static std::map<std::tuple<int, int, bool>, std::unique_ptr<quorvant::Dataset>> cache;
    auto& slot = cache[{items, cases, mixed}];
    if (!slot) slot = std::make_unique<quorvant::Dataset>(questionnaire(items, cases, mixed));
    return *slot;
}

void run_matrix(benchmark::State& state, int items, int cases, bool mixed, bool joint, unsigned threads,
                std::optional<double> interval = std::nullopt, quorvant::Model model = quorvant::Model::grid,
                bool acov = false) {
    const quorvant::Dataset& data = cached(items, cases, mixed);
    quorvant::MatrixOptions options;
    options.model = model;
    options.method = joint ? quorvant::Method::joint : quorvant::Method::two_step;
    options.threads = threads;
    options.interval_level = interval;
    options.acov = acov;
    std::size_t estimated = 0;
    std::size_t statistics = 0;
    for (auto _ : state) {
        const quorvant::MatrixResult m = quorvant::polychoric_matrix(data, options);
        estimated = 0;
        for (const auto& p : m.pairs) estimated += p.se ? 1 : 0;
        statistics = m.acov ? m.acov->size() : 0;
        if (acov && !m.acov) state.SkipWithError(m.acov_note.c_str());
        benchmark::DoNotOptimize(estimated);
    }
    if (acov) state.counters["acov_statistics"] = static_cast<double>(statistics);
    state.counters["pairs_with_se"] = static_cast<double>(estimated);
    state.counters["pairs"] = static_cast<double>(items * (items - 1) / 2);
}

// Args: joint, threads, cats (6 or 56).
void BM_Questionnaire(benchmark::State& state) {
    run_matrix(state, 25, 2800, state.range(2) == 56, state.range(0) != 0, static_cast<unsigned>(state.range(1)));
}
BENCHMARK(BM_Questionnaire)
    ->ArgNames({"joint", "threads", "cats"})
    ->ArgsProduct({{0, 1}, {1, 2}, {6, 56}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The questionnaire with the exact model (two-step, robust standard errors,
// one thread, 6 categories), against BM_Questionnaire's grid.
void BM_QuestionnaireExact(benchmark::State& state) {
    run_matrix(state, 25, 2800, false, state.range(0) != 0, 1, std::nullopt, quorvant::Model::exact);
}
BENCHMARK(BM_QuestionnaireExact)
    ->ArgName("joint")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same with each pair's 95% profile-likelihood interval (--ci 0.95), 2
// threads, 6 categories: the cost of the interval against BM_Questionnaire.
void BM_QuestionnaireInterval(benchmark::State& state) {
    run_matrix(state, 25, 2800, false, state.range(0) != 0, 2, 0.95);
}
BENCHMARK(BM_QuestionnaireInterval)
    ->ArgName("joint")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The questionnaire's matrix with its asymptotic covariance matrix
// (--acov: two-step, item thresholds, listwise, robust standard errors), one
// thread: `model` 0 the grid, 1 the exact model.
void BM_QuestionnaireAcov(benchmark::State& state) {
    run_matrix(state, 25, 2800, false, false, 1, std::nullopt,
               state.range(0) != 0 ? quorvant::Model::exact : quorvant::Model::grid, true);
}
BENCHMARK(BM_QuestionnaireAcov)
    ->ArgName("exact")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 100 items x 10,000 cases with the asymptotic covariance matrix (5,450
// statistics: 238 MB of values), exact model, at 1 and 2 threads.
void BM_BigAcov(benchmark::State& state) {
    run_matrix(state, 100, 10000, false, false, static_cast<unsigned>(state.range(0)), std::nullopt,
               quorvant::Model::exact, true);
}
BENCHMARK(BM_BigAcov)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PairTable(benchmark::State& state) {
    const quorvant::Dataset& data = cached(2, static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        quorvant::PairTable t = quorvant::pair_table(data, 0, 1);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PairTable)->ArgName("cases")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Two-step with standard errors, 2 threads, 6 categories.
void BM_Scaling(benchmark::State& state) {
    run_matrix(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false, false, 2);
}
BENCHMARK(BM_Scaling)
    ->ArgNames({"items", "cases"})
    ->Args({25, 1000})
    ->Args({25, 10000})
    ->Args({25, 100000})
    ->Args({100, 1000})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
void BM_BigScaling(benchmark::State& state) { BM_Scaling(state); }
BENCHMARK(BM_BigScaling)
    ->ArgNames({"items", "cases"})
    ->Args({100, 10000})
    ->Args({100, 100000})
    ->Args({400, 1000})
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
