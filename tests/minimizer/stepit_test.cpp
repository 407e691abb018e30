// The STEPIT search: settings, cosine threshold, the exact sequence of trial
// points, convergence on functions with a known minimum, the trace records
// of the search, and the pattern moves along latest and stored directions.

#include "minimizer/stepit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <span>
#include <vector>

#include "formats/run_trace.h"
#include "minimizer/search_state.h"
#include "records/text_sink.h"

namespace quorvant {
namespace {

using stepit_detail::PatternResult;
using stepit_detail::SearchState;

using Point = std::array<double, MAXPAR>;

/// The point as test objectives read it: X(1) is x[0].
struct Pt {
    std::span<const double> x;
    double X(int k) const { return x[static_cast<std::size_t>(k - 1)]; }
};

// Test objectives are plain functions of the point. The recorder keeps every
// trial point with its value, so that tests can follow the search step by
// step.
struct Recorder {
    double (*f)(const Pt&) = nullptr;
    std::vector<Point> points;
    std::vector<double> values;
};
Recorder rec;

double recording_objective(std::span<const double> x) {
    Point p{};
    for (std::size_t k = 0; k < x.size(); ++k) p[k] = x[k];
    const double f = rec.f(Pt{x});
    rec.points.push_back(p);
    rec.values.push_back(f);
    return f;
}

// A quadratic bowl 1/2 (x - m)' H (x - m) + 1 with H = D (I + a u u') D, whose
// inverse is known in closed form.
struct Bowl {
    int n = 0;
    std::array<double, MAXPAR> m{}, d{}, u{};
    double a = 0;
    int ignored = 0;  ///< a parameter the function does not depend on (0: none)

