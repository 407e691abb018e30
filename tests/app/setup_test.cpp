/*
 * Checks the setup stage on in-memory tables: INIT fills margins, cumulative counts, the
 * independence G2, the Pearson correlation, start values and the minimizer settings, and names the
 * first category a rater never uses; set_up turns that into a RunStop after printing the console
 * message. table_state builds the state from the number of categories and row-major counts, a
 * third argument of 1 giving the two-step setup, and each RunHarness captures the console.
 */
#include "model/setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/run.h"
#include "support/run_harness.h"
#include "app/exit_status.h"

namespace quorvant {
namespace {

using testing::table_state;
using Harness = testing::RunHarness;

// Rows are rater 1: row sums 26, 40, 34 and column sums 24, 43, 33, out of 100.
const std::vector<double> kThreePoint = {20, 5, 1, 4, 30, 6, 0, 8, 26};

TEST(Init, ThreePointExampleJoint) {
    Harness h;
    ModelState s = table_state(3, kThreePoint);
    // A false result means every category is used by both raters.
    EXPECT_FALSE(INIT(s));
    INIT2(s);

    const double marg1[] = {26, 40, 34}, marg2[] = {24, 43, 33}, cum1[] = {26, 66, 100};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(s.MARG(1, k), marg1[k - 1]);
        EXPECT_EQ(s.MARG(2, k), marg2[k - 1]);
        EXPECT_EQ(s.CUM(1, k), cum1[k - 1]);
    }
    EXPECT_EQ(s.PAT(4, 1), 2);
    EXPECT_EQ(s.PAT(4, 2), 1);
    EXPECT_EQ(s.NDFIND, 4);
    EXPECT_NEAR(s.G2IND, 85.2099, 5e-5);
    EXPECT_NEAR(s.RPEAR, 0.766710, 5e-7);
    EXPECT_EQ(s.NEGCOR, 0);
    // Rho plus two thresholds per rater; the joint fit varies all five, the two-step fit only rho.
    EXPECT_EQ(s.NPARAM, 5);
    EXPECT_EQ(s.NVAR, 5);
    EXPECT_EQ(s.X(1), s.RPEAR);
    // Standard normal quantiles of the cumulative shares: 26/100 gives -0.643345, 66/100 gives
    // 0.412463, and rater 2's 24/100 and 67/100 give the other two.
    const double thresholds[] = {-0.643345, 0.412463, -0.706303, 0.439913};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.X(i + 2), thresholds[i], 5e-7) << "X(" << i + 2 << ")";

    // Minimizer settings.
    EXPECT_EQ(s.search.MATRIX, 105);
    EXPECT_EQ(s.search.NEVAL, 0);
    // Exact equality holds because the bound is the float 0.999999 widened to double.
    EXPECT_EQ(s.search.XLOW(1), -double(0.999999f));
    EXPECT_EQ(s.search.XHIGH(1), double(0.999999f));
    EXPECT_EQ(s.search.XLOW(2), 0.0);
    EXPECT_EQ(s.search.XHIGH(2), 0.0);
    EXPECT_EQ(s.search.XSTEP(3), double(0.01f) * s.X(3));
    EXPECT_EQ(h.console.text(), "");
}

TEST(Init, ThreePointExampleTwoStep) {
    Harness h;
    ModelState s = table_state(3, kThreePoint, 1);
    EXPECT_FALSE(INIT(s));
    EXPECT_EQ(s.NVAR, 1);
    EXPECT_EQ(s.NPARAM, 5);
    EXPECT_NEAR(s.THR(1, 2), -0.643345, 5e-7);
    EXPECT_NEAR(s.THR(1, 3), 0.412463, 5e-7);
    EXPECT_NEAR(s.THR(2, 2), -0.706303, 5e-7);
    EXPECT_NEAR(s.THR(2, 3), 0.439913, 5e-7);
    EXPECT_EQ(s.X(2), 0.0);  // only rho is varied
}

