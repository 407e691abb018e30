// The robust standard error of a two-step rho against lavaan's figures
// (lavCor with se = "robust.sem"; tools/two-step-se-reference.R writes
// tests/model/data/two_step_se_reference.txt), and the relations it must
// keep with the conditional one and with thresholds given from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/two_step_errors.h"
#include "quorvant/quorvant.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

struct Reference {
    std::string name;
    int rows = 0;
    int cols = 0;
    std::vector<double> counts;
    double rho = 0;
    double se = 0;
};

std::vector<Reference> references() {
    std::ifstream in(testing::source_dir() / "tests/model/data/two_step_se_reference.txt");
    std::vector<Reference> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Reference r;
        fields >> r.name >> r.rows >> r.cols;
        r.counts.resize(static_cast<std::size_t>(r.rows * r.cols));
        for (double& v : r.counts) fields >> v;
        fields >> r.rho >> r.se;
        out.push_back(r);
    }
    return out;
}

std::vector<double> margin(const Reference& r, int rater) {
    std::vector<double> m(static_cast<std::size_t>(rater == 1 ? r.rows : r.cols), 0.0);
    for (int a = 0; a < r.rows; ++a)
        for (int b = 0; b < r.cols; ++b)
            m[static_cast<std::size_t>(rater == 1 ? a : b)] += r.counts[static_cast<std::size_t>(a * r.cols + b)];
    return m;
}

std::vector<CellTerms> exact_terms(const std::vector<double>& t1, const std::vector<double>& t2, double r) {
    std::vector<CellTerms> out((t1.size() + 1) * (t2.size() + 1));
    exact_cell_terms(t1, t2, r, out);
    return out;
}

TEST(TwoStepRobustError, MatchesLavaanWithTheExactModel) {
    const std::vector<Reference> refs = references();
    ASSERT_GE(refs.size(), 4u);
    for (const Reference& ref : refs) {
        SCOPED_TRACE(ref.name);
        const std::vector<double> t1 = marginal_thresholds(margin(ref, 1));
        const std::vector<double> t2 = marginal_thresholds(margin(ref, 2));
        const std::vector<CellTerms> terms = exact_terms(t1, t2, ref.rho);
        TwoStepSample sample{ref.rows, ref.cols, ref.counts, t1, t2, {}, {}};
        const std::optional<double> v = two_step_robust_variance(sample, terms);
        ASSERT_TRUE(v);
        EXPECT_NEAR(std::sqrt(*v) / ref.se, 1.0, 1e-6);
    }
}

// The same through fit() with the exact model, which fits its own rho.
TEST(TwoStepRobustError, ExactFitMatchesLavaan) {
    for (const Reference& ref : references()) {
        SCOPED_TRACE(ref.name);
        FitOptions o;
        o.method = Method::two_step;
        o.model = Model::exact;
        const FitResult f = fit(Table(ref.rows, ref.cols, ref.counts), o);
        ASSERT_TRUE(f.se) << f.message;
        EXPECT_EQ(f.se_method, SeMethod::robust);
        EXPECT_NEAR(f.rho, ref.rho, 1e-6);
        EXPECT_NEAR(*f.se / ref.se, 1.0, 1e-6);
        ASSERT_TRUE(f.rho_interval);
        EXPECT_TRUE(f.rho_interval->conditional_on_thresholds);
    }
}

TEST(TwoStepRobustError, RefusesWhatItCannotForm) {
    const std::vector<double> counts{1, 0, 0, 0}, t{0.0};
    const std::vector<CellTerms> terms = exact_terms(t, t, 0.3);
    // One case: no variance with divisor N - 1.
    EXPECT_FALSE(two_step_robust_variance({2, 2, counts, t, t, {}, {}}, terms));
    // A cell with cases and no probability.
    std::vector<CellTerms> none = terms;
    none[0].p = 0;
    const std::vector<double> many{10, 5, 5, 10};
    EXPECT_TRUE(two_step_robust_variance({2, 2, many, t, t, {}, {}}, terms));
    EXPECT_FALSE(two_step_robust_variance({2, 2, many, t, t, {}, {}}, none));
    // Sizes that do not fit the table.
    EXPECT_FALSE(two_step_robust_variance({2, 2, many, t, {}, {}, {}}, terms));
    const std::vector<double> three{1, 2, 3};
    EXPECT_FALSE(two_step_robust_variance({2, 2, many, t, t, three, {}}, terms));
}

FitOptions two_step(SeMethod se) {
    FitOptions o;
    o.method = Method::two_step;
    o.two_step_se = se;
    return o;
}

// The grid model's robust error through fit(): its cell terms are central
// differences and its rho is the grid's, yet on these tables it lands within
// a few parts in a million of the exact model's figures.
TEST(TwoStepRobustError, GridFitCarriesBothErrors) {
    for (const Reference& ref : references()) {
        SCOPED_TRACE(ref.name);
        const Table table(ref.rows, ref.cols, ref.counts);
        const FitResult robust = fit(table, two_step(SeMethod::robust));
        const FitResult conditional = fit(table, two_step(SeMethod::conditional));
        ASSERT_EQ(robust.error_analysis, ErrorAnalysisStatus::complete);
        ASSERT_TRUE(robust.se && robust.se_conditional && robust.covariance);
        EXPECT_EQ(robust.se_method, SeMethod::robust);
        EXPECT_NEAR(*robust.se / ref.se, 1.0, 1e-4);
        EXPECT_DOUBLE_EQ((*robust.covariance)[0], *robust.se * *robust.se);
        ASSERT_TRUE(robust.rho_interval);
        EXPECT_TRUE(robust.rho_interval->conditional_on_thresholds);
        // The choice changes the error, nothing else.
        EXPECT_EQ(conditional.se_method, SeMethod::conditional);
        EXPECT_EQ(conditional.rho, robust.rho);
        EXPECT_EQ(conditional.se, conditional.se_conditional);
        EXPECT_EQ(conditional.se_conditional, robust.se_conditional);
        EXPECT_DOUBLE_EQ((*conditional.covariance)[0], *conditional.se * *conditional.se);
    }
}

