#include <benchmark/benchmark.h>

#include "model/normal.h"

static void BM_PHI(benchmark::State& state) {
    double z = -3.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvant::PHI(z));
        z += 1e-4;
        if (z > 3.0) z = -3.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PHI);
