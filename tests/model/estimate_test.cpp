// The search on the real objective: its estimates are the minima of G2.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit/state_estimate.h"
#include "model/objfun.h"
#include "support/run_harness.h"

namespace quorvant {
namespace {

struct DefaultStart final : GridStart {};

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

}  // namespace
}  // namespace quorvant