// Where the rho score is uncorrelated with the thresholds' (a table of
// exactly independent counts: rho = 0, A21 = 0) and the table fits exactly
// (outer products of scores = information), the sandwich is the inverse
// information of rho alone: the conditional error.
TEST(TwoStepRobustError, EqualsConditionalForAnIndependentTable) {
    const std::vector<double> rows{30, 50, 20}, cols{10, 40, 25, 25};
    std::vector<double> counts;
    for (double r : rows)
        for (double c : cols) counts.push_back(r * c / 10);
    for (Model model : {Model::grid, Model::exact}) {
        FitOptions o = two_step(SeMethod::robust);
        o.model = model;
        const FitResult f = fit(Table(3, 4, counts), o);
        ASSERT_TRUE(f.se && f.se_conditional);
        EXPECT_NEAR(f.rho, 0.0, 1e-4);
        EXPECT_NEAR(*f.se / *f.se_conditional, 1.0, 2e-3);
    }
}

TEST(TwoStepThresholdsGiven, TheMarginsOwnGiveTheSameFitBitForBit) {
    const Reference ref = references().front();
    const Table table(ref.rows, ref.cols, ref.counts);
    for (Model model : {Model::grid, Model::exact}) {
        FitOptions plain = two_step(SeMethod::robust);
        plain.model = model;
        FitOptions given = plain;
        given.two_step_thresholds = TwoStepThresholds{marginal_thresholds(margin(ref, 1)),
                                                      marginal_thresholds(margin(ref, 2)), {}, {}};
        const FitResult a = fit(table, plain);
        const FitResult b = fit(table, given);
        ASSERT_TRUE(a.se);
        EXPECT_EQ(a.thresholds1, b.thresholds1);
        EXPECT_EQ(a.thresholds2, b.thresholds2);
        EXPECT_EQ(a.rho, b.rho);
        EXPECT_EQ(a.se, b.se);
        EXPECT_EQ(a.se_conditional, b.se_conditional);
        // Other thresholds move the estimate.
        given.two_step_thresholds->thresholds1[0] -= 0.1;
        EXPECT_NE(fit(table, given).rho, a.rho);
    }
}

// Cases outside the table that rated with one rater alone sharpen that
// rater's thresholds: the robust error moves toward the conditional one.
TEST(TwoStepThresholdsGiven, CasesOutsideTheTableEnterTheSandwich) {
    const Reference ref = references().front();
    const Table table(ref.rows, ref.cols, ref.counts);
    std::vector<double> m1 = margin(ref, 1), m2 = margin(ref, 2);
    std::vector<double> outside1 = m1, outside2 = m2;
    for (double& v : outside1) v *= 3;
    for (double& v : outside2) v *= 3;
    FitOptions o = two_step(SeMethod::robust);
    o.two_step_thresholds = TwoStepThresholds{marginal_thresholds(m1), marginal_thresholds(m2), outside1, outside2};
    const FitResult alone = fit(table, two_step(SeMethod::robust));
    const FitResult more = fit(table, o);
    ASSERT_TRUE(alone.se && more.se);
    EXPECT_EQ(alone.rho, more.rho);
    EXPECT_LT(std::fabs(*more.se - *more.se_conditional), std::fabs(*alone.se - *alone.se_conditional));
}

TEST(TwoStepThresholdsGiven, RefusesWhatCannotBeHeld) {
    const Table table({{10, 5, 2}, {3, 9, 8}});
    struct Case {
        const char* what;
        TwoStepThresholds given;
        Method method;
        const char* message;
    };
    const std::vector<Case> cases{
        {"joint", {{0.1}, {-0.5, 0.5}, {}, {}}, Method::joint, "given two-step thresholds need two-step estimation"},
        {"count", {{0.1, 0.2}, {-0.5, 0.5}, {}, {}}, Method::two_step,
         "the two-step values need 1 threshold for rater 1, found 2"},
        {"order", {{0.1}, {0.5, -0.5}, {}, {}}, Method::two_step, "the two-step thresholds of rater 2 must increase"},
        {"finite", {{NAN}, {-0.5, 0.5}, {}, {}}, Method::two_step,
         "a two-step threshold of rater 1 is not a finite number"},
        {"outside", {{0.1}, {-0.5, 0.5}, {1, 2, 3}, {}}, Method::two_step,
         "the counts outside the table need 2 values for rater 1, found 3"},
        {"negative", {{0.1}, {-0.5, 0.5}, {}, {1, -2, 3}}, Method::two_step,
         "a count outside the table for rater 2 is negative or not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FitOptions o;
        o.method = c.method;
        o.two_step_thresholds = c.given;
        const FitResult f = fit(table, o);
        EXPECT_EQ(f.status, FitStatus::invalid_input);
        EXPECT_EQ(f.message, c.message);
    }
    FitOptions o = two_step(SeMethod::robust);
    o.two_step_thresholds = TwoStepThresholds{{0.1}, {-0.5, 0.5}, {}, {}};
    EXPECT_EQ(fit(Table({{10, 0, 2}, {3, 0, 8}}), o).status, FitStatus::unused_category);
}

}  // namespace
}  // namespace quorvant
