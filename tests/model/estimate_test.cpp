// The search on the real objective: its estimates are the minima of G2.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fit/state_estimate.h"
#include "model/objfun.h"
#include "support/run_harness.h"

namespace quorvant {
namespace {

struct DefaultStart final : GridStart {};

/// Every start value given, so the set-up computes none.
struct GivenStart final : GridStart {
    Vec<double, MAXPAR> x;  ///< X(1) positive
    bool given() const override { return true; }
    void start_values(ModelState& s) override {
        s.X = x;
        s.NEGCOR = 0;
    }
};

struct Estimate : testing::RunHarness {
    ModelState s;

    Estimate(int ncat, const std::vector<double>& counts, int twostep)
        : s(testing::table_state(ncat, counts, twostep)) {
        DefaultStart start;
        EXPECT_EQ(estimate(s, start, io, io).end, EstimateEnd::converged);
    }

    double g2_at(const Vec<double, MAXPAR>& x) {
        ModelState t = s;
        t.X = x;
        evaluate_model(t);
        return t.G2;
    }
};

const std::vector<double> kThreePoint = {20, 5, 1, 4, 30, 6, 0, 8, 26};
const std::vector<double> kNegative = {2, 8, 25, 5, 30, 6, 22, 6, 1};

// Two-step: rho agrees with a golden-section search of G2 over rho alone.
TEST(Estimate, TwoStepRhoIsTheMinimumOfG2) {
    for (const auto& table : {kThreePoint, kNegative}) {
        Estimate e(3, table, 1);
        Vec<double, MAXPAR> x = e.s.X;
        const auto g2 = [&](double r) {
            x(1) = r;
            return e.g2_at(x);
        };
        const double phi = (std::sqrt(5.0) - 1) / 2;
        double a = 0.01, b = 0.99;
        double c = b - phi * (b - a), d = a + phi * (b - a);
        double fc = g2(c), fd = g2(d);
        while (b - a > 1e-10) {
            if (fc < fd) {
                b = d; d = c; fd = fc; c = b - phi * (b - a); fc = g2(c);
            } else {
                a = c; c = d; fc = fd; d = a + phi * (b - a); fd = g2(d);
            }
        }
        EXPECT_NEAR(e.s.X(1), (a + b) / 2, 1e-6);
    }
}

// Joint: no move of a single coordinate by 1e-5 lowers G2.
TEST(Estimate, JointEstimateIsACoordinateMinimum) {
    std::vector<double> seven(49, 0.0);
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) seven[static_cast<std::size_t>(i * 7 + j)] = (i == j) ? 12 : (std::abs(i - j) == 1 ? 4 : 1);
    for (const auto& [ncat, table] : {std::pair{3, kThreePoint}, std::pair{3, kNegative}, std::pair{7, seven}}) {
        Estimate e(ncat, table, 0);
        const double best = e.g2_at(e.s.X);
        EXPECT_EQ(best, e.s.G2);
        for (int i = 1; i <= e.s.NVAR; ++i) {
            for (double delta : {-1e-5, 1e-5}) {
                Vec<double, MAXPAR> x = e.s.X;
                x(i) += delta;
                EXPECT_GE(e.g2_at(x), best) << "parameter " << i << " moved by " << delta;
            }
        }
    }
}

// The search runs in the state's own block, which keeps a finished search's
// results (error matrix, counts, status): an estimation on a state that has
// been estimated before must start from nothing of them and end exactly as
// on a fresh state, converged or stopped at the limit in the search or in
// the error analysis (reached from a start far out in the thresholds, where
// the search soon finds nothing better and the analysis needs more
// evaluations than the search took).
TEST(Estimate, AgainOnTheSameStateIsTheFirstEstimation) {
    static constexpr double kFarOut[5] = {0.5, 40, 41, 40, 41};
    struct Row {
        const char* what;
        const std::vector<double>* table;
        int twostep;
        int maxeval;
        const double* start;  ///< X(1..5) given, or null: the default start
        EstimateEnd end;
    };
    const Row rows[] = {
        {"joint", &kThreePoint, 0, 100000, nullptr, EstimateEnd::converged},
        {"two-step, negative", &kNegative, 1, 100000, nullptr, EstimateEnd::converged},
        {"joint, limit in the search", &kThreePoint, 0, 40, nullptr, EstimateEnd::limit_in_search},
        {"joint, limit in the error analysis", &kThreePoint, 0, 20, kFarOut, EstimateEnd::limit_in_error_analysis},
    };
    for (const Row& row : rows) {
        testing::RunHarness h;
        DefaultStart by_default;
        GivenStart given;
        if (row.start != nullptr)
            for (int i = 1; i <= 5; ++i) given.x(i) = row.start[i - 1];
        GridStart& start = row.start != nullptr ? static_cast<GridStart&>(given) : by_default;
        ModelState fresh = testing::table_state(3, *row.table, row.twostep, row.maxeval);
        // First a complete estimation with its error analysis, whose
        // results an estimation that stops early must not show.
        ModelState again = testing::table_state(3, *row.table, row.twostep);
        EXPECT_EQ(estimate(again, by_default, h.io, h.io).end, EstimateEnd::converged) << row.what;
        again.MAXEVAL = row.maxeval;
        const EstimateEnd once = estimate(fresh, start, h.io, h.io).end;
        const EstimateEnd twice = estimate(again, start, h.io, h.io).end;
        EXPECT_EQ(once, row.end) << row.what;
        EXPECT_EQ(twice, once) << row.what;
        const Search& a = fresh.search;
        const Search& b = again.search;
        EXPECT_EQ(a.NEVAL, b.NEVAL) << row.what;
        EXPECT_EQ(a.NITER, b.NITER) << row.what;
        EXPECT_EQ(a.ERRSTATUS, b.ERRSTATUS) << row.what;
        EXPECT_EQ(fresh.G2, again.G2) << row.what;
        for (int i = 1; i <= MAXPAR; ++i) {
            EXPECT_EQ(fresh.X(i), again.X(i)) << row.what << ", X(" << i << ")";
            for (int k = 1; k <= MAXPAR; ++k) {
                // NaN where the analysis left no matrix: compare the bits.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a.ERRMAT(i, k)), std::bit_cast<std::uint64_t>(b.ERRMAT(i, k)))
                    << row.what << ", ERRMAT(" << i << ", " << k << ")";
            }
        }
    }
}

}  // namespace
}  // namespace quorvant
