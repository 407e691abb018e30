// The incremental objective against the straightforward one: the same
// sequences of trial points through both, every result compared bit for bit;
// whole runs with the cache on and off, byte for byte; no allocation while
// evaluating; and the console shown line by line on a terminal only.
#include "model/objfun.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "app/run.h"
#include "model/setup.h"
#include "support/run_capture.h"
#include "support/run_harness.h"

// Counts the allocations of this test program while `counting` is set. The
// replacements are kept out of line, so that the compiler does not pair the
// malloc and free inside them with the new and delete at the call sites.
namespace {
bool counting = false;
long allocations = 0;
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t n) {
    if (counting) ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t n) { return operator new(n); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

/// A model state set up from a table, as a run sets it up, with its files in
/// memory.
struct Model : testing::RunHarness {
    ModelState s{};

    Model(int ncat, const std::vector<double>& counts, int twostep, bool straightforward)
        : Model(ncat, ncat, counts, twostep, straightforward) {}
    Model(int nrow, int ncol, const std::vector<double>& counts, int twostep, bool straightforward) {
        set_up(nrow, ncol, counts, twostep);
        s.grid.objective_cache.straightforward = straightforward;
    }
    void set_up(int ncat, const std::vector<double>& counts, int twostep) { set_up(ncat, ncat, counts, twostep); }
    void set_up(int nrow, int ncol, const std::vector<double>& counts, int twostep) {
        s.NCATR(1) = nrow;
        s.NCATR(2) = ncol;
        s.TWOSTEP = twostep;
        s.NPAT = nrow * ncol;
        s.MAXEVAL = 1 << 30;
        s.NTOT = 0;
        for (int j = 1; j <= s.NPAT; ++j) {
            s.OBS(j) = counts[static_cast<std::size_t>(j - 1)];
            s.NTOT += s.OBS(j);
        }
        EXPECT_FALSE(INIT(s));
        INIT2(s);
    }
};

/// The first difference between the model quantities of two states, or "".
std::string difference(const ModelState& a, const ModelState& b) {
    std::ostringstream out;
    out.precision(17);
    auto differ = [&](const char* what, double x, double y) {
        if (bits(x) == bits(y)) return false;
        out << what << ": " << x << " against " << y;
        return true;
    };
    if (differ("G2", a.G2, b.G2) || differ("OBJVAL", a.OBJVAL, b.OBJVAL) || differ("RHO", a.RHO(1), b.RHO(1)))
        return out.str();
    for (int j = 1; j <= a.NPAT; ++j)
        if (differ(("EXPF(" + std::to_string(j) + ")").c_str(), a.EXPF(j), b.EXPF(j))) return out.str();
    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 1; k <= a.NCATR(i); ++k) {
            const std::string thr = "THR(" + std::to_string(i) + "," + std::to_string(k) + ")";
            if (differ(thr.c_str(), a.THR(i, k), b.THR(i, k))) return out.str();
            for (int c = 1; c <= NCLASS; ++c) {
                const std::string what =
                    "PCOND(" + std::to_string(i) + "," + std::to_string(c) + "," + std::to_string(k) + ")";
                if (differ(what.c_str(), a.grid.PCOND(i, c, k), b.grid.PCOND(i, c, k))) return out.str();
            }
        }
    return "";
}

/// A table of `nrow` x `ncol` categories with a positive association (a
/// negative one when `negative`), every category used, some cells empty.
std::vector<double> table(int nrow, int ncol, bool negative, std::mt19937_64& rng) {
    std::uniform_int_distribution<int> noise(0, 3);
    std::vector<double> counts;
    for (int i = 1; i <= nrow; ++i)
        for (int j = 1; j <= ncol; ++j) {
            const int jj = negative ? ncol + 1 - j : j;
            double base = 0;
            if (nrow == ncol) {
                const int d = i > jj ? i - jj : jj - i;
                base = d == 0 ? 25 : d == 1 ? 8 : d == 2 ? 2 : 0;
            } else {
                // Distance to the diagonal on a common scale from 0 to 1:
                // every row and column has a cell within 0.5 of it.
                const double d = std::fabs(double(i - 1) / (nrow - 1) - double(jj - 1) / (ncol - 1));
                base = d < 0.15 ? 25 : d < 0.35 ? 8 : d < 0.6 ? 2 : 0;
            }
            counts.push_back(base + (base > 0 || noise(rng) == 0 ? noise(rng) : 0));
        }
    return counts;
}

