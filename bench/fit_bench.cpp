// One joint fit with standard errors of the six-point and the ten-point
// example tables: in process through quorvant::fit (no files), with the
// grid model (exact:0) and the exact bivariate normal (exact:1), and as the
// whole program (the quorvant executable started in a directory holding the
// same INPUT.qv, writing its files, console to /dev/null). Both in wall
// time, since the program's work is done in a child process.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorvant/quorvant.h"

namespace fs = std::filesystem;

namespace {

const char* const kTables[] = {"six-point", "ten-point"};

fs::path example_input(int table) {
    return fs::path(QUORVANT_SOURCE_DIR) / "examples" / kTables[table] / "INPUT.qv";
}

/// The table of an example INPUT.qv: records 4 (categories) and 6 on.
quorvant::Table read_table(int table) {
    std::ifstream in(example_input(table));
    std::string line;
    int ncat = 0;
    for (int record = 1; record <= 5 && std::getline(in, line); ++record)
        if (record == 4) ncat = std::stoi(line);
    std::vector<double> counts;
    double v = 0;
    while (in >> v) counts.push_back(v);
    return quorvant::Table(ncat, ncat, counts);
}

void BM_Fit(benchmark::State& state) {
    const quorvant::Table table = read_table(static_cast<int>(state.range(0)));
    quorvant::FitOptions options;
    options.model = state.range(1) == 1 ? quorvant::Model::exact : quorvant::Model::grid;
    options.max_evaluations = 20000;  // as in the examples' INPUT.qv
    options.interval_level.reset();
    for (auto _ : state) {
        quorvant::FitResult r = quorvant::fit(table, options);
        if (r.status != quorvant::FitStatus::converged) state.SkipWithError("the fit did not converge");
        state.SetLabel(std::string(quorvant::to_string(r.error_analysis)));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Fit)
    ->ArgNames({"table", "exact"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// CPU time of the ended child processes so far, in milliseconds.
double children_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_Program(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("quorvant-fit-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(example_input(static_cast<int>(state.range(0))), dir / "INPUT.qv",
                  fs::copy_options::overwrite_existing);
    const std::string command = std::string(QUORVANT_EXE) + " " + dir.string() + " >/dev/null 2>&1";
    // On a loaded machine the wall time is mostly waiting: the CPU time of
    // the child processes is reported beside it.
    const double before = children_cpu_ms();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("the program did not end normally");
    }
    state.counters["program_cpu_ms"] =
        benchmark::Counter((children_cpu_ms() - before) / static_cast<double>(state.iterations()));
    fs::remove_all(dir);
}
BENCHMARK(BM_Program)->ArgName("table")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
