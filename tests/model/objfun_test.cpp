#include "model/objfun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "app/run.h"
#include "fit/state_estimate.h"
#include "model/setup.h"
#include "support/run_harness.h"

namespace quorvant {
namespace {


struct Harness : testing::RunHarness {
    RunState s;

    Harness(int ncat, const std::vector<double>& counts, int twostep = 0)
        : s(testing::table_state(ncat, counts, twostep, 1000)) {
        EXPECT_FALSE(INIT(s));
        INIT2(s);
    }
};

double cell_probability(const ModelState& s, int j) { return s.EXPF(j) / s.NTOT; }

// Two categories, both thresholds at 0, rho 0.5: the bivariate normal
// orthant probabilities are 1/3 on the diagonal and 1/6 off it.
TEST(Objfun, BivariateNormalOrthants) {
    for (int negcor : {0, 1}) {
        Harness h(2, {30, 20, 20, 30});
        h.s.NEGCOR = negcor;
        h.s.X(1) = 0.5;
        h.s.X(2) = 0;
        h.s.X(3) = 0;
        OBJFUN(h.s, h.io);
        const double diag = negcor == 0 ? 1.0 / 3 : 1.0 / 6;
        const double off = negcor == 0 ? 1.0 / 6 : 1.0 / 3;
        EXPECT_NEAR(cell_probability(h.s, 1), diag, 1e-7);
        EXPECT_NEAR(cell_probability(h.s, 4), diag, 1e-7);
        EXPECT_NEAR(cell_probability(h.s, 2), off, 1e-7);
        EXPECT_NEAR(cell_probability(h.s, 3), off, 1e-7);
        EXPECT_EQ(h.s.OBJVAL, h.s.G2);
        EXPECT_EQ(h.s.RHO(1), 0.5);
    }
}

// Rater 1's conditional probabilities do not depend on the sign flag.
TEST(Objfun, OnlyRaterTwoIsReflected) {
    Harness a(3, {20, 5, 1, 4, 30, 6, 0, 8, 26});
    Harness b(3, {20, 5, 1, 4, 30, 6, 0, 8, 26});
    b.s.NEGCOR = 1;
    OBJFUN(a.s, a.io);
    OBJFUN(b.s, b.io);
    for (int c = 1; c <= NCLASS; ++c)
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(a.s.grid.PCOND(1, c, k), b.s.grid.PCOND(1, c, k));
}

TEST(Objfun, ExpectedCountsSumToTotal) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    for (int ncat : {2, 5, 10}) {
        std::vector<double> counts(static_cast<std::size_t>(ncat * ncat), 3.0);
        Harness h(ncat, counts);
        for (int trial = 0; trial < 20; ++trial) {
            h.s.X(1) = u(rng);
            h.s.NEGCOR = trial % 2;
            OBJFUN(h.s, h.io);
            double sum = 0;
            for (int j = 1; j <= h.s.NPAT; ++j) sum += h.s.EXPF(j);
            EXPECT_NEAR(sum, h.s.NTOT, 1e-9 * h.s.NTOT);
            for (int c = 1; c <= NCLASS; ++c) {
                double p = 0;
                for (int k = 1; k <= ncat; ++k) p += h.s.grid.PCOND(2, c, k);
                EXPECT_NEAR(p, 1.0, 1e-15);
            }
        }
    }
}

// Thresholds out of order give negative cell probabilities: the floor holds
// the expected count at 1e-10, and a zero cell still adds nothing to G2.
TEST(Objfun, FloorOfExpectedCounts) {
    Harness h(3, {20, 5, 1, 4, 30, 6, 0, 8, 26});
    h.s.X(1) = 0.5;
    h.s.X(2) = 1.0;
    h.s.X(3) = -1.0;  // rater 1's middle category gets a negative probability
    OBJFUN(h.s, h.io);
    double g2 = 0;
    int floored = 0;
    for (int j = 1; j <= 9; ++j) {
        EXPECT_GE(h.s.EXPF(j), 1.0E-10);
        if (h.s.EXPF(j) == 1.0E-10) ++floored;
        if (h.s.OBS(j) != 0) g2 = g2 - 2 * h.s.OBS(j) * std::log(h.s.EXPF(j) / h.s.OBS(j));
    }
    EXPECT_EQ(floored, 3);
    EXPECT_EQ(h.s.G2, g2);
    EXPECT_TRUE(std::isfinite(h.s.G2));
}

TEST(Objfun, TwoStepReadsOnlyRho) {
    Harness a(3, {20, 5, 1, 4, 30, 6, 0, 8, 26}, 1);
    Harness b(3, {20, 5, 1, 4, 30, 6, 0, 8, 26}, 1);
    for (int i = 2; i <= 5; ++i) b.s.X(i) = 9.0 * i;
    OBJFUN(a.s, a.io);
    OBJFUN(b.s, b.io);
    EXPECT_EQ(a.s.G2, b.s.G2);
    EXPECT_EQ(a.s.THR(1, 2), b.s.THR(1, 2));
}

// The objective evaluates only: the minimizer counts its evaluations and
// tells each one, which the run shows as a progress line.
TEST(Objfun, EvaluatesWithoutCountingAndTheMinimizerCounts) {
    Harness h(3, {20, 5, 1, 4, 30, 6, 0, 8, 26});
    OBJFUN(h.s, h.io);
    OBJFUN(h.s, h.io);
    EXPECT_EQ(h.s.search.NEVAL, 0);
    EXPECT_EQ(h.console.text(), "");
    h.io.evaluated(1, h.s.OBJVAL);
    h.io.evaluated(2, h.s.OBJVAL);
    EXPECT_EQ(h.console.text(), "\n    1           9.28505289\n    2           9.28505289");
}

struct DefaultStart final : GridStart {};

// An evaluation limit of 1 or less stops the estimation after its first
// evaluation, as a status; the run's end at the limit (the driver's
// end_at_limit) writes START.qv, then the report.
TEST(Objfun, BudgetStopWritesStartValuesThenReport) {
    for (int maxeval : {1, 0, -5}) {
        Harness h(3, {20, 5, 1, 4, 30, 6, 0, 8, 26});
        h.s.MAXEVAL = maxeval;
        DefaultStart start;
        const Estimate outcome = estimate(h.s, start, h.io, h.io);
        EXPECT_EQ(outcome.end, EstimateEnd::limit_in_search);
        EXPECT_EQ(h.output.text(), "");
        end_at_limit(h.s, h.files);
        EXPECT_EQ(h.console.text(), "\n    1           9.28505289\n\n**Convergence not reached**");
        EXPECT_NE(h.output.text().find("   **Convergence not reached**\r\n"), std::string::npos);
        EXPECT_NE(h.output.text().find("   STEPIT iterations                     1\r\n"), std::string::npos);
        EXPECT_EQ(testing::read_file(h.dir / "START.qv").substr(0, 24), "   0.76671003943955470\r\n");
    }
}

// Outside (-1, 1) the model is evaluated at the nearer bound, once announced;
// a negative correlation is the other orientation, not a bound.
TEST(Objfun, CorrelationBeyondItsBound) {
    Harness h(3, {20, 5, 1, 4, 30, 6, 0, 8, 26});
    Harness ref(3, {20, 5, 1, 4, 30, 6, 0, 8, 26});
    h.s.X(1) = 1.0000001;
    ref.s.X(1) = ref.s.search.XHIGH(1);
    OBJFUN(h.s, h.io);
    OBJFUN(ref.s, ref.io);
    EXPECT_EQ(h.s.G2, ref.s.G2);
    EXPECT_EQ(h.s.X(1), 1.0000001);
    h.s.X(1) = -0.1;
    OBJFUN(h.s, h.io);
    EXPECT_TRUE(std::isfinite(h.s.G2));
    EXPECT_EQ(h.trace.text(),
              "\r\n\r\n\r\n RHO OUTSIDE (0,1) IN THE ERROR ANALYSIS.  MODEL EVALUATED WITH RHO = 0.99999899\r\n"
              " ITS STANDARD ERROR IS NOT RELIABLE.\r\n");
}

}  // namespace
}  // namespace quorvant
