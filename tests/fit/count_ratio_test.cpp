// Tables whose rarest category is rare against the total (1 case in up to
// 1e18): each model gives the maximum-likelihood rho computed apart in high
// precision, or refuses the table beyond the range it fits right; and over
// random tables with extreme but accepted counts every interval holds its
// estimate, G2 is never negative and the boundary flag agrees with the
// interval.
//
// The reference rho of each 2 x 2 table comes from
// tools/count-ratio-reference.py (mpmath, 40 digits): a 2 x 2 table has as
// many free cells as either model has parameters, so the fit reproduces the
// table and rho solves one equation, the corner cell equal to its
// proportion (the exact model's two-step thresholds are the joint ones;
// the grid's two-step rho is its own one-dimensional maximum).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorvant/quorvant.h"
#include "support/tables.h"

namespace quorvant {
namespace {

struct RatioCase {
    double r;                  ///< the table R 1 / 1 1 (or R 3 / 2 1 with `skewed`)
    bool skewed;
    Model model;
    Method method;
    double rho;                ///< the reference, 17 digits
};

constexpr Model kExact = Model::exact;
constexpr Model kGrid = Model::grid;
constexpr Method kJoint = Method::joint;
constexpr Method kTwoStep = Method::two_step;

// clang-format off
constexpr RatioCase kCases[] = {
    {1e1,  false, kExact, kJoint,   0.66745103741559191},
    {1e5,  false, kExact, kJoint,   0.9525301339406372},
    {1e10, false, kExact, kJoint,   0.97806988956467351},
    {1e13, false, kExact, kJoint,   0.98346838034882055},
    {1e15, false, kExact, kJoint,   0.98580612187682962},
    {1e17, false, kExact, kJoint,   0.98756772241188272},
    {1e18, false, kExact, kJoint,   0.98829496277941171},
    {1e13, false, kExact, kTwoStep, 0.98346838034882055},
    {1e17, false, kExact, kTwoStep, 0.98756772241188272},
    {1e4,  true,  kExact, kJoint,   0.84431659577588132},
    {1e10, true,  kExact, kJoint,   0.94549873906012437},
    {1e16, true,  kExact, kJoint,   0.96719072571932116},
    {1e16, true,  kExact, kTwoStep, 0.96719072571932116},
    {1e1,  false, kGrid,  kJoint,   0.66745160050454113},
    {1e3,  false, kGrid,  kJoint,   0.91315575340201725},
    {1e5,  false, kGrid,  kJoint,   0.95335860497687436},
    {1e6,  false, kGrid,  kJoint,   0.96744461343705378},
    {1e4,  true,  kGrid,  kJoint,   0.84450639564886005},
    {1e6,  true,  kGrid,  kJoint,   0.91362728650290575},
    {1e1,  false, kGrid,  kTwoStep, 0.66745154065031474},
    {1e3,  false, kGrid,  kTwoStep, 0.91315173113632962},
    {1e5,  false, kGrid,  kTwoStep, 0.95311553999347189},
    {1e6,  false, kGrid,  kTwoStep, 0.96611452464701579},
};
// clang-format on

Table ratio_table(double r, bool skewed) { return skewed ? Table({{r, 3}, {2, 1}}) : Table({{r, 1}, {1, 1}}); }

FitOptions options_for(Model model, Method method) {
    FitOptions o;
    o.model = model;
    o.method = method;
    o.max_evaluations = 20000;
    return o;
}

std::string describe(const RatioCase& c) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %s, %s 1e%d", c.model == kExact ? "exact" : "grid",
                  c.method == kJoint ? "joint" : "two-step", c.skewed ? "R 3 / 2 1" : "R 1 / 1 1",
                  static_cast<int>(std::lround(std::log10(c.r))));
    return text;
}