    double hess(int i, int k) const {
        double v = (i == k ? 1.0 : 0.0) + a * u[i] * u[k];
        return d[i] * v * d[k];
    }
    double inv(int i, int k) const {
        double uu = 0;
        for (int j = 0; j < n; ++j) uu += u[j] * u[j];
        double v = (i == k ? 1.0 : 0.0) - a / (1 + a * uu) * u[i] * u[k];
        return v / (d[i] * d[k]);
    }
};
Bowl bowl;

double bowl_value(const Pt& s) {
    double f = 0;
    for (int i = 0; i < bowl.n; ++i) {
        if (i + 1 == bowl.ignored) continue;
        for (int k = 0; k < bowl.n; ++k) {
            if (k + 1 == bowl.ignored) continue;
            f += 0.5 * (s.X(i + 1) - bowl.m[i]) * bowl.hess(i, k) * (s.X(k + 1) - bowl.m[k]);
        }
    }
    return f + 1.0;
}

Bowl make_bowl(int n) {
    Bowl b;
    b.n = n;
    b.a = 0.8;
    for (int i = 0; i < n; ++i) {
        b.m[i] = 0.3 * (i + 1) - 1.0;
        b.d[i] = 1.0 + 0.25 * (i % 4);
        b.u[i] = (i % 2 == 0 ? 1.0 : -0.5) / std::sqrt(static_cast<double>(n));
    }
    return b;
}

struct Harness {
    TextSink console{TextSink::Kind::Console};
    TextSink output{TextSink::Kind::File};
    TextSink trace{TextSink::Kind::File};
    RunFiles files{console, output, trace, ".", nullptr};
    RunTrace io{files};  ///< the trace records and console lines, written to the sinks
    Search s;
};

void reset_recorder(double (*f)(const Pt&)) {
    rec = Recorder{};
    rec.f = f;
}

double shifted_square(const Pt& s) { return (s.X(1) - 5) * (s.X(1) - 5); }

TEST(CosineThreshold, FallsWithTheNumberOfParameters) {
    struct Row {
        int n;
        double expected;
    };
    const Row rows[] = {{2, 0.998756}, {3, 0.993063}, {5, 0.909484}, {10, 0.656188}, {19, 0.417297}, {25, 0.335048}};
    for (const Row& r : rows) EXPECT_NEAR(cosine_threshold(r.n), r.expected, 5e-7) << "n = " << r.n;
    EXPECT_EQ(cosine_threshold(1), 0.0);
}

TEST(Stepit, NormalisesTheSettingsBeforeTheFirstComputation) {
    reset_recorder(bowl_value);
    bowl = make_bowl(3);
    Harness r;
    Search& s = r.s;
    s.NVAR = 3;
    s.MATRIX = 105;
    // Parameter 1: zero start and zero step; 2: a negligible step, bounds
    // 0 and 0; 3: a start above its upper bound.
    s.X(1) = 0;
    s.X(2) = 4.0;
    s.XSTEP(2) = 1e-7;
    s.X(3) = 3.0;
    s.XSTEP(3) = 0.5;
    s.XLOW(3) = -1.0;
    s.XHIGH(3) = 2.0;
    s.XSTEPMIN(3) = 1e-4;
    STEPIT(s, r.io, recording_objective);

    EXPECT_EQ(s.XSTEP(1), double(0.01f));
    EXPECT_EQ(s.XSTEPMIN(1), double(0.01f) / 2e6);
    EXPECT_EQ(s.XSTEP(2), 4.0 * double(0.01f));
    EXPECT_EQ(s.XSTEPMIN(2), 4.0 * double(0.01f) / 2e6);
    EXPECT_EQ(s.XLOW(2), -1e65);
    EXPECT_EQ(s.XHIGH(2), 1e65);
    EXPECT_EQ(s.XSTEP(3), 0.5);
    EXPECT_EQ(s.XSTEPMIN(3), 1e-4);
    ASSERT_FALSE(rec.points.empty());
    EXPECT_EQ(rec.points[0][0], 0.0);
    EXPECT_EQ(rec.points[0][1], 4.0);
    EXPECT_EQ(rec.points[0][2], 2.0);  // moved onto the nearer bound
}

// (x - 5)^2 from 0 with step 1: the upward trial succeeds, the steps double
// (1, 3, 7) and the parabola through the last three values lands on 5; then
// every pair of side trials is equal, the steps fall by ten until the step is
// negligible beside x = 5, and the search converges.
TEST(Stepit, OneParameterTrialSequenceAndCount) {
    reset_recorder(shifted_square);
    Harness r;
    Search& s = r.s;
    s.NVAR = 1;
    s.MATRIX = 105;
    s.X(1) = 0;
    s.XSTEP(1) = 1;
    STEPIT(s, r.io, recording_objective);

    std::vector<double> expected = {0, 1, 3, 7, 5, 6, 4};
    double step = 1;
    for (int k = 0; k < 5; ++k) {
        step = step / 10;
        expected.push_back(5 + step);
        expected.push_back(5 - step);
    }
    ASSERT_GE(rec.points.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(rec.points[k][0], expected[k]) << "trial " << k;

    // Search, then 2 * 1^2 computations of the analysis and the final one.
    EXPECT_EQ(s.NITER, 17);
    EXPECT_EQ(rec.points.size(), 17u + 2u + 1u);
    EXPECT_EQ(s.NEVAL, 3);
    EXPECT_EQ(s.X(1), 5.0);
    EXPECT_EQ(s.OBJVAL, 0.0);
    EXPECT_NEAR(s.ERRMAT(1, 1), 1.0, 1e-9);  // 2 / f''
    // Increments are 10^5 times the final step (already divided once more).
    const double h = std::fabs(1e5 * (step / 10 / 10));
    EXPECT_EQ(rec.points[17][0], 5 + h);
    EXPECT_EQ(rec.points[18][0], 5 - h);
    EXPECT_EQ(rec.points[19][0], 5.0);
}

TEST(Stepit, WritesTheSearchRecordsAndTheConvergenceLine) {
    reset_recorder(shifted_square);
    Harness r;
    r.s.NVAR = 1;
    r.s.MATRIX = 105;
    r.s.XSTEP(1) = 1;
    STEPIT(r.s, r.io, recording_objective);
    const std::string& t = r.trace.text();
    const std::string head = "  \r\n\r\n    17 FUNCTION COMPUTATIONS \r\nSIZES OF INCREMENTS TO BE USED BELOW....\r\n";
    EXPECT_EQ(t.substr(0, head.size()), head);
    const std::string tail = "\r\n    19 FUNCTION COMPUTATIONS \r\n\r\n\r\n  0.500000000E+01\r\n\r\n 0.00000000\r\n";
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    EXPECT_NE(r.console.text().find("Convergence reached.  Estimating standard errors"), std::string::npos);
}

// Functions with a known minimum and Hessian: the minimum is found to within
// the convergence steps and the error matrix is twice the inverse Hessian.
std::string expect_bowl_solved(int n, int ignored) {
    reset_recorder(bowl_value);
    bowl = make_bowl(n);
    bowl.ignored = ignored;
    Harness r;
    Search& s = r.s;
    s.NVAR = n;
    s.MATRIX = 105;
    for (int i = 1; i <= n; ++i) {
        s.X(i) = 0.1 * i;
        s.XSTEP(i) = 0.05;
    }
    STEPIT(s, r.io, recording_objective);
    EXPECT_EQ(s.NITER + 2 * n * n + 1, static_cast<int>(rec.points.size()));
    EXPECT_EQ(s.OBJVAL, bowl_value(Pt{s.point()}));
    for (int i = 1; i <= n; ++i) {
        if (i == ignored) continue;
        EXPECT_NEAR(s.X(i), bowl.m[i - 1], 10 * s.XSTEPMIN(i)) << "n = " << n << ", parameter " << i;
    }
    if (ignored != 0) return r.trace.text();
    for (int i = 1; i <= n; ++i) {
        for (int k = 1; k <= n; ++k) {
            // Relative to the scale of the row and column: the small
            // off-diagonal elements carry the rounding of the differences.
            const double want = 2 * bowl.inv(i - 1, k - 1);
            const double scale = 2 * std::sqrt(bowl.inv(i - 1, i - 1) * bowl.inv(k - 1, k - 1));
            EXPECT_NEAR(s.ERRMAT(i, k), want, 1e-6 * scale) << "n = " << n << " (" << i << "," << k << ")";
        }
    }
    return r.trace.text();
}

TEST(Stepit, QuadraticBowls) {
    for (int n : {1, 2, 5, 19}) expect_bowl_solved(n, 0);
}

TEST(Stepit, ParameterWithoutInfluenceIsFlatAndTheMatrixSingular) {
    const std::string trace = expect_bowl_solved(3, 2);
    const std::string singular = "\r\n\r\n\r\n\r\n ERROR MATRIX IS SINGULAR.  'MATRIX' SHOULD PROBABLY BE INCREASED. \r\n\r\n\r\n\r\n\r\n\r\n";
    EXPECT_NE(trace.find(singular), std::string::npos);
    EXPECT_NE(trace.find("ONE OR MORE ZEROES"), std::string::npos);
    EXPECT_EQ(trace.find("STANDARD ERRORS"), std::string::npos);
}

double bounded_bowl(const Pt& s) { return (s.X(1) - 2) * (s.X(1) - 2) + (s.X(2) + 1) * (s.X(2) + 1) * 3; }

TEST(Stepit, BoundThatBinds) {
    reset_recorder(bounded_bowl);
    Harness r;
    Search& s = r.s;
    s.NVAR = 2;
    s.MATRIX = 105;
    s.X(1) = 0.2;
    s.X(2) = 0.2;
    s.XSTEP(1) = 0.1;
    s.XSTEP(2) = 0.1;
    s.XLOW(1) = 0;
    s.XHIGH(1) = 1;
    STEPIT(s, r.io, recording_objective);
    EXPECT_LE(s.X(1), 1.0);
    EXPECT_NEAR(s.X(1), 1.0, 10 * s.XSTEPMIN(1));
    EXPECT_NEAR(s.X(2), -1.0, 10 * s.XSTEPMIN(2));
    // The search never computes a point outside the closed bounds; the
    // analysis may.
    for (int k = 0; k < s.NITER; ++k) {
        EXPECT_LE(rec.points[static_cast<std::size_t>(k)][0], 1.0);
        EXPECT_GE(rec.points[static_cast<std::size_t>(k)][0], 0.0);
    }
    EXPECT_NEAR(s.ERRMAT(1, 1), 1.0, 1e-6);
    EXPECT_NEAR(s.ERRMAT(2, 2), 1.0 / 3, 1e-6);
}

// A trial point differing from the best point so far in more than one
// coordinate is a pattern step. After a pattern move that improved, the
// search restarts and makes no pattern move before two whole cycles of
// one-parameter treatments (none in the first cycle after a restart, only at
// the last parameter in the second).
TEST(Stepit, NoPatternMoveInTheFirstCycleAfterARestart) {
    reset_recorder(bowl_value);
    bowl = make_bowl(5);
    Harness r;
    Search& s = r.s;
    s.NVAR = 5;
    s.MATRIX = 105;
    for (int i = 1; i <= 5; ++i) s.XSTEP(i) = 0.01;
    STEPIT(s, r.io, recording_objective);

    const int n = 5;
    Point best = rec.points[0];
    double fbest = rec.values[0];
    int pattern_moves = 0;
    bool after_success = false;
    std::vector<int> treated;  // parameters treated since the latest successful pattern move
    bool in_pattern = false;
    bool pattern_improved = false;
    for (int k = 1; k < s.NITER; ++k) {
        const Point& p = rec.points[static_cast<std::size_t>(k)];
        int changed = 0;
        int which = 0;
        for (int i = 0; i < n; ++i) {
            if (p[static_cast<std::size_t>(i)] != best[static_cast<std::size_t>(i)]) {
                ++changed;
                which = i + 1;
            }
        }
        const bool pattern = changed != 1;
        if (pattern && !in_pattern) {
            ++pattern_moves;
            if (after_success) {
                // Two whole cycles 1..n, 1..n must come first.
                std::vector<int> runs;
                for (int t : treated) {
                    if (runs.empty() || runs.back() != t) runs.push_back(t);
                }
                ASSERT_GE(runs.size(), 2u * n) << "pattern move at trial " << k;
                for (int c = 0; c < 2 * n; ++c) EXPECT_EQ(runs[static_cast<std::size_t>(c)], c % n + 1);
            }
            pattern_improved = false;
        }
        if (!pattern && in_pattern) {
            after_success = pattern_improved;
            treated.clear();
        }
        in_pattern = pattern;
        if (!pattern) treated.push_back(which);
        if (rec.values[static_cast<std::size_t>(k)] < fbest) {
            fbest = rec.values[static_cast<std::size_t>(k)];
            best = p;
            if (pattern) pattern_improved = true;
        }
    }
    EXPECT_GT(pattern_moves, 0);
}

// The limit is a status of the result: the search ends at the evaluation
// that reaches it, with that trial point in X.
TEST(Stepit, EvaluationLimitEndsWithTheTrialPointInX) {
    reset_recorder(bowl_value);
    bowl = make_bowl(2);
    Harness r;
    r.s.NVAR = 2;
    r.s.MATRIX = 105;
    r.s.MAXEVAL = 9;
    r.s.XSTEP(1) = 0.1;
    r.s.XSTEP(2) = 0.1;
    const SearchResult result = STEPIT(r.s, r.io, recording_objective);
    EXPECT_EQ(result.end, SearchEnd::limit_in_search);
    EXPECT_EQ(result.error_analysis, ErrorStatus::NotRun);
    EXPECT_EQ(r.s.NEVAL, 9);
    ASSERT_EQ(rec.points.size(), 9u);
    EXPECT_EQ(r.s.X(1), rec.points[8][0]);
    EXPECT_EQ(r.s.X(2), rec.points[8][1]);
    EXPECT_EQ(r.s.NITER, 0);
}

// A regression guard: the search is deterministic, so the number of
// computations on a fixed function is fixed.
TEST(Stepit, ComputationCountOnAFixedBowl) {
    reset_recorder(bowl_value);
    bowl = make_bowl(5);
    Harness r;
    r.s.NVAR = 5;
    r.s.MATRIX = 105;
    for (int i = 1; i <= 5; ++i) r.s.XSTEP(i) = 0.01;
    STEPIT(r.s, r.io, recording_objective);
    EXPECT_EQ(r.s.NITER, 152);
    EXPECT_EQ(r.s.NEVAL, 2 * 25 + 1);
}

// FLAT starts at 0: a parameter whose treatments end only in the
// zero-product case holds up convergence until its step is negligible.
TEST(Stepit, FlatStartsAtZero) {
    reset_recorder(shifted_square);
    Harness r;
    r.s.NVAR = 1;
    r.s.MATRIX = 105;
    r.s.X(1) = 5;
    r.s.XSTEP(1) = 1;
    STEPIT(r.s, r.io, recording_objective);
    // The start, then two side trials for each of the steps 1 to 1e-5; the
    // step 1e-6 is negligible beside 5.
    EXPECT_EQ(r.s.NITER, 13);
}

// The treatment of one parameter, called directly on a prepared state.
double constant(const Pt&) { return 3.0; }
double descending(const Pt& s) { return -s.X(1); }
double ascending(const Pt& s) { return s.X(1); }
double quarter_square(const Pt& s) { return (s.X(1) - 0.25) * (s.X(1) - 0.25); }
double quarter_square_with_bump(const Pt& s) {
    const double x = s.X(1);
    return (x - 0.25) * (x - 0.25) + (x != 0 && std::fabs(x) < 0.5 ? 10.0 : 0.0);
}
double minus_five_square(const Pt& s) { return (s.X(1) + 5) * (s.X(1) + 5); }

TEST(Treatment, OneParameterCases) {
    struct Row {
        const char* name;
        double (*f)(const Pt&);
        double x0, step, low, high;
        int flat_before;
        bool success;
        std::vector<double> trials;
        double x_after;
        int flat_after;
        double progr_after;
    };
    const Row rows[] = {
        {"both sides level", constant, 1, 0.5, 0, 0, 0, false, {1.5, 0.5}, 1, 1, 0},
        {"upward blocked", descending, 0.95, 0.25, 0, 1, 1, false, {0.7}, 0.95, 1, 0},
        {"downward blocked", ascending, 0.125, 0.25, 0, 1, 0, false, {0.375}, 0.125, 0, 0},
        {"zero product", shifted_square, 5, 1, 0, 0, 1, false, {6, 4}, 5, 1, 0},
        {"vertex improves", quarter_square, 0, 1, 0, 0, 1, false, {1, -1, 0.25}, 0.25, 0, 0.25},
        {"vertex undone", quarter_square_with_bump, 0, 1, 0, 0, 1, false, {1, -1, 0.25}, 0, 0, 0},
        {"negligible step", constant, 5, 1e-6, 0, 0, 0, false, {}, 5, 1, 0},
        {"expansion stops at a bound", descending, 0, 1, -10, 2.5, 1, true, {1}, 1, 0, 1},
        {"downward doubling and parabola", minus_five_square, 0, 1, 0, 0, 1, true, {1, -1, -3, -7, -5}, -5, 0, -5},
    };
    for (const Row& row : rows) {
        reset_recorder(row.f);
        Harness r;
        SearchState w(r.s, r.io, recording_objective, anywhere);
        r.s.NVAR = 1;
        r.s.X(1) = row.x0;
        r.s.XLOW(1) = row.low == row.high ? -1e65 : row.low;
        r.s.XHIGH(1) = row.low == row.high ? 1e65 : row.high;
        w.STEP(1) = row.step;
        w.FLAT(1) = row.flat_before;
        w.PROGR(1) = 7;
        w.FBEST = row.f(Pt{r.s.point()});
        EXPECT_EQ(stepit_detail::treat(w, 1), row.success) << row.name;
        std::vector<double> seen;
        for (const Point& p : rec.points) seen.push_back(p[0]);
        EXPECT_EQ(seen, row.trials) << row.name;
        EXPECT_EQ(r.s.X(1), row.x_after) << row.name;
        EXPECT_EQ(w.FBEST, row.f(Pt{r.s.point()})) << row.name;
        EXPECT_EQ(w.FLAT(1), row.flat_after) << row.name;
        EXPECT_EQ(w.PROGR(1), row.progr_after) << row.name;
        EXPECT_EQ(w.LPROGR(1), 7.0) << row.name;
        EXPECT_EQ(w.MOVE(1), row.progr_after * std::fabs(row.step)) << row.name;
        EXPECT_EQ(w.NTRIED, 1) << row.name;
    }
}

TEST(Treatment, DownwardSuccessKeepsTheNegatedStep) {
    reset_recorder(minus_five_square);
    Harness r;
    SearchState w(r.s, r.io, recording_objective, anywhere);
    r.s.NVAR = 1;
    r.s.XLOW(1) = -1e65;
    r.s.XHIGH(1) = 1e65;
    w.STEP(1) = 1;
    w.FBEST = 25;
    w.NFAIL = 3;
    EXPECT_TRUE(stepit_detail::treat(w, 1));
    EXPECT_EQ(w.STEP(1), -1.0);
    EXPECT_EQ(w.NFAIL, 0);
    EXPECT_EQ(w.FPREV, 16.0);  // the value at -1, before the last improvement
}

// Which (cycle, position, cosine) combinations make a pattern move. The
// objective is constant and above FBEST, so a pattern move shows as two
// computations (one pattern step, one interpolation) that find nothing.
TEST(PatternLogic, WhenAPatternMoveIsMade) {
    struct Row {
        int ncycle;
        int ntried;
        bool aligned;
        bool pattern;
    };
    const Row rows[] = {
        {0, 2, true, false}, {1, 1, true, false}, {1, 2, true, true},  {1, 2, false, false},
        {2, 1, true, true},  {4, 1, false, false}, {4, 2, false, false}, {5, 1, false, false},
        {5, 2, false, true}, {5, 1, true, true},  {9, 2, false, true},
    };
    for (const Row& row : rows) {
        reset_recorder(constant);
        Harness r;
        SearchState w(r.s, r.io, recording_objective, anywhere);
        r.s.NVAR = 2;
        for (int k = 1; k <= 2; ++k) {
            r.s.XLOW(k) = -1e65;
            r.s.XHIGH(k) = 1e65;
            w.STEP(k) = 1;
        }
        w.COSMIN = cosine_threshold(2);
        w.NCYCLE = row.ncycle;
        w.NTRIED = row.ntried;
        w.FBEST = 0;
        w.LPROGR(1) = 1;
        w.LPROGR(2) = row.aligned ? 1 : 0;
        w.PROGR(1) = 1;
        w.PROGR(2) = 1;
        w.MOVE(1) = 1;
        w.MOVE(2) = 1;
        EXPECT_EQ(stepit_detail::pattern_logic(w, 2), PatternResult::Resume);
        EXPECT_EQ(rec.points.size(), row.pattern ? 2u : 0u)
            << "NCYCLE " << row.ncycle << ", NTRIED " << row.ntried << ", aligned " << row.aligned;
        EXPECT_EQ(w.CYCBEST(2), 0.0);
        EXPECT_EQ(w.NSTORE, 0);  // the failed move dropped its direction
    }
}

TEST(PatternLogic, NoMoveWithoutEarlierMovements) {
    reset_recorder(constant);
    Harness r;
    SearchState w(r.s, r.io, recording_objective, anywhere);
    r.s.NVAR = 2;
    w.NCYCLE = 7;
    w.NTRIED = 2;
    w.PROGR(1) = 1;
    w.CYCBEST(1) = 9;
    w.FBEST = 4;
    EXPECT_EQ(stepit_detail::pattern_logic(w, 1), PatternResult::Resume);
    EXPECT_TRUE(rec.points.empty());
    EXPECT_EQ(w.CYCBEST(1), 4.0);
}

TEST(PatternLogic, StepGrowthFromTheSecondCycle) {
    for (int ncycle : {0, 1}) {
        reset_recorder(constant);
        Harness r;
        SearchState w(r.s, r.io, recording_objective, anywhere);
        r.s.NVAR = 2;
        w.NCYCLE = ncycle;
        w.NTRIED = 1;
        w.STEP(1) = -0.5;
        w.PROGR(1) = -3;
        w.LPROGR(1) = 4;
        for (int k = 1; k <= 16; ++k) r.s.ERRMAT(1, k) = k;
        r.s.ERRMAT(2, 1) = 7;
        stepit_detail::pattern_logic(w, 1);
        const bool grown = ncycle > 0;
        EXPECT_EQ(w.STEP(1), grown ? 1.0 : -0.5);
        EXPECT_EQ(w.PROGR(1), grown ? -1.5 : -3.0);
        EXPECT_EQ(w.LPROGR(1), grown ? 2.0 : 4.0);
        for (int k = 1; k <= 15; ++k) EXPECT_EQ(r.s.ERRMAT(1, k), grown ? k * 0.5 : k);
        EXPECT_EQ(r.s.ERRMAT(1, 16), 16.0);
        EXPECT_EQ(r.s.ERRMAT(2, 1), 7.0);
    }
}

TEST(StepReduction, DividesEveryStepAndTestsTheOldOnes) {
    struct Row {
        int flat2;
        bool converged;
    };
    for (Row row : {Row{0, false}, Row{1, true}}) {
        Harness r;
        SearchState w(r.s, r.io, recording_objective, anywhere);
        r.s.NVAR = 3;
        const double steps[] = {1e-3, -2e-3, 0.5};
        const double mins[] = {-1e-3, 1e-3, 1};
        for (int k = 1; k <= 3; ++k) {
            w.STEP(k) = steps[k - 1];
            r.s.XSTEPMIN(k) = mins[k - 1];
        }
        w.FLAT(2) = row.flat2;
        w.NSTORE = 4;
        EXPECT_EQ(stepit_detail::reduce_steps(w), row.converged);
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(w.STEP(k), steps[k - 1] / 10);
        EXPECT_EQ(w.NSTORE, 0);
    }
}

// Pattern moves called directly on a prepared search state, on the bowl
// (x - 10)^2 + (y - 10)^2.
double twin_square(const Pt& s) { return (s.X(1) - 10) * (s.X(1) - 10) + (s.X(2) - 10) * (s.X(2) - 10); }

struct PatternFixture : ::testing::Test {
    Harness r;
    SearchState w{r.s, r.io, recording_objective, anywhere};

    void SetUp() override {
        reset_recorder(twin_square);
        r.s.NVAR = 2;
        for (int k = 1; k <= 2; ++k) {
            r.s.XLOW(k) = -1e65;
            r.s.XHIGH(k) = 1e65;
            w.PROGR(k) = 1;
            w.MOVE(k) = 1;
        }
    }
    void at(double x, double y) {
        r.s.X(1) = x;
        r.s.X(2) = y;
        w.FBEST = twin_square(Pt{r.s.point()});
    }
    // Stored direction K: unit vector (c1, c2), its point and value.
    void stored(int K, double c1, double c2, double px, double py, double val) {
        r.s.ERRMAT(1, K) = c1;
        r.s.ERRMAT(2, K) = c2;
        w.DIRPT(1, K) = px;
        w.DIRPT(2, K) = py;
        w.DIRVAL(K) = val;
        w.NSTORE = K;
    }
    void expect_trials(std::vector<std::array<double, 2>> want) {
        ASSERT_EQ(rec.points.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(rec.points[k][0], want[k][0]) << "trial " << k;
            EXPECT_EQ(rec.points[k][1], want[k][1]) << "trial " << k;
        }
    }
};

const double kDiag = 1 / std::sqrt(2.0);

TEST_F(PatternFixture, AlongTheLatestMovementsDoublesAndInterpolates) {
    at(1, 1);
    w.CYCBEST(2) = 200;
    EXPECT_EQ(stepit_detail::pattern_move(w, 2, 2.0), PatternResult::Restart);
    expect_trials({{3, 3}, {7, 7}, {15, 15}, {10, 10}});
    EXPECT_EQ(w.FBEST, 0.0);
    EXPECT_EQ(r.s.X(1), 10.0);
    EXPECT_EQ(w.NSTORE, 1);  // kept after a success along the latest movements
    EXPECT_EQ(r.s.ERRMAT(1, 1), 1 / std::sqrt(2.0));
    EXPECT_EQ(w.DIRPT(1, 1), 1.0);
    EXPECT_EQ(w.DIRVAL(1), 162.0);
}

TEST_F(PatternFixture, FailureRestoresThePointAndDropsTheDirection) {
    at(10, 10);
    w.CYCBEST(1) = 2;
    EXPECT_EQ(stepit_detail::pattern_move(w, 1, 2.0), PatternResult::Resume);
    expect_trials({{12, 12}, {10, 10}});
    EXPECT_EQ(w.NSTORE, 0);
    EXPECT_EQ(r.s.X(1), 10.0);
    EXPECT_EQ(w.MOVE(1), 1.0);
    EXPECT_EQ(w.FBEST, 0.0);
}

TEST_F(PatternFixture, AnEarlierDirectionThatSucceedsClearsTheStore) {
    at(4, 4);
    stored(1, kDiag, kDiag, 2, 2, 128);
    stored(2, 1, 0, 0, 0, 0);
    EXPECT_EQ(stepit_detail::pattern_move(w, 2, 2.0), PatternResult::Restart);
    expect_trials({{6, 6}, {10, 10}, {18, 18}, {10, 10}});
    EXPECT_EQ(w.NSTORE, 0);
    EXPECT_EQ(r.s.X(1), 10.0);
}

TEST_F(PatternFixture, AnOlderMatchThatFailsAtOnceResumesTheSearch) {
    at(4, 4);
    w.CYCBEST(2) = 128;
    stored(1, kDiag, kDiag, 6, 6, 32);   // matches, but leads away
    stored(2, -1, 0, 0, 0, 0);           // does not match
    stored(3, 1, 0, 0, 0, 0);            // the predecessor of the new direction
    EXPECT_EQ(stepit_detail::pattern_move(w, 2, 2.0), PatternResult::Restart);
    expect_trials({{2, 2}, {6, 6}, {10, 10}, {18, 18}, {10, 10}});
    EXPECT_EQ(w.NSTORE, 4);  // the latest movements succeeded: nothing forgotten
}

TEST_F(PatternFixture, AMatchThatFailsFallsBackToTheLatestMovements) {
    at(10, 10);
    w.CYCBEST(1) = 2;
    w.MOVE(1) = 0.5;  // the latest movements, restored after the failed match
    w.MOVE(2) = 0.5;
    stored(1, kDiag, kDiag, 8, 8, 8);
    stored(2, 1, 0, 0, 0, 0);
    EXPECT_EQ(stepit_detail::pattern_move(w, 1, 2.0), PatternResult::Resume);
    expect_trials({{12, 12}, {10.25, 10.25}, {11, 11}, {10.25, 10.25}});
    EXPECT_EQ(w.NSTORE, 2);
    EXPECT_EQ(w.MOVE(1), 0.5);
    EXPECT_EQ(r.s.X(2), 10.0);
}

TEST_F(PatternFixture, AnEarlierDirectionOnlyAsCloseAsThePredecessorIsNotFollowed) {
    at(10, 10);
    w.CYCBEST(1) = 2;
    stored(1, 1, 0, 8, 8, 8);
    stored(2, 1, 0, 0, 0, 0);
    EXPECT_EQ(stepit_detail::pattern_move(w, 1, 2.0), PatternResult::Resume);
    expect_trials({{12, 12}, {10, 10}});  // along the latest movements only
    EXPECT_EQ(w.NSTORE, 2);
}

TEST_F(PatternFixture, PatternStepsClampIntoTheClosedBounds) {
    at(1, 1);
    r.s.XHIGH(1) = 5;
    w.CYCBEST(1) = 200;
    stepit_detail::pattern_move(w, 1, 2.0);
    ASSERT_GE(rec.points.size(), 2u);
    EXPECT_EQ(rec.points[0][0], 3.0);
    EXPECT_EQ(rec.points[1][0], 5.0);  // on the bound, and computed
    EXPECT_EQ(rec.points[1][1], 7.0);
}

TEST_F(PatternFixture, ZeroDenominatorInterpolatesAtTheOldPoint) {
    rec.f = constant;
    r.s.X(1) = 1;
    r.s.X(2) = 2;
    w.FBEST = 3;
    w.CYCBEST(1) = 3;
    EXPECT_EQ(stepit_detail::pattern_move(w, 1, 2.0), PatternResult::Resume);
    expect_trials({{3, 4}, {1, 2}});
}

TEST_F(PatternFixture, ASixteenthDirectionDropsTheOldest) {
    for (int K = 1; K <= 16; ++K) {
        r.s.X(1) = K;
        w.FBEST = 100 - K;
        w.PROGR(1) = K;
        w.PROGR(2) = 1;
        stepit_detail::store_direction(w, K * K + 1.0);
    }
    EXPECT_EQ(w.NSTORE, 15);
    for (int K = 1; K <= 15; ++K) {
        const double made = K + 1;  // direction K now holds the one stored (K+1)th
        EXPECT_EQ(w.DIRPT(1, K), made);
        EXPECT_EQ(w.DIRVAL(K), 100 - made);
        EXPECT_EQ(r.s.ERRMAT(1, K), made / std::sqrt(made * made + 1));
        EXPECT_EQ(r.s.ERRMAT(2, K), 1 / std::sqrt(made * made + 1));
    }
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

// A bowl whose minimum has both raters' thresholds crossed (1 above -1, 0.2
// above -0.3): the search never computes a point with a rater's thresholds
// out of order, and ends with them in order, against the minimum's pull.
double crossed_bowl(const Pt& s) {
    const double m[5] = {0.5, 1.0, -1.0, 0.2, -0.3};
    double f = 0;
    for (int i = 1; i <= 5; ++i) f += (s.X(i) - m[i - 1]) * (s.X(i) - m[i - 1]) * (1 + 0.1 * i);
    // A coupling, so that pattern moves along several thresholds at once occur.
    f += 0.5 * (s.X(2) - s.X(4)) * (s.X(3) - s.X(5));
    return f;
}

TEST(Stepit, ThresholdsStayInOrder) {
    reset_recorder(crossed_bowl);
    Harness r;
    Search& s = r.s;
    // The model's layout (two raters of 3 categories) gives the region.
    ModelState layout;
    layout.NCATR(1) = 3;
    layout.NCATR(2) = 3;
    auto ordered = [&](std::span<const double> x, int i) { return i == 0 ? in_order(layout, x) : in_order(layout, x, i); };
    s.NVAR = 5;
    s.MATRIX = 105;
    s.X(1) = 0.5;
    s.XLOW(1) = 1e-6;
    s.XHIGH(1) = 0.999999;
    const double start[4] = {-1.0, 1.0, -0.5, 0.5};
    for (int i = 2; i <= 5; ++i) s.X(i) = start[i - 2];
    for (int i = 1; i <= 5; ++i) s.XSTEP(i) = 0.01 * s.X(i);
    STEPIT(s, r.io, recording_objective, ordered);

    ASSERT_GT(s.NITER, 10);
    for (int k = 0; k < s.NITER; ++k) {
        const Point& p = rec.points[static_cast<std::size_t>(k)];
        EXPECT_LT(p[1], p[2]) << "trial " << k;
        EXPECT_LT(p[3], p[4]) << "trial " << k;
    }
    EXPECT_TRUE(in_order(layout, s.point()));
    // The search ends against the order: each pair close together.
    EXPECT_LT(s.X(3) - s.X(2), 0.01);
    EXPECT_LT(s.X(5) - s.X(4), 0.01);
}

// The same bowl without a feasibility test: nothing is held in order, and
// the search reaches the crossed minimum.
TEST(Stepit, WithoutAFeasibilityTestNothingIsHeldInOrder) {
    reset_recorder(crossed_bowl);
    Harness r;
    Search& s = r.s;
    s.NVAR = 5;
    s.MATRIX = 105;
    s.X(1) = 0.5;
    const double start[4] = {-1.0, 1.0, -0.5, 0.5};
    for (int i = 2; i <= 5; ++i) s.X(i) = start[i - 2];
    STEPIT(s, r.io, recording_objective);
    EXPECT_GT(s.X(2), s.X(3));
    EXPECT_GT(s.X(4), s.X(5));
}

}  // namespace
}  // namespace quorvant