std::vector<double> table(int ncat, bool negative, std::mt19937_64& rng) { return table(ncat, ncat, negative, rng); }

/// Kinds of change from one trial point to the next.
enum class Move {
    OneThreshold,         // one threshold (or, in two-step estimation, an unused element)
    TwoThresholdsOneRater,
    TwoThresholdsBothRaters,
    Rho,
    RhoAndThreshold,      // back from a correlation trial to the next parameter
    Everything,           // a pattern move
    Revisit,              // an element back to a value it had before
    Disorder,             // thresholds far out of order: negative probabilities, the floor
    Extreme,              // correlation near 1 and far thresholds: the floor
    RhoOutside,           // a correlation at or beyond its bounds
    Same,                 // the same point again
    kCount
};

/// Drives both objectives through one random sequence of trial points.
class Driver {
public:
    Driver(int ncat, int negcor, int twostep, std::uint64_t seed) : Driver(ncat, ncat, negcor, twostep, seed) {}
    Driver(int nrow, int ncol, int negcor, int twostep, std::uint64_t seed)
        : rng_(seed),
          nrow_(nrow),
          ncol_(ncol),
          counts_(table(nrow, ncol, negcor == 1, rng_)),
          fast_(nrow, ncol, counts_, twostep, false),
          slow_(nrow, ncol, counts_, twostep, true) {
        fast_.s.NEGCOR = slow_.s.NEGCOR = negcor;
        nx_ = 1 + (nrow - 1) + (ncol - 1);
        for (int i = 1; i <= nx_; ++i) history_.push_back({fast_.s.X(i)});
    }

    /// Makes `n` moves; returns the first step whose results differ, or "".
    std::string run(int n, const std::vector<Move>& moves) {
        for (int step = 0; step < n; ++step) {
            const Move m = moves[pick(static_cast<int>(moves.size())) - 1];
            apply(m);
            for (int i = 1; i <= nx_; ++i) slow_.s.X(i) = fast_.s.X(i);
            evaluate_model(fast_.s);
            evaluate_model(slow_.s);
            const std::string d = difference(fast_.s, slow_.s);
            if (!d.empty()) return "step " + std::to_string(step) + " (move " + std::to_string(static_cast<int>(m)) + "): " + d;
        }
        return "";
    }

    Model& fast() { return fast_; }
    Model& slow() { return slow_; }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(1, n)(rng_); }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int threshold_of(int rater) { return rater == 1 ? 1 + pick(nrow_ - 1) : nrow_ + pick(ncol_ - 1); }

    void set(int i, double v) {
        fast_.s.X(i) = v;
        auto& h = history_[static_cast<std::size_t>(i - 1)];
        if (h.size() < 8) h.push_back(v);
        else h[static_cast<std::size_t>(pick(8) - 1)] = v;
    }
    void nudge(int i) {
        const double x = fast_.s.X(i);
        set(i, i == 1 ? std::min(0.999, std::max(0.001, x + uniform(-0.05, 0.05))) : x + uniform(-0.3, 0.3));
    }

    void apply(Move m) {
        switch (m) {
        case Move::OneThreshold: nudge(1 + pick(nx_ - 1)); break;
        case Move::TwoThresholdsOneRater: {
            const int r = pick(2);
            nudge(threshold_of(r));
            nudge(threshold_of(r));
            break;
        }
        case Move::TwoThresholdsBothRaters:
            nudge(threshold_of(1));
            nudge(threshold_of(2));
            break;
        case Move::Rho: nudge(1); break;
        case Move::RhoAndThreshold:
            nudge(1);
            nudge(1 + pick(nx_ - 1));
            break;
        case Move::Everything:
            for (int i = 1; i <= nx_; ++i) nudge(i);
            break;
        case Move::Revisit: {
            const int i = pick(nx_);
            const auto& h = history_[static_cast<std::size_t>(i - 1)];
            fast_.s.X(i) = h[static_cast<std::size_t>(pick(static_cast<int>(h.size())) - 1)];
            break;
        }
        case Move::Disorder: set(1 + pick(nx_ - 1), uniform(-6, 6)); break;
        case Move::Extreme:
            set(1, uniform(0.9999, 0.999999));
            set(threshold_of(pick(2)), pick(2) == 1 ? 8.0 : -8.0);
            break;
        case Move::RhoOutside: set(1, pick(3) == 1 ? 0.0 : pick(2) == 1 ? 1.0 : 1.0 + uniform(0, 0.01)); break;
        case Move::Same: break;
        case Move::kCount: break;
        }
    }

    std::mt19937_64 rng_;
    int nrow_;
    int ncol_;
    std::vector<double> counts_;
    Model fast_;
    Model slow_;
    int nx_ = 0;
    std::vector<std::vector<double>> history_;  // values each element has had
};