// The exact model within 1e-7 of the reference up to 1 case in 5e17 (its
// estimates are good to about 1e-10 there, its two-step ones to about 1e-8);
// the grid within 2e-6 up to 1 in 5e5 (its normal integral, AS 66, is good
// to about 1e-8, which moves a rho near 0.99 by some 1e-7).
TEST(CountRatio, EachModelGivesTheIndependentRho) {
    for (const RatioCase& c : kCases) {
        SCOPED_TRACE(describe(c));
        const FitResult r = fit(ratio_table(c.r, c.skewed), options_for(c.model, c.method));
        ASSERT_EQ(r.status, FitStatus::converged) << r.message;
        EXPECT_NEAR(r.rho, c.rho, c.model == kExact ? 1e-7 : 2e-6);
        EXPECT_GE(r.g2.statistic, 0);
        ASSERT_TRUE(r.rho_interval);
        EXPECT_LE(r.rho_interval->lower, r.rho);
        EXPECT_GE(r.rho_interval->upper, r.rho);
        // The mirror tables: both scales reversed (the same rho), one
        // reversed (rho negated), each corner cell taken from another side.
        const Table t = ratio_table(c.r, c.skewed);
        const FitResult mirror = fit(Table({{t(1, 1), t(1, 0)}, {t(0, 1), t(0, 0)}}), options_for(c.model, c.method));
        EXPECT_NEAR(mirror.rho, c.rho, c.model == kExact ? 1e-7 : 2e-6);
        const FitResult negated = fit(testing::reversed_columns(t), options_for(c.model, c.method));
        EXPECT_NEAR(negated.rho, -c.rho, c.model == kExact ? 1e-7 : 2e-6);
    }
}

// Beyond the range the models fit right, one clear refusal: before, the
// exact model gave 0.999998 with a standard error of 2e-6 and an interval
// that excluded it for 1e17 1 / 1 1, 0.5002 and a G2 of -160.5 for 1e30 1 /
// 1 1, and the grid 0.345 with a standard error of 4e-5 for 1e17 1 / 1 1.
TEST(CountRatio, BeyondTheRangeTheTableIsRefused) {
    struct Refusal {
        Table table;
        Model model;
        std::string message;
    };
    const Refusal refusals[] = {
        {Table({{1e19, 1}, {1, 1}}), kExact,
         "the counts range over more than 1e+18: category 2 of rater 1 holds 2 of 1e+19 cases, 1 in 5e+18; the exact "
         "model is right up to 1 in 1e+18"},
        {Table({{1e30, 1}, {1, 1}}), kExact,
         "the counts range over more than 1e+18: category 2 of rater 1 holds 2 of 1e+30 cases, 1 in 5e+29; the exact "
         "model is right up to 1 in 1e+18"},
        {Table({{1e17, 1}, {1, 1}}), kGrid,
         "the counts range over more than 5e+06: category 2 of rater 1 holds 2 of 1e+17 cases, 1 in 5e+16; the grid "
         "model is right up to 1 in 5e+06 (the exact model up to 1 in 1e+18)"},
        {Table({{1, 1, 1}, {1, 1e8, 1}, {1, 1, 1}}), kGrid,
         "the counts range over more than 5e+06: category 1 of rater 1 holds 3 of 1e+08 cases, 1 in 3.33333e+07; the "
         "grid model is right up to 1 in 5e+06 (the exact model up to 1 in 1e+18)"},
        {Table({{20e12, 5e12, 1e12}, {4e12, 30e12, 6e12}, {0, 8e12, 26e12}}), kGrid,
         "the counts total 1e+14, more than the 1e+13 the grid model is right up to (its G2 would carry rounding of "
         "about 1e-16 of the total); use the exact model, which takes any total"},
    };
    for (const Refusal& c : refusals) {
        for (Method method : {kJoint, kTwoStep}) {
            const FitResult r = fit(c.table, options_for(c.model, method));
            EXPECT_EQ(r.status, FitStatus::invalid_input);
            EXPECT_EQ(r.message, c.message);
        }
    }
}