TEST(Init, LatentGridAndWeights) {
    Harness h;
    ModelState s = table_state(3, kThreePoint);
    EXPECT_FALSE(INIT(s));
    // NCLASS points at c * 0.2 - 5: c = 1 gives -5, 26 gives 0 and 51 gives 5.
    EXPECT_EQ(s.grid.YCLASS(1), -5.0);
    EXPECT_EQ(s.grid.YCLASS(26), 0.0);
    EXPECT_NEAR(s.grid.YCLASS(2), -4.8, 1e-15);
    EXPECT_NEAR(s.grid.YCLASS(51), 5.0, 1e-15);
    double sum = 0;
    for (int c = 1; c <= NCLASS; ++c) sum += s.grid.PCLASS(c);
    EXPECT_NEAR(sum, 1.0, 1e-15);
    // The grid c * h - 5 is symmetric only up to rounding.
    for (int c = 1; c <= 25; ++c) EXPECT_NEAR(s.grid.PCLASS(c), s.grid.PCLASS(NCLASS + 1 - c), 1e-13 * s.grid.PCLASS(c));
}

// The sign of the Pearson correlation decides NEGCOR; a correlation within
// 1e-6 of zero starts rho at 0.002.
TEST(Init, DefaultStartOfRho) {
    struct Row {
        std::vector<double> counts;
        int negcor;
        double start;
    };
    const double small = double(0.002f);
    // 2 x 2 tables: independence gives RPEAR 0; the anti-diagonal a negative one.
    const Row rows[] = {
        {{10, 10, 10, 10}, 0, small},
        {{1, 9, 9, 1}, 1, 0.8},
        {{9, 1, 1, 9}, 0, 0.8},
    };
    // A negative Pearson correlation sets NEGCOR to 1, while X(1) holds the start as a positive
    // magnitude, 0.8 in either direction.
    for (const Row& r : rows) {
        Harness h;
        ModelState s = table_state(2, r.counts);
        EXPECT_FALSE(INIT(s));
        EXPECT_EQ(s.NEGCOR, r.negcor);
        EXPECT_NEAR(s.X(1), r.start, 1e-15);
    }
}

TEST(Init, ZeroCellWithUsedMarginsIsAccepted) {
    Harness h;
    ModelState s = table_state(2, {5, 0, 3, 4});
    EXPECT_FALSE(INIT(s));
    // The zero cell adds nothing to G2IND: only three terms.
    double g2 = 0;
    // Expected counts are row margin times column margin over 12, from margins 5 and 7 by 8 and 4,
    // e.g. 5 * 8 / 12 = 3.33 for the first cell.
    const double e[] = {5 * 8 / 12.0, 5 * 4 / 12.0, 7 * 8 / 12.0, 7 * 4 / 12.0};
    const double o[] = {5, 0, 3, 4};
    for (int j = 0; j < 4; ++j)
        if (o[j] != 0) g2 = g2 - 2 * o[j] * std::log(e[j] / o[j]);
    EXPECT_DOUBLE_EQ(s.G2IND, g2);
}

TEST(Init, UnusedLevelStopsWithTheConsoleMessage) {
    struct Row {
        std::vector<double> counts;
        int rater, category;
    };
    const Row tables[] = {
        {{20, 5, 0, 4, 30, 0, 0, 8, 0}, 2, 3},  // rater 2 never uses category 3
        {{20, 5, 1, 0, 0, 0, 0, 8, 26}, 1, 2},  // rater 1 never uses category 2
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},    // a table of zeros
    };
    for (const Row& t : tables) {
        ModelState found = table_state(3, t.counts);
        // Checks which rater and category INIT names; set_up is then checked on a fresh state with
        // its own harness, so the console holds only its message.
        const UnusedLevel unused = INIT(found);
        EXPECT_EQ(unused.rater, t.rater);
        EXPECT_EQ(unused.category, t.category);

        Harness h;
        RunState s = table_state(3, t.counts);
        try {
            set_up(s, h.files);
            ADD_FAILURE() << "expected a stop";
        } catch (const RunStop& stop) {
            EXPECT_EQ(stop.status, EXIT_UNUSED_LEVEL);
        }
        // set_up prints no BEGIN: the text opens with a blank line and keeps its trailing spaces.
        EXPECT_EQ(h.console.text(),
                  "\n"
                  "\nERROR:  All rating levels were not used by both items/raters."
                  "\n        Polychoric correlation cannot be calculated.   "
                  "\n        See documentation for details.                 ");
    }
}

}  // namespace
}  // namespace quorvant