const std::vector<Move> kSearchLike = {Move::OneThreshold, Move::OneThreshold, Move::OneThreshold,
                                       Move::Revisit,      Move::Revisit,      Move::TwoThresholdsOneRater,
                                       Move::TwoThresholdsBothRaters, Move::Rho, Move::RhoAndThreshold,
                                       Move::Everything,   Move::Same};

std::vector<Move> all_moves() {
    std::vector<Move> moves;
    for (int m = 0; m < static_cast<int>(Move::kCount); ++m) moves.push_back(static_cast<Move>(m));
    return moves;
}

// Every number of categories, both orientations, joint and two-step.
TEST(IncrementalObjective, RandomSequencesAreBitIdentical) {
    std::uint64_t seed = 1;
    for (int ncat = 2; ncat <= MAXCAT; ++ncat)
        for (int negcor : {0, 1})
            for (int twostep : {0, 1}) {
                Driver d(ncat, negcor, twostep, seed++);
                EXPECT_EQ(d.run(120, kSearchLike), "") << "ncat " << ncat << " negcor " << negcor << " twostep " << twostep;
                EXPECT_EQ(d.run(80, all_moves()), "") << "ncat " << ncat << " negcor " << negcor << " twostep " << twostep;
            }
}

// Rectangular tables: every pair of different numbers of categories, both
// orientations, joint and two-step.
TEST(IncrementalObjective, RectangularSequencesAreBitIdentical) {
    std::uint64_t seed = 500;
    for (int nrow = 2; nrow <= MAXCAT; ++nrow)
        for (int ncol = 2; ncol <= MAXCAT; ++ncol) {
            if (nrow == ncol) continue;
            for (int negcor : {0, 1})
                for (int twostep : {0, 1}) {
                    Driver d(nrow, ncol, negcor, twostep, seed++);
                    EXPECT_EQ(d.run(40, all_moves()), "")
                        << nrow << " x " << ncol << " negcor " << negcor << " twostep " << twostep;
                }
        }
}

// A state set up again for tables of other shapes, square and rectangular.
TEST(IncrementalObjective, NewRectangularTableOnTheSameState) {
    std::mt19937_64 rng(13);
    Model fast(4, 7, table(4, 7, false, rng), 0, false);
    evaluate_model(fast.s);
    const int shapes[][2] = {{7, 4}, {10, 2}, {2, 10}, {5, 5}, {3, 9}};
    for (const auto& shape : shapes) {
        const std::vector<double> counts = table(shape[0], shape[1], false, rng);
        fast.set_up(shape[0], shape[1], counts, 0);
        Model slow(shape[0], shape[1], counts, 0, true);
        evaluate_model(fast.s);
        evaluate_model(slow.s);
        EXPECT_EQ(difference(fast.s, slow.s), "") << shape[0] << " x " << shape[1];
    }
}

// One kind of move at a time, at 10 and at 3 categories.
TEST(IncrementalObjective, EachKindOfMove) {
    for (int m = 0; m < static_cast<int>(Move::kCount); ++m)
        for (int ncat : {3, 10}) {
            Driver d(ncat, m % 2, 0, 100 + static_cast<std::uint64_t>(m));
            EXPECT_EQ(d.run(60, {static_cast<Move>(m)}), "") << "move " << m << " ncat " << ncat;
        }
}

