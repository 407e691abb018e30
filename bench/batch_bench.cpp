// A batch of 50 tables run by the command line's batch controller with 1 and
// with 2 jobs, as `quorvant -q -j N DIR...` runs them.
//
//   build/bench/quorvant_batch_bench
//   build/bench/quorvant_batch_bench --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
//
// (the second form when other work shares the machine: the two job counts
// then alternate, so that both see the same load, and the medians are used).
//
// The tables (2 to 10 categories, joint and two-step, made by a fixed
// generator) are written once into a scratch directory; every iteration runs
// all 50 in place, rewriting their files. Wall-clock time, since the work is
// done by the batch's own threads. After the table the program prints the
// ratio of the two times.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cli.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTables = 50;

/// Table `index`: heaviest on the diagonal, every category used.
std::string table(int index) {
    const int ncat = 2 + index % 9;
    std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(index + 1);
    auto draw = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 16) % 7);
    };
    std::string t = "Benchmark table " + std::to_string(index) + "\r\n5000\r\n   0\r\n" + (ncat < 10 ? "   " : "  ") +
                    std::to_string(ncat) + "\r\n   " + (index % 3 == 1 ? "1" : "0") + "\r\n";
    for (int i = 1; i <= ncat; ++i) {
        for (int j = 1; j <= ncat; ++j) {
            const int distance = std::abs(j - i);
            const int count = distance == 0 ? 8 + draw() : distance == 1 ? 2 + draw() : draw() / 3;
            t += std::to_string(count) + (j < ncat ? " " : "\r\n");
        }
    }
    return t;
}

/// The scratch directories, made on first use and removed at exit.
class Tables {
public:
    Tables() {
        char pattern[] = "/tmp/quorvant-batch-XXXXXX";
        root_ = mkdtemp(pattern);
        for (int i = 0; i < kTables; ++i) {
            const fs::path dir = root_ / ("table" + std::to_string(i));
            fs::create_directory(dir);
            std::ofstream(dir / "INPUT.qv", std::ios::binary) << table(i);
            dirs_.push_back(dir);
        }
    }
    ~Tables() { fs::remove_all(root_); }
    const std::vector<fs::path>& dirs() const { return dirs_; }

private:
    fs::path root_;
    std::vector<fs::path> dirs_;
};

void BM_Batch(benchmark::State& state) {
    static const Tables tables;
    quorvant::BatchOptions options;
    options.jobs = static_cast<unsigned>(state.range(0));
    options.quiet = true;
    std::FILE* sink = std::fopen("/dev/null", "w");
    int status = 0;
    for (auto _ : state) status = std::max(status, quorvant::run_batch(tables.dirs(), options, sink, sink));
    std::fclose(sink);
    if (status != 0) state.SkipWithError("a table did not end normally");
    state.SetItemsProcessed(state.iterations() * kTables);
    state.counters["tables"] = kTables;
}
BENCHMARK(BM_Batch)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

/// Keeps each run's wall time per batch (the median when repetitions are
/// asked for) to print the ratio afterwards.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

    std::map<unsigned, double> ms_per_batch;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) continue;
            const unsigned jobs = static_cast<unsigned>(std::stoul(r.run_name.args));
            if (median || medians_.count(jobs) == 0) ms_per_batch[jobs] = r.GetAdjustedRealTime();
            if (median) medians_.insert(jobs);
        }
    }

private:
    std::set<unsigned> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto& t = reporter.ms_per_batch;
    if (t.count(1) != 0 && t.count(2) != 0)
        std::printf("\n%d tables: -j 1 takes %.2f times as long as -j 2\n", kTables, t[1] / t[2]);
    return 0;
}
