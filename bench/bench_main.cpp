// Benchmarks of the objective and of whole runs.
//
//   make bench            (or: build/bench/quorvant_bench [google-benchmark flags])
//
// The objective: PHI alone; a complete evaluation of G2 for 2, 6 and 10
// categories, straightforward and through the cache (the correlation changes
// at every call, so the cache recomputes everything); one evaluation after a
// change of a single threshold. The record writer: the console's progress
// line, and rows of F and D fields. Whole runs: quorvant::run on the example
// tables (3, 6 and 10 categories), joint and two-step, with the incremental
// objective on and off, the console going to a file. A replay of the 10 x 10
// joint run's trial points through the objective alone gives the share of
// the run spent outside the objective.
//
// After the tables the program prints the ratios the figures are judged by,
// each from this one invocation (medians when repetitions are asked for).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "formats/input_settings.h"
#include "app/run.h"
#include "model/setup.h"
#include "formats/datain.h"
#include "numerics/normal.h"
#include "model/grid_model.h"
#include "model/objfun.h"
#include "formats/run_trace.h"
#include "minimizer/stepit.h"
#include "records/record_reader.h"
#include "records/record_writer.h"
#include "formats/run_files.h"
#include "records/text_sink.h"

namespace {

namespace fs = std::filesystem;
using quorvant::RunState;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

/// INPUT.qv of an example with record 5 (the estimation switch) replaced.
std::string example_input(const std::string& example, bool twostep) {
    std::string text = read_file(fs::path(QUORVANT_SOURCE_DIR) / "examples" / example / "INPUT.qv");
    std::size_t pos = 0;
    for (int record = 1; record < 5; ++record) pos = text.find('\n', pos) + 1;
    const std::size_t end = text.find_first_of("\r\n", pos);
    return text.replace(pos, end - pos, twostep ? "   1" : "   0");
}

/// A scratch directory for the runs of one benchmark, removed afterwards.
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const std::string& name) {
        path = fs::temp_directory_path() / ("quorvant-bench-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

/// A model state set up for a table of `ncat` categories with a positive
/// association, the way a run sets it up, with a sink-less console.
struct Model {
    quorvant::TextSink console{quorvant::TextSink::Kind::Console};
    quorvant::TextSink output{quorvant::TextSink::Kind::File};
    quorvant::TextSink trace{quorvant::TextSink::Kind::File};
    quorvant::RunFiles io{console, output, trace, fs::temp_directory_path(), nullptr};
    RunState s{};

    Model(int ncat, bool straightforward) {
        s.NCAT = ncat;
        s.NCATR(1) = s.NCATR(2) = ncat;
        s.NPAT = ncat * ncat;
        s.MAXEVAL = 1 << 30;
        for (int i = 1; i <= ncat; ++i)
            for (int j = 1; j <= ncat; ++j) {
                const int d = i > j ? i - j : j - i;
                s.OBS((i - 1) * ncat + j) = d == 0 ? 30 : d == 1 ? 12 : d == 2 ? 4 : 1;
                s.NTOT += s.OBS((i - 1) * ncat + j);
            }
        static_cast<void>(quorvant::INIT(s));  // every level of the table is used
        quorvant::INIT2(s);
        s.X(1) = 0.6;
        s.grid.objective_cache.straightforward = straightforward;
        quorvant::evaluate_model(s);
    }
};

void BM_PHI(benchmark::State& state) {
    double z = -3.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvant::PHI(z));
        z += 1e-4;
        if (z > 3.0) z = -3.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PHI);

// A complete evaluation: the correlation differs at every call.
void BM_ObjfunFull(benchmark::State& state) {
    const int ncat = static_cast<int>(state.range(0));
    Model m(ncat, state.range(1) == 0);
    int n = 0;
    for (auto _ : state) {
        m.s.X(1) = 0.6 + 1e-9 * (++n & 1023);
        quorvant::evaluate_model(m.s);
        benchmark::DoNotOptimize(m.s.G2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjfunFull)->ArgNames({"ncat", "cached"})->ArgsProduct({{2, 6, 10}, {0, 1}});

// One evaluation after a change of one threshold (rater 1's middle one) to a
// value not seen before.
void BM_ObjfunOneThreshold(benchmark::State& state) {
    const int ncat = static_cast<int>(state.range(0));
    Model m(ncat, state.range(1) == 0);
    const int element = 1 + ncat / 2;
    const double base = m.s.X(element);
    int n = 0;
    for (auto _ : state) {
        m.s.X(element) = base + 1e-9 * ++n;
        quorvant::evaluate_model(m.s);
        benchmark::DoNotOptimize(m.s.G2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjfunOneThreshold)->ArgNames({"ncat", "cached"})->ArgsProduct({{2, 6, 10}, {0, 1}});

// The console line of one evaluation, (1X, I5, 5X, F16.8), written to a
// file through the record writer.
void BM_ProgressLine(benchmark::State& state) {
    static constexpr quorvant::RecordLayout kProgress = quorvant::parse_layout(R"q((1X, I5, 5X, F16.8))q");
    std::FILE* devnull = std::fopen("/dev/null", "wb");
    {
        quorvant::TextSink console(devnull, quorvant::TextSink::Kind::Console);
        int neval = 0;
        double value = 1234.56789012345;
        for (auto _ : state) {
            quorvant::write_record(console, kProgress, ++neval, value);
            value = value * 0.999 + 1e-3;
            if (neval == 99999) neval = 0;
        }
        console.flush();
    }
    std::fclose(devnull);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressLine);

// The field writer alone: records of the report's kinds written to an
// in-memory file, one field per item. 0: a row of ten F10.5 fields (the short
// path of F); 1: a row of seven D16.9 fields (the general digit generator);
// 2: an F22.17 record as START.qv holds (the general way of F).
void BM_Fields(benchmark::State& state) {
    static constexpr quorvant::RecordLayout kRow = quorvant::parse_layout(R"q((10(1X, F10.5)))q");
    static constexpr quorvant::RecordLayout kFinal = quorvant::parse_layout(R"q((7(1X, D16.9)))q");
    static constexpr quorvant::RecordLayout kStart = quorvant::parse_layout(R"q((F22.17))q");
    const int kind = static_cast<int>(state.range(0));
    const quorvant::RecordLayout& layout = kind == 0 ? kRow : kind == 1 ? kFinal : kStart;
    const int per_record = kind == 0 ? 10 : kind == 1 ? 7 : 1;
    // Values of either sign from 0.001 to 100, as the reports hold.
    constexpr int kRecords = 64;
    std::vector<double> values(static_cast<std::size_t>(kRecords * per_record));
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> power(-3.0, 2.0);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = (i % 2 == 0 ? 1 : -1) * std::pow(10.0, power(gen));
    std::int64_t fields = 0;
    for (auto _ : state) {
        quorvant::TextSink sink(quorvant::TextSink::Kind::File);
        for (int r = 0; r < kRecords; ++r) {
            quorvant::write_record(sink, layout,
                                   std::span<const double>(values.data() + r * per_record,
                                                           static_cast<std::size_t>(per_record)));
        }
        benchmark::DoNotOptimize(sink.text().data());
        fields += kRecords * per_record;
    }
    state.SetItemsProcessed(fields);
}
BENCHMARK(BM_Fields)->ArgName("kind")->DenseRange(0, 2);

/// Removes what a run leaves, so that the next one starts in a directory
/// holding INPUT.qv alone, as a first run does (rewriting the files of an
/// earlier run costs the file system more than writing them afresh).
void clear_run(const fs::path& dir) {
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv", "console.txt"}) fs::remove(dir / name);
}

/// The console of a run: console.txt in the run's directory, opened before
/// the run as a shell opens the file it redirects the output to.
struct ConsoleFile {
    std::FILE* file;
    explicit ConsoleFile(const fs::path& dir) : file(std::fopen((dir / "console.txt").c_str(), "wb")) {}
    ~ConsoleFile() {
        if (file != nullptr) std::fclose(file);
    }
};

/// quorvant::run in `dir` with the given console.
int run_in(const fs::path& dir, const ConsoleFile& console, bool incremental) {
    quorvant::RunOptions options;
    options.console = console.file;
    options.errors = nullptr;
    options.incremental_objective = incremental;
    return quorvant::run(dir, options);
}

/// CPU time of the calling thread, in seconds: unlike the time on the wall,
/// it does not grow while other work on the machine holds the processor.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

const char* const kExamples[] = {"three-point-joint", "six-point", "ten-point"};

/// Complete runs of quorvant::run, the console going to a file. After the
/// timed runs, the output of the last one is checked against a run with the
/// straightforward objective.
void BM_Run(benchmark::State& state) {
    const std::string example = kExamples[state.range(0)];
    const bool twostep = state.range(1) != 0;
    const bool incremental = state.range(2) != 0;
    ScratchDir dir(example + (twostep ? "-2" : "-1") + (incremental ? "-i" : "-s"));
    write_file(dir.path / "INPUT.qv", example_input(example, twostep));
    auto output = [&] { return read_file(dir.path / "OUTPUT.qv") + read_file(dir.path / "console.txt"); };

    clear_run(dir.path);
    run_in(dir.path, ConsoleFile(dir.path), false);
    const std::string reference = output();
    for (auto _ : state) {
        state.PauseTiming();
        clear_run(dir.path);
        ConsoleFile console(dir.path);
        state.ResumeTiming();
        if (run_in(dir.path, console, incremental) != 0) state.SkipWithError("the run did not end normally");
        state.PauseTiming();
        std::fclose(console.file);
        console.file = nullptr;
        state.ResumeTiming();
    }
    if (output() != reference) state.SkipWithError("the output differs from the straightforward objective's");
}
BENCHMARK(BM_Run)
    ->ArgNames({"table", "twostep", "incremental"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

/// A run's model state with the trial points of its search and error
/// analysis, recorded by an objective that passes each call on to the model.
struct Recording {
    RunState s{};
    std::vector<double> points;  // NVAR values per evaluation
};

// The share of the 10 x 10 joint run spent outside the objective. Each
// iteration times one complete run and then the same run's evaluations of
// the objective alone (the same trial points in the same order, recorded
// from a run, without the search, the output or the files), both in CPU
// time of the thread; the figure is the median over the iterations of
// 1 - objective / run, so that the two times of one pair see the same state
// of the machine.
void BM_TenPointShare(benchmark::State& state) {
    auto rec = std::make_unique<Recording>();
    RunState& s = rec->s;
    ScratchDir dir("share");
    write_file(dir.path / "INPUT.qv", example_input("ten-point", false));
    {
        quorvant::TextSink console(quorvant::TextSink::Kind::Console);
        quorvant::TextSink output(quorvant::TextSink::Kind::File);
        quorvant::TextSink trace(quorvant::TextSink::Kind::File);
        quorvant::RunFiles io{console, output, trace, dir.path, nullptr};
        quorvant::RunTrace reporter(io);
        auto input = quorvant::RecordReader::open(dir.path / "INPUT.qv", "INPUT.qv");
        quorvant::read_settings(s, input);
        quorvant::DATAIN(s, input);
        quorvant::set_up(s, io);
        quorvant::INIT2(s);
        struct NoStart final : quorvant::GridStart {} no_start;
        quorvant::GridModel model(s, no_start, reporter);
        auto recording = [&](std::span<const double> x) {
            for (double v : x) rec->points.push_back(v);
            return model.g2(x);
        };
        auto feasible = [&](std::span<const double> x, int i) { return model.feasible(x, i); };
        quorvant::STEPIT(*model.search_block(), reporter, recording, feasible);
    }
    const int nvar = s.NVAR;
    const std::size_t evaluations = rec->points.size() / static_cast<std::size_t>(nvar);

    std::vector<double> runs, objectives, shares;
    for (auto _ : state) {
        double run_seconds = 0;
        clear_run(dir.path);
        double t1 = 0;
        {
            ConsoleFile console(dir.path);
            const double t0 = thread_seconds();
            if (run_in(dir.path, console, true) != 0) state.SkipWithError("the run did not end normally");
            t1 = thread_seconds();
            run_seconds = t1 - t0;
        }
        t1 = thread_seconds();
        for (std::size_t e = 0; e < evaluations; ++e) {
            for (int i = 1; i <= nvar; ++i) s.X(i) = rec->points[e * static_cast<std::size_t>(nvar) + (i - 1)];
            quorvant::evaluate_model(s);
        }
        benchmark::DoNotOptimize(s.G2);
        const double objective_seconds = thread_seconds() - t1;
        runs.push_back(run_seconds);
        objectives.push_back(objective_seconds);
        shares.push_back(1.0 - objective_seconds / run_seconds);
    }
    state.counters["evaluations"] = static_cast<double>(evaluations);
    state.counters["run_ms"] = 1e3 * median(runs);
    state.counters["objective_ms"] = 1e3 * median(objectives);
    state.counters["outside_pct"] = 100.0 * median(shares);
}
BENCHMARK(BM_TenPointShare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

/// The console reporter, which also keeps each benchmark's real time (the
/// median when there are repetitions) and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = run.run_name.str();
            if (median) seen_median_.insert(name);
            else if (seen_median_.count(name) != 0) continue;
            seconds_[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto counter = run.counters.find("outside_pct");
            if (counter != run.counters.end()) outside_[name] = counter->second;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        auto get = [&](const std::string& name) {
            auto it = seconds_.find(name);
            return it == seconds_.end() ? 0.0 : it->second;
        };
        auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
            const double x = get(a), y = get(b);
            if (x > 0 && y > 0) std::printf("%-62s %8.2f\n", what, x / y);
        };
        std::printf("\nRatios (this invocation, CPU time of the benchmark thread)\n");
        ratio("full / incremental single-threshold evaluation, 10 categories", "BM_ObjfunFull/ncat:10/cached:0",
              "BM_ObjfunOneThreshold/ncat:10/cached:1");
        ratio("10 x 10 joint run: straightforward / incremental objective",
              "BM_Run/table:2/twostep:0/incremental:0", "BM_Run/table:2/twostep:0/incremental:1");
        auto it = outside_.find("BM_TenPointShare/min_time:2.000");
        if (it != outside_.end())
            std::printf("%-62s %7.1f%%\n", "10 x 10 joint run: share of time outside the objective", it->second);
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, double> outside_;  // outside_pct counters
    std::set<std::string> seen_median_;
};

}  // namespace

int main(int argc, char** argv) {
    // Medians of five repetitions unless the command line says otherwise
    // (flags given later win).
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions);
    args.push_back(aggregates);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