// Out-of-order thresholds give negative probabilities and floored counts; the
// floored cells must agree, and so must G2 summed over them.
TEST(IncrementalObjective, FloorIsReachedAndAgrees) {
    Driver d(6, 0, 0, 7);
    EXPECT_EQ(d.run(200, {Move::Disorder, Move::OneThreshold, Move::Extreme}), "");
    int floored = 0;
    for (int j = 1; j <= d.fast().s.NPAT; ++j) floored += d.fast().s.EXPF(j) == 1.0E-10;
    d.fast().s.X(1) = 0.5;
    d.fast().s.X(2) = 3.0;
    d.fast().s.X(3) = -3.0;  // rater 1's second category is negative everywhere
    for (int i = 1; i <= MAXPAR; ++i) d.slow().s.X(i) = d.fast().s.X(i);
    evaluate_model(d.fast().s);
    evaluate_model(d.slow().s);
    EXPECT_EQ(difference(d.fast().s, d.slow().s), "");
    floored = 0;
    for (int j = 1; j <= d.fast().s.NPAT; ++j) floored += d.fast().s.EXPF(j) == 1.0E-10;
    EXPECT_GE(floored, 6);
}

// The cache compares its inputs: a state changed by hand between two calls,
// in any input the objective reads, gives the straightforward result, and
// whatever its outputs held before the call does not matter.
TEST(IncrementalObjective, HandModifiedStateIsNoticed) {
    using Edit = void (*)(ModelState&);
    const Edit edits[] = {
        [](ModelState& s) { s.OBS(5) += 3; s.NTOT += 3; },
        [](ModelState& s) { s.OBS(7) = 0; },  // NTOT left alone: an inconsistent state is still an input
        [](ModelState& s) { s.NTOT *= 2; },
        [](ModelState& s) { s.grid.PCLASS(20) *= 1.5; },
        [](ModelState& s) { s.grid.YCLASS(30) += 0.01; },
        [](ModelState& s) { s.NEGCOR = 1 - s.NEGCOR; },
        [](ModelState& s) { std::swap(s.PAT(3, 1), s.PAT(12, 1)); },
        [](ModelState& s) { std::swap(s.PAT(2, 2), s.PAT(7, 2)); },
        // Two-step estimation reads THR, which the joint evaluations before
        // left at different points in the two states: set all of it.
        [](ModelState& s) {
            s.TWOSTEP = 1;
            for (int k = 2; k <= s.NCATR(1); ++k) s.THR(1, k) = s.THR(2, k) = -1.0 + 0.5 * k;
        },
        [](ModelState& s) {
            s.TWOSTEP = 1;
            for (int k = 2; k <= s.NCATR(1); ++k) s.THR(1, k) = s.THR(2, k) = -1.0 + 0.5 * k;
            s.THR(2, 3) += 0.25;
        },
        [](ModelState& s) {
            for (int j = 1; j <= MAXPAT; ++j) s.EXPF(j) = -1;
            s.grid.PCOND(1, 4, 2) = 7;
            s.grid.PCOND(2, 51, 4) = std::nan("");
            s.THR(2, 3) = 99;
            s.G2 = -5;
        },
    };
    std::mt19937_64 rng(3);
    const std::vector<double> counts = table(4, false, rng);
    int n = 0;
    for (Edit edit : edits) {
        Model fast(4, counts, 0, false);
        Model slow(4, counts, 0, true);
        evaluate_model(fast.s);
        const double x3 = fast.s.X(3);
        fast.s.X(3) = x3 + 0.1;
        evaluate_model(fast.s);  // the cache now holds a point next to the one below
        fast.s.X(3) = x3;
        evaluate_model(slow.s);  // both states alike before the edit (THR included)
        edit(fast.s);
        edit(slow.s);
        evaluate_model(fast.s);
        evaluate_model(slow.s);
        EXPECT_EQ(difference(fast.s, slow.s), "") << "edit " << n;
        // And the call after the edit is cached correctly in turn.
        fast.s.X(2) += 0.05;
        slow.s.X(2) += 0.05;
        evaluate_model(fast.s);
        evaluate_model(slow.s);
        EXPECT_EQ(difference(fast.s, slow.s), "") << "edit " << n << ", next call";
        ++n;
    }
}

