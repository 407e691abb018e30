// fit() with the exact bivariate-normal model: what it gives on tables of
// every shape it takes, at the boundary of the correlation, its profile and
// interval, and the same estimate on the file program's model state.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fit/state_estimate.h"
#include "model/model_state.h"
#include "quorvant/quorvant.h"
#include "support/tables.h"

namespace quorvant {
namespace {

using testing::banded;

FitOptions exact(Method method = Method::joint) {
    FitOptions o;
    o.model = Model::exact;
    o.method = method;
    return o;
}

TEST(ExactFit, TheGridTakesTenCategoriesAndNamesTheExactModel) {
    FitOptions grid;
    grid.model = Model::grid;
    const FitResult r = fit(banded(12, 4, 0.05, 3), grid);
    EXPECT_EQ(r.status, FitStatus::invalid_input);
    EXPECT_NE(r.message.find("exact model"), std::string::npos) << r.message;
    // The default is the exact model, which takes the table.
    EXPECT_EQ(fit(banded(12, 4, 0.05, 3), {}).status, FitStatus::converged);
    EXPECT_EQ(FitOptions{}.model, Model::exact);
}

TEST(ExactFit, CloseToTheGridWhereTheGridHolds) {
    // Away from |rho| = 1 the grid's 51 points are accurate to about 1e-4.
    for (double spread : {0.02, 0.1, 0.5}) {
        const Table t = banded(5, 6, spread, 11);
        FitOptions grid;
        grid.model = Model::grid;
        const FitResult g = fit(t, grid), e = fit(t, exact());
        ASSERT_EQ(e.status, FitStatus::converged);
        EXPECT_NEAR(e.rho, g.rho, 1e-3) << spread;
        EXPECT_NEAR(*e.se, *g.se, 0.02 * *g.se) << spread;
        EXPECT_NEAR(e.g2.statistic, g.g2.statistic, 0.01 * g.g2.statistic + 1e-3);
    }
}

TEST(ExactFit, TheEstimateDoesNotDependOnTheTotalCount) {
    // Weights scaled by any factor give the same estimate: the search's
    // rounding level grows with G2, which grows with the total count (it
    // was absolute, and stopped a fit of tiny weights at its start).
    const std::vector<double> counts = {3, 1, 0, 1, 4, 1, 0, 1, 3};
    for (Method method : {Method::joint, Method::two_step}) {
        const FitResult base = fit(Table(3, 3, counts), exact(method));
        ASSERT_EQ(base.status, FitStatus::converged);
        for (double factor : {1e-15, 1e-10, 1e-4, 1e3, 1e8}) {
            std::vector<double> scaled = counts;
            for (double& v : scaled) v *= factor;
            const FitResult r = fit(Table(3, 3, scaled), exact(method));
            ASSERT_EQ(r.status, FitStatus::converged) << factor;
            EXPECT_NEAR(r.rho, base.rho, 1e-9) << factor;
            EXPECT_NEAR(r.thresholds1[0], base.thresholds1[0], 1e-9) << factor;
        }
    }
}

TEST(ExactFit, TheWaldIntervalIsTakenOnFishersZ) {
    // Symmetric about atanh(rho) with half-width q se / (1 - rho^2), inside
    // (-1, 1); for either model and method.
    const Table t = banded(4, 5, 0.02, 3);
    for (Model model : {Model::grid, Model::exact})
        for (Method method : {Method::joint, Method::two_step}) {
            FitOptions o;
            o.model = model;
            o.method = method;
            o.interval_level = 0.9;
            const FitResult r = fit(t, o);
            ASSERT_TRUE(r.se.has_value());
            ASSERT_TRUE(r.wald_interval.has_value());
            const Interval& w = *r.wald_interval;
            const double half = 1.6448536269514722 * *r.se / (1 - r.rho * r.rho);
            EXPECT_NEAR(std::atanh(w.upper) - std::atanh(r.rho), half, 1e-9);
            EXPECT_NEAR(std::atanh(r.rho) - std::atanh(w.lower), half, 1e-9);
            EXPECT_LT(w.upper, 1.0);
            EXPECT_EQ(w.level, 0.9);
            EXPECT_EQ(w.conditional_on_thresholds, r.se_method == SeMethod::conditional);
        }
    const FitResult none = fit(Table({{30, 0}, {0, 30}}), exact());
    EXPECT_FALSE(none.wald_interval.has_value());
}

TEST(ExactFit, IndependenceIsRhoZero) {
    // Proportional rows: the estimate is 0 and G2 is that of independence.
    const FitResult r = fit(Table({{10, 20, 30}, {20, 40, 60}, {5, 10, 15}}), exact());
    ASSERT_EQ(r.status, FitStatus::converged);
    EXPECT_NEAR(r.rho, 0, 1e-9);
    EXPECT_NEAR(r.g2.statistic, 0, 1e-12);
    EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::complete);
    EXPECT_GT(*r.se, 0);
}

TEST(ExactFit, PerfectAgreementLiesAtTheBoundaryAndNearAgreementDoesNot) {
    for (Method method : {Method::joint, Method::two_step}) {
        const FitResult r = fit(Table({{30, 0, 0}, {0, 40, 0}, {0, 0, 30}}), exact(method));
        EXPECT_TRUE(r.at_boundary);
        EXPECT_GT(r.rho, 0.9999);
    }
    // Disagreement between neighbouring categories: the exact likelihood now
    // excludes rho = 1.
    const FitResult near = fit(Table({{300, 10, 0}, {10, 400, 10}, {0, 10, 300}}), exact());
    EXPECT_FALSE(near.at_boundary);
    EXPECT_EQ(near.error_analysis, ErrorAnalysisStatus::complete);
    EXPECT_FALSE(near.rho_interval->upper_at_bound);
}

TEST(ExactFit, CrossesARegionWhereTheLikelihoodIsNotConcave) {
    // A table far from the model: between the start and the estimate G2 is
    // concave in rho, where a Newton step shifted only just enough to be
    // positive definite was huge, was cut at the bound, and every halving
    // of it failed: the search stopped half way with a singular matrix.
    const Table t(7, 4, {1412, 0, 0, 0, 146, 500, 0, 0, 0, 0, 592, 0, 159, 0,
                         167, 1244, 0, 0, 0, 0, 0, 0, 0, 119, 0, 0, 0, 0});
    const FitResult r = fit(t, exact(Method::two_step));
    ASSERT_EQ(r.status, FitStatus::converged);
    EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::complete);
    const std::vector<ProfilePoint> p = profile_curve(t, exact(Method::two_step), {r.rho - 1e-4, r.rho + 1e-4});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_GT(p[0].g2, r.g2.statistic);
    EXPECT_GT(p[1].g2, r.g2.statistic);
}

