// A program written against the earlier names of the public API: it must
// still compile, and every old name must select or show what its new name
// does. The deprecation warnings are the point of the old names, and are
// silenced here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorvant/matrix.h"
#include "quorvant/quorvant.h"

namespace {

// Every test here fits this 3 x 3 table, and the assertions rely on its fit converging.
const quorvant::Table kTable({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}});

// The old and new names of a test must hold the same values exactly, compared without tolerance.
void expect_same_test(const quorvant::ChiSquaredTest& t) {
    EXPECT_EQ(t.chi_squared, t.statistic);
    EXPECT_EQ(t.degrees_of_freedom, t.df);
    EXPECT_EQ(t.probability, t.p_value);
}

TEST(EarlierNames, FitResultShowsTheSameValuesUnderTheOldNames) {
    // Both values of the old two_step switch are tried. A fit set through the old switch must
    // match one set through Method bit for bit. The result's old fields (two_step, rho_se,
    // chi_squared) must mirror their new counterparts.
    for (bool two_step : {false, true}) {
        SCOPED_TRACE(two_step ? "two-step" : "joint");
        quorvant::FitOptions old_options;
        old_options.two_step = two_step;
        quorvant::FitOptions new_options;
        new_options.method = two_step ? quorvant::Method::two_step : quorvant::Method::joint;
        const quorvant::FitResult a = quorvant::fit(kTable, old_options);
        const quorvant::FitResult b = quorvant::fit(kTable, new_options);
        ASSERT_EQ(a.status, quorvant::FitStatus::converged);
        EXPECT_EQ(a.two_step, two_step);
        EXPECT_EQ(a.method, b.method);
        EXPECT_EQ(a.rho, b.rho);
        ASSERT_TRUE(a.rho_se.has_value());
        EXPECT_EQ(a.rho_se, a.se);
        EXPECT_EQ(a.se, b.se);
        EXPECT_EQ(a.g2.chi_squared, b.g2.statistic);
        // Every test the result carries is checked, and the optional test of rho = 0 must be
        // present.
        for (const auto* t : {&a.g2, &a.pearson_x2, &a.independence}) expect_same_test(*t);
        ASSERT_TRUE(a.rho_zero_test.has_value());
        expect_same_test(*a.rho_zero_test);
    }
}

// two_step set on FitOptions decides the method even against an explicit Method::joint. A default
// MatrixOptions chooses two-step, and its old joint flag switches that to joint.
TEST(EarlierNames, TheOldSwitchWinsOverTheDefaultMethod) {
    quorvant::FitOptions o;
    o.two_step = true;
    o.method = quorvant::Method::joint;
    EXPECT_EQ(quorvant::fit(kTable, o).method, quorvant::Method::two_step);

    quorvant::MatrixOptions m;
    EXPECT_EQ(quorvant::chosen_method(m), quorvant::Method::two_step);
    m.joint = true;
    EXPECT_EQ(quorvant::chosen_method(m), quorvant::Method::joint);
}

TEST(EarlierNames, MatrixWithJointGivesTheMatrixOfMethodJoint) {
    quorvant::Dataset data;
    std::vector<std::optional<long long>> a, b, c;
    // Three items of 60 cases with 3, 3 and 4 categories, built from the case index alone so every
    // run fits the same data; b follows a with a shift every 7 cases.
    for (int i = 0; i < 60; ++i) {
        a.push_back(i % 3);
        b.push_back((i + i / 7) % 3);
        c.push_back((i / 2) % 4);
    }
    data.items = {quorvant::code_item("a", a), quorvant::code_item("b", b), quorvant::code_item("c", c)};
    data.cases = a.size();
    quorvant::MatrixOptions old_options;
    old_options.joint = true;
    quorvant::MatrixOptions new_options;
    new_options.method = quorvant::Method::joint;
    const quorvant::MatrixResult x = quorvant::polychoric_matrix(data, old_options);
    const quorvant::MatrixResult y = quorvant::polychoric_matrix(data, new_options);
    // Three items give three pairs. Pairs are matched by index, so both runs must list them in the
    // same order.
    ASSERT_EQ(x.pairs.size(), 3u);
    for (std::size_t k = 0; k < x.pairs.size(); ++k) {
        const quorvant::PairResult& p = x.pairs[k];
        ASSERT_TRUE(p.fit.has_value());
        EXPECT_EQ(p.fit->method, quorvant::Method::joint);
        EXPECT_EQ(p.rho, y.pairs[k].rho);
        EXPECT_EQ(p.fit->rho_se, p.se);
        EXPECT_EQ(p.fit->g2.chi_squared, y.pairs[k].fit->g2.statistic);
    }
}

}  // namespace

#pragma GCC diagnostic pop