// A state set up again for another number of categories, and the switch
// turned off and on again on the same state.
TEST(IncrementalObjective, NewTableAndSwitchOnTheSameState) {
    std::mt19937_64 rng(11);
    Model fast(5, table(5, false, rng), 0, false);
    evaluate_model(fast.s);
    for (int ncat : {3, 10, 2, 5}) {
        const std::vector<double> counts = table(ncat, ncat == 10, rng);
        fast.set_up(ncat, counts, 0);
        Model slow(ncat, counts, 0, true);
        fast.s.NEGCOR = slow.s.NEGCOR;
        evaluate_model(fast.s);
        evaluate_model(slow.s);
        EXPECT_EQ(difference(fast.s, slow.s), "") << "ncat " << ncat;

        // Straightforward on the same state, then back to the cache.
        fast.s.grid.objective_cache.straightforward = true;
        const double x2 = fast.s.X(2);
        fast.s.X(2) = x2 + 0.2;
        evaluate_model(fast.s);
        fast.s.grid.objective_cache.straightforward = false;
        fast.s.X(2) = x2;
        fast.s.X(ncat) += 0.1;
        for (int i = 1; i <= MAXPAR; ++i) slow.s.X(i) = fast.s.X(i);
        evaluate_model(fast.s);
        evaluate_model(slow.s);
        EXPECT_EQ(difference(fast.s, slow.s), "") << "ncat " << ncat << " after the switch";
    }
}

// OBJFUN, with the console line the minimizer has written for each
// evaluation, allocates nothing once the console file has its buffer: the
// records are written without allocation and the cache is part of the state.
TEST(IncrementalObjective, EvaluatingAllocatesNothing) {
    std::mt19937_64 rng(5);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        TempDir dir;
        TextSink console(f, TextSink::Kind::Console);
        TextSink output(TextSink::Kind::File);
        TextSink trace(TextSink::Kind::File);
        RunFiles files{console, output, trace, dir.path(), nullptr};
        RunTrace io{files};
        auto s = std::make_unique<ModelState>();
        s->NCATR(1) = s->NCATR(2) = 10;
        s->NPAT = 100;
        s->MAXEVAL = 1 << 30;
        const std::vector<double> counts = table(10, false, rng);
        for (int j = 1; j <= 100; ++j) {
            s->OBS(j) = counts[static_cast<std::size_t>(j - 1)];
            s->NTOT += s->OBS(j);
        }
        EXPECT_FALSE(INIT(*s));
        INIT2(*s);
        OBJFUN(*s, io);
        console.flush();  // the file gets its buffer here
        std::uniform_int_distribution<int> element(1, s->NVAR);
        counting = true;
        allocations = 0;
        for (int n = 0; n < 3000; ++n) {
            const int i = element(rng);
            s->X(i) += (i == 1 ? 1e-4 : 1e-2) * ((n % 2 == 0) ? 1 : -1);
            OBJFUN(*s, io);
            io.evaluated(n + 1, s->OBJVAL);
        }
        counting = false;
        EXPECT_EQ(allocations, 0);
        EXPECT_TRUE(console.flush());
    }
    std::fclose(f);
}

struct RunResult {
    int status = 0;
    std::string console, errors, output, trace, start;
};

/// quorvant::run on `input` in a fresh directory, with the objective's
/// cache on or off.
RunResult run_table(const std::string& input, bool incremental) {
    TempDir dir;
    write_file(dir / "INPUT.qv", input);
    RunOptions options;
    options.incremental_objective = incremental;
    const testing::RunResult captured = testing::run_captured(dir.path(), options);
    RunResult r;
    r.status = captured.status;
    r.console = captured.console;
    r.errors = captured.errors;
    r.output = read_file(dir / "OUTPUT.qv");
    r.trace = read_file(dir / "STEPIT.OUT");
    if (fs::exists(dir / "START.qv")) r.start = read_file(dir / "START.qv");
    return r;
}

std::string example_input(const std::string& name) {
    return read_file(testing::source_dir() / "examples" / name / "INPUT.qv");
}

/// The input with record 5 (the estimation switch) replaced.
std::string with_twostep(std::string input) {
    std::size_t pos = 0;
    for (int record = 1; record < 5; ++record) pos = input.find('\n', pos) + 1;
    return input.replace(pos, input.find_first_of("\r\n", pos) - pos, "   1");
}