TEST(ExactFit, IntervalEndsWhereTheProfileCrossesTheCutOff) {
    const Table t = banded(4, 4, 0.1, 9);
    for (Method method : {Method::joint, Method::two_step}) {
        const FitResult r = fit(t, exact(method));
        ASSERT_TRUE(r.rho_interval.has_value());
        const std::vector<ProfilePoint> p =
            profile_curve(t, exact(method), {r.rho, r.rho_interval->lower, r.rho_interval->upper});
        ASSERT_EQ(p.size(), 3u);
        EXPECT_NEAR(p[0].g2, r.g2.statistic, 1e-9);
        EXPECT_NEAR(p[1].g2 - r.g2.statistic, 3.841458820694124, 1e-6);
        EXPECT_NEAR(p[2].g2 - r.g2.statistic, 3.841458820694124, 1e-6);
    }
}

TEST(ExactFit, TheFileProgramsStateHoldsTheSameEstimate) {
    struct NoStart final : GridStart {};
    struct Quiet final : SearchObserver, EvaluationObserver {};
    const Table t = banded(5, 4, 0.1, 13);
    for (Method method : {Method::joint, Method::two_step}) {
        const FitResult r = fit(t, exact(method));
        auto s = std::make_unique<ModelState>();
        s->NCATR(1) = 5;
        s->NCATR(2) = 4;
        s->NPAT = 20;
        s->TWOSTEP = method == Method::two_step ? 1 : 0;
        s->MAXEVAL = 5000;
        for (int j = 0; j < 20; ++j) {
            s->OBS(j + 1) = t.counts()[j];
            s->NTOT += t.counts()[j];
        }
        NoStart hooks;
        Quiet quiet;
        const Estimate out = estimate_exact(*s, hooks, quiet, quiet);
        ASSERT_EQ(out.end, EstimateEnd::converged);
        EXPECT_EQ(signed_correlation(*s, s->X(1)), r.rho);
        EXPECT_EQ(s->G2, r.g2.statistic);
        // The state's error matrix is the conditional one in two-step
        // estimation (fit() gives the robust se beside it).
        EXPECT_EQ(std::sqrt(s->search.ERRMAT(1, 1)), method == Method::two_step ? *r.se_conditional : *r.se);
        EXPECT_EQ(s->THR(1, 2), r.thresholds1[0]);
        EXPECT_EQ(s->EXPF(7), r.expected[6]);
    }
}

}  // namespace
}  // namespace quorvant