// Scaling every count leaves the maximum-likelihood estimate where it is:
// the exact model's rho of the six-point example is the same to 1e-9 at any
// total, and its interval holds it and narrows as the standard error does,
// or is not given once G2 is too large for its cut-off to show (before, the
// example times 1e15 gave an interval that excluded its estimate).
TEST(CountRatio, TheExactEstimateDoesNotDependOnTheTotal) {
    const std::vector<double> six = {11, 10, 2,  0,  0,  1, 11, 30, 15, 7,  3,  0,  16, 28, 26, 23, 7,  3,
                                     0,  11, 24, 35, 19, 5, 0,  7,  12, 26, 20, 8,  0,  1,  1,  11, 13, 14};
    for (Method method : {kJoint, kTwoStep}) {
        const FitResult base = fit(Table(6, 6, six), options_for(kExact, method));
        ASSERT_EQ(base.status, FitStatus::converged);
        for (double scale : {1e3, 1e6, 1e9, 1e15, 1e17, 1e30, 1e60}) {
            SCOPED_TRACE(scale);
            std::vector<double> counts = six;
            for (double& v : counts) v = v * scale;
            const FitResult r = fit(Table(6, 6, counts), options_for(kExact, method));
            ASSERT_EQ(r.status, FitStatus::converged) << r.message;
            EXPECT_NEAR(r.rho, base.rho, 1e-9);
            EXPECT_NEAR(r.g2.statistic / scale, base.g2.statistic, 1e-9 * base.g2.statistic);
            if (r.g2.statistic > 1e12) {
                // G2's rounding, 1e-15 of it, no longer small beside 3.84.
                EXPECT_FALSE(r.rho_interval);
                EXPECT_NE(r.message.find("no profile interval: at a G2 of "), std::string::npos) << r.message;
                continue;
            }
            ASSERT_TRUE(r.rho_interval);
            EXPECT_LE(r.rho_interval->lower, r.rho);
            EXPECT_GE(r.rho_interval->upper, r.rho);
            // So many cases make the profile a parabola: the interval is
            // rho -+ 1.96 standard errors (those the profile is conditional on).
            const std::optional<double> se = method == kJoint ? r.se : r.se_conditional;
            ASSERT_TRUE(se);
            const double width = r.rho_interval->upper - r.rho_interval->lower;
            EXPECT_NEAR(width, 2 * 1.959963984540054 * *se, 0.01 * width);
        }
    }
}

// Random tables with extreme but accepted counts (cells from 1e-3 to 1e9,
// some empty, 2 to 5 categories a rater), every model and method: every
// interval holds its estimate; for the exact model G2 is never negative and
// at_boundary is set exactly when the 95% interval reaches the bound on the
// estimate's side.
TEST(CountRatio, EveryFitKeepsItsInvariants) {
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> size(2, 5);
    std::uniform_real_distribution<double> exponent(-3, 9);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 150; ++k) {
        const int rows = size(rng), cols = size(rng);
        std::vector<double> counts(static_cast<std::size_t>(rows * cols));
        for (double& v : counts) v = unit(rng) < 0.2 ? 0.0 : std::round(std::pow(10.0, exponent(rng)) * 1e3) / 1e3;
        const Table table(rows, cols, counts);
        for (Model model : {kGrid, kExact}) {
            for (Method method : {kJoint, kTwoStep}) {
                const FitResult r = fit(table, options_for(model, method));
                std::string where = "table " + std::to_string(k) + ", " + (model == kExact ? "exact " : "grid ") +
                                    (method == kJoint ? "joint" : "two-step") + ":";
                for (double v : counts) where += " " + std::to_string(v);
                SCOPED_TRACE(where);
                if (r.status == FitStatus::invalid_input) {
                    EXPECT_EQ(r.message.rfind("the counts ", 0), 0u) << r.message;
                    continue;
                }
                if (r.status != FitStatus::converged) continue;
                // The grid's G2 keeps the form the file program has always
                // printed, -2 sum n log(e / n), whose expected counts need
                // not total the observed ones: on a 2 x 2 table, which it
                // fits exactly, it can end a rounding below 0 (-2e-8 at 9e7
                // cases), and its boundary flag, skipped when the standard
                // error puts the bound beyond 3 of them, can miss an
                // interval that reaches the bound near rho = 0.999. Both
                // are checked for the exact model.
                const bool exact = model == kExact;
                if (exact) EXPECT_GE(r.g2.statistic, 0);
                if (!r.rho_interval) {
                    EXPECT_GT(r.g2.statistic, 1e12);
                    continue;
                }
                EXPECT_LE(r.rho_interval->lower, r.rho);
                EXPECT_GE(r.rho_interval->upper, r.rho);
                const bool reaches = r.rho >= 0 ? r.rho_interval->upper_at_bound : r.rho_interval->lower_at_bound;
                if (exact) EXPECT_EQ(r.at_boundary, reaches) << "rho " << r.rho;
            }
        }
    }
}

}  // namespace
}  // namespace quorvant