/// The input with record 2 (the evaluation limit) replaced.
std::string with_limit(std::string input, const std::string& limit) {
    const std::size_t pos = input.find('\n') + 1;
    return input.replace(pos, input.find_first_of("\r\n", pos) - pos, limit);
}

struct WholeRun {
    const char* name;
    std::string input;
    int status;
};

// Whole runs with the cache on and off leave byte-identical files, console
// and error lines: the examples joint and two-step, a negative association,
// a run stopped at its evaluation limit, and a perfect table whose
// correlation ends on its bound (the objective then moves the error
// analysis's points back inside).
TEST(IncrementalObjective, WholeRunsAreByteIdentical) {
    const std::string negative = testing::crlf(
        {"Negative association", "3000", "   0", "   4", "   0", "1 3 9 20", "2 8 19 7", "6 17 9 3", "22 8 2 1"});
    const std::string perfect =
        testing::crlf({"Perfect agreement", "3000", "   0", "   3", "   0", "30 0 0", "0 30 0", "0 0 30"});
    const WholeRun runs[] = {
        {"three-point joint", example_input("three-point-joint"), 0},
        {"three-point two-step", example_input("three-point-twostep"), 0},
        {"six-point joint", example_input("six-point"), 0},
        {"six-point two-step", with_twostep(example_input("six-point")), 0},
        {"ten-point joint", example_input("ten-point"), 0},
        {"ten-point two-step", with_twostep(example_input("ten-point")), 0},
        {"negative association", negative, 0},
        {"evaluation limit", with_limit(example_input("ten-point"), "300"), 2},
        {"perfect agreement", perfect, 0},
    };
    for (const WholeRun& w : runs) {
        const RunResult a = run_table(w.input, true);
        const RunResult b = run_table(w.input, false);
        EXPECT_EQ(a.status, w.status) << w.name << "\n" << a.errors;
        EXPECT_EQ(a.status, b.status) << w.name;
        EXPECT_EQ(a.console, b.console) << w.name;
        EXPECT_EQ(a.errors, b.errors) << w.name;
        EXPECT_EQ(a.output, b.output) << w.name;
        EXPECT_EQ(a.trace, b.trace) << w.name;
        EXPECT_EQ(a.start, b.start) << w.name;
        EXPECT_GT(a.console.size(), 100u) << w.name;
    }
}

/// Bytes that arrive at `fd` within `ms` milliseconds.
std::string available(int fd, int ms) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0) {
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        ms = 50;
    }
    return got;
}

// On a terminal each progress line is shown as soon as it is written; any
// other console (a file, a pipe) gets the lines in large pieces.
TEST(IncrementalObjective, ConsoleIsFlushedPerLineOnATerminalOnly) {
    const std::vector<double> counts = {20, 5, 1, 4, 30, 6, 0, 8, 26};

    // A pseudo-terminal in raw mode, so that the bytes pass unchanged.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    std::FILE* terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::FILE* pipe_end = fdopen(pipe_fds[1], "w");
    ASSERT_NE(pipe_end, nullptr);

    for (auto [file, on_terminal] : {std::pair{terminal, true}, std::pair{pipe_end, false}}) {
        TempDir dir;
        TextSink console(file, TextSink::Kind::Console);
        EXPECT_EQ(console.flushes_each_record(), on_terminal);
        TextSink output(TextSink::Kind::File);
        TextSink trace(TextSink::Kind::File);
        RunFiles files{console, output, trace, dir.path(), nullptr};
        RunTrace io{files};
        Model m(3, counts, 0, false);
        // Two evaluations, each told as the minimizer tells it.
        OBJFUN(m.s, io);
        io.evaluated(1, m.s.OBJVAL);
        OBJFUN(m.s, io);
        io.evaluated(2, m.s.OBJVAL);
        const int fd = on_terminal ? master : pipe_fds[0];
        EXPECT_EQ(available(fd, on_terminal ? 2000 : 100),
                  on_terminal ? "\n    1           9.28505289\n    2           9.28505289" : "");
        EXPECT_TRUE(console.flush());
        if (!on_terminal) {
            EXPECT_EQ(available(fd, 2000), "\n    1           9.28505289\n    2           9.28505289");
        }
    }
    std::fclose(terminal);
    std::fclose(pipe_end);
    close(master);
    close(pipe_fds[0]);
}

}  // namespace
}  // namespace quorvant
