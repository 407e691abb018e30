// The profile-likelihood interval of rho: where the quadratic approximation
// holds it is the Wald interval; near a correlation of 1 it stays inside
// (-1, 1) where the Wald interval does not; its ends lie where the profile
// G2 exceeds the minimum by the chi-squared quantile; and the 1-df test of
// rho = 0 is the difference of the two G2 values of the report.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "model/profile.h"
#include "quorvant/quorvant.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

/// The file program's model, which these tests compare with (the library's
/// default is the exact model).
FitOptions grid_options() {
    FitOptions o;
    o.model = Model::grid;
    return o;
}


constexpr double kZ95 = 1.959963984540054;
constexpr double kQuantile95 = 3.841458820694124;  // chi-squared, 1 df, 0.95

std::vector<std::vector<double>> times(std::vector<std::vector<double>> rows, double k) {
    for (auto& row : rows)
        for (double& v : row) v *= k;
    return rows;
}

const std::vector<std::vector<double>> kThreePoint = {{20, 5, 1}, {4, 30, 6}, {0, 8, 26}};
const std::vector<std::vector<double>> kSixPoint = {{25, 9, 3, 1, 1, 1}, {9, 25, 9, 3, 1, 1}, {3, 9, 25, 9, 3, 1},
                                                    {1, 3, 9, 25, 9, 3}, {1, 1, 3, 9, 25, 9}, {1, 1, 1, 3, 9, 25}};
const std::vector<std::vector<double>> kWeak = {{20, 18, 15}, {17, 20, 18}, {15, 17, 21}};
const std::vector<std::vector<double>> kNegative = {{1, 8, 26}, {6, 30, 4}, {20, 5, 1}};
// Ratings of the kind a true correlation of 0.999 gives: three cases off
// the diagonal in 190.
const std::vector<std::vector<double>> kNearPerfect = {
    {40, 0, 0, 0, 0}, {1, 38, 1, 0, 0}, {0, 0, 41, 0, 0}, {0, 0, 1, 39, 0}, {0, 0, 0, 0, 29}};
const std::vector<std::vector<double>> kDiagonal = {
    {40, 0, 0, 0, 0}, {0, 38, 0, 0, 0}, {0, 0, 41, 0, 0}, {0, 0, 0, 39, 0}, {0, 0, 0, 0, 29}};

struct Case {
    std::string name;
    std::vector<std::vector<double>> rows;
    bool two_step;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name + (info.param.two_step ? "_TwoStep" : "_Joint");
}

FitOptions options_of(const Case& c) {
    FitOptions o = grid_options();
    o.method = (c.two_step) ? Method::two_step : Method::joint;
    return o;
}

/// The profile G2 at each end exceeds the minimum (the fit's G2) by the
/// quantile, to within 1e-4; an end at the bound stays under it there.
void expect_ends_on_the_cutoff(const Table& table, const FitOptions& options, const FitResult& r) {
    ASSERT_TRUE(r.rho_interval.has_value());
    const Interval& ci = *r.rho_interval;
    const double q = std::pow(kZ95, 2);
    // An end at the bound is looked at where the profile stops, the largest |rho|.
    const double top = profile::largest_correlation();
    const std::vector<ProfilePoint> p = profile_curve(
        table, options, {r.rho, ci.lower_at_bound ? -top : ci.lower, ci.upper_at_bound ? top : ci.upper});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0].g2, r.g2.statistic, 1e-6) << "the profile's minimum is the fit's G2";
    for (int end : {1, 2}) {
        const bool at_bound = end == 1 ? ci.lower_at_bound : ci.upper_at_bound;
        const double rise = p[end].g2 - r.g2.statistic;
        if (at_bound) {
            EXPECT_LT(rise, q) << "end " << end << " at the bound";
        } else {
            EXPECT_NEAR(rise, q, 1e-4) << "end " << end << " at " << p[end].rho;
        }
    }
    EXPECT_LE(ci.lower, r.rho);
    EXPECT_GE(ci.upper, r.rho);
}

class LargeSample : public ::testing::TestWithParam<Case> {};

TEST_P(LargeSample, IntervalIsTheWaldInterval) {
    const Case& c = GetParam();
    const Table table(c.rows);
    const FitResult r = fit(table, options_of(c));
    ASSERT_EQ(r.status, FitStatus::converged);
    ASSERT_TRUE(r.se.has_value());
    ASSERT_TRUE(r.rho_interval.has_value());
    EXPECT_EQ(r.rho_interval->level, 0.95);
    EXPECT_FALSE(r.rho_interval->lower_at_bound);
    EXPECT_FALSE(r.rho_interval->upper_at_bound);
    EXPECT_NEAR(r.rho_interval->lower, r.rho - kZ95 * *r.se, 0.01);
    EXPECT_NEAR(r.rho_interval->upper, r.rho + kZ95 * *r.se, 0.01);
    expect_ends_on_the_cutoff(table, options_of(c), r);
}

INSTANTIATE_TEST_SUITE_P(Tables, LargeSample,
                         ::testing::Values(Case{"ThreePointTimes100", times(kThreePoint, 100), false},
                                         Case{"ThreePointTimes100", times(kThreePoint, 100), true},
                                         Case{"SixPointTimes20", times(kSixPoint, 20), false},
                                         Case{"SixPointTimes20", times(kSixPoint, 20), true},
                                         Case{"NegativeTimes50", times(kNegative, 50), false},
                                         Case{"WeakTimes50", times(kWeak, 50), true}),
                         case_name);

class NearPerfect : public ::testing::TestWithParam<Case> {};

TEST_P(NearPerfect, IntervalStaysInsideWhereTheWaldIntervalDoesNot) {
    const Case& c = GetParam();
    const Table table(c.rows);
    const FitResult r = fit(table, options_of(c));
    ASSERT_EQ(r.status, FitStatus::converged);
    if (r.se) {
        EXPECT_GT(r.rho + kZ95 * *r.se, 1) << "the Wald interval passes 1";
    }
    ASSERT_TRUE(r.rho_interval.has_value());
    const Interval& ci = *r.rho_interval;
    EXPECT_FALSE(ci.lower_at_bound);
    EXPECT_FALSE(ci.upper_at_bound);
    EXPECT_TRUE(std::isfinite(ci.lower) && std::isfinite(ci.upper));
    EXPECT_GT(ci.lower, 0.99);
    EXPECT_LT(ci.upper, 1);
    expect_ends_on_the_cutoff(table, options_of(c), r);
}

INSTANTIATE_TEST_SUITE_P(Tables, NearPerfect,
                         ::testing::Values(Case{"FiveByFive", kNearPerfect, false},
                                         Case{"FiveByFive", kNearPerfect, true}),
                         case_name);

class SmallSample : public ::testing::TestWithParam<Case> {};

// Where the profile is not a parabola the ends still lie on the cut-off.
TEST_P(SmallSample, EndsLieOnTheCutoff) {
    const Case& c = GetParam();
    const Table table(c.rows);
    const FitResult r = fit(table, options_of(c));
    ASSERT_EQ(r.status, FitStatus::converged);
    expect_ends_on_the_cutoff(table, options_of(c), r);
}

INSTANTIATE_TEST_SUITE_P(Tables, SmallSample,
                         ::testing::Values(Case{"ThreePoint", kThreePoint, false},
                                         Case{"ThreePoint", kThreePoint, true},
                                         Case{"Negative", kNegative, false}, Case{"Weak", kWeak, false},
                                         Case{"SixPoint", kSixPoint, false}),
                         case_name);

TEST(Interval, PerfectAgreementReachesTheBound) {
    for (bool two_step : {false, true}) {
        FitOptions o = grid_options();
        o.method = (two_step) ? Method::two_step : Method::joint;
        const FitResult r = fit(Table(kDiagonal), o);
        ASSERT_EQ(r.status, FitStatus::converged);
        ASSERT_TRUE(r.rho_interval.has_value()) << "reaching the bound is not a failure";
        EXPECT_TRUE(r.rho_interval->upper_at_bound);
        EXPECT_EQ(r.rho_interval->upper, 1);
        EXPECT_FALSE(r.rho_interval->lower_at_bound);
        EXPECT_LT(r.rho_interval->lower, r.rho);
        expect_ends_on_the_cutoff(Table(kDiagonal), o, r);
    }
}

// An interval that crosses 0 takes the profile on both signs; at 0 it is
// independence, which both sides approach.
TEST(Interval, CrossingZeroTakesBothSigns) {
    const Table table(kWeak);
    const FitResult r = fit(table, grid_options());
    ASSERT_TRUE(r.rho_interval.has_value());
    EXPECT_LT(r.rho_interval->lower, 0);
    EXPECT_GT(r.rho_interval->upper, 0);
    const std::vector<ProfilePoint> p = profile_curve(table, grid_options(), {-1e-7, 0, 1e-7});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].g2, r.independence.statistic);
    EXPECT_NEAR(p[0].g2, r.independence.statistic, 1e-4);
    EXPECT_NEAR(p[2].g2, r.independence.statistic, 1e-4);
}

// Each profile owns its working state: fits in threads give the interval of
// a single fit, bit for bit, also where the ladder of starts is long.
TEST(Interval, ThreadsGiveTheSingleThreadedInterval) {
    const std::vector<std::vector<double>> tables[] = {kNearPerfect, kSixPoint, kNegative};
    std::vector<Interval> single;
    for (const auto& rows : tables) single.push_back(*fit(Table(rows), grid_options()).rho_interval);
    std::vector<Interval> threaded(std::size(tables));
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < std::size(tables); ++k)
            threads.emplace_back([&, k] { threaded[k] = *fit(Table(tables[k]), grid_options()).rho_interval; });
    }
    for (std::size_t k = 0; k < std::size(tables); ++k) {
        EXPECT_EQ(threaded[k].lower, single[k].lower) << k;
        EXPECT_EQ(threaded[k].upper, single[k].upper) << k;
    }
}

TEST(Interval, LevelAndItsAbsence) {
    const Table table(kThreePoint);
    FitOptions o = grid_options();
    o.interval_level = 0.99;
    const FitResult wide = fit(table, o);
    const FitResult usual = fit(table, grid_options());
    ASSERT_TRUE(wide.rho_interval && usual.rho_interval);
    EXPECT_EQ(wide.rho_interval->level, 0.99);
    EXPECT_LT(wide.rho_interval->lower, usual.rho_interval->lower);
    EXPECT_GT(wide.rho_interval->upper, usual.rho_interval->upper);
    o.interval_level.reset();
    EXPECT_FALSE(fit(table, o).rho_interval.has_value());
    for (double bad : {0.0, 1.0, -0.5, std::nan("")}) {
        o.interval_level = bad;
        EXPECT_EQ(fit(table, o).status, FitStatus::invalid_input) << bad;
    }
    // No interval for a fit that did not converge.
    o.interval_level = 0.95;
    o.max_evaluations = 10;
    EXPECT_FALSE(fit(table, o).rho_interval.has_value());
}

TEST(Interval, QuantileOfOneDegreeOfFreedom) {
    EXPECT_NEAR(profile::chi_squared_1_quantile(0.95), kQuantile95, 1e-12);
    EXPECT_NEAR(profile::chi_squared_1_quantile(0.99), 6.634896601021214, 1e-12);
}

TEST(RhoZeroTest, IsTheDifferenceOfTheTwoG2Values) {
    for (const auto& rows : {kThreePoint, kNegative, kWeak, kSixPoint}) {
        for (bool two_step : {false, true}) {
            FitOptions o = grid_options();
            o.method = (two_step) ? Method::two_step : Method::joint;
            const FitResult r = fit(Table(rows), o);
            ASSERT_TRUE(r.rho_zero_test.has_value());
            EXPECT_EQ(r.rho_zero_test->statistic, r.independence.statistic - r.g2.statistic);
            EXPECT_EQ(r.rho_zero_test->df, 1);
            EXPECT_GE(r.rho_zero_test->statistic, 0);
            EXPECT_NEAR(r.rho_zero_test->p_value, std::erfc(std::sqrt(r.rho_zero_test->statistic / 2)), 1e-7);
        }
    }
}

/// The number OUTPUT.qv prints after `label`.
double printed(const std::string& report, const std::string& label) {
    const auto at = report.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? NAN : std::stod(report.substr(at + label.size()));
}

// The file program's OUTPUT.json carries the interval, the 1-df test and the
// residuals fit() gives for the same table, and the 1-df test is the
// difference of the two G2 values OUTPUT.qv prints.
TEST(FileProgram, JsonCarriesTheIntervalTheTestAndTheResiduals) {
    for (const char* example : {"three-point-joint", "three-point-twostep"}) {
        testing::TempDir dir;
        std::filesystem::copy_file(testing::source_dir() / "examples" / example / "INPUT.qv", dir / "INPUT.qv");
        RunOptions options;
        options.console = nullptr;
        options.errors = nullptr;
        options.json = true;
        ASSERT_EQ(run(dir.path(), options), 0);
        const nlohmann::json doc = nlohmann::json::parse(testing::read_file(dir / "OUTPUT.json"));
        const std::string report = testing::read_file(dir / "OUTPUT.qv");

        FitOptions o = grid_options();
        o.method = (doc["settings"]["method"] == "two_step") ? Method::two_step : Method::joint;
        o.max_evaluations = doc["settings"]["max_evaluations"];
        const FitResult r = fit(Table(kThreePoint), o);
        ASSERT_TRUE(r.rho_interval && r.rho_zero_test);

        const auto& ci = doc["estimates"]["rho"]["interval"];
        EXPECT_EQ(ci["method"], "profile likelihood");
        EXPECT_EQ(ci["level"].get<double>(), 0.95);
        EXPECT_EQ(ci["lower"].get<double>(), r.rho_interval->lower) << example;
        EXPECT_EQ(ci["upper"].get<double>(), r.rho_interval->upper) << example;
        EXPECT_EQ(ci["lower_at_bound"], false);
        EXPECT_EQ(ci["upper_at_bound"], false);

        const auto& z = doc["rho_zero_test"];
        EXPECT_EQ(z["df"], 1);
        EXPECT_EQ(z["statistic"].get<double>(), r.rho_zero_test->statistic);
        EXPECT_EQ(z["p_value"].get<double>(), r.rho_zero_test->p_value);
        EXPECT_EQ(z["statistic"].get<double>(),
                  doc["independence"]["statistic"].get<double>() - doc["fit"]["g2"]["statistic"].get<double>());
        // Against the two G2 values as printed (two decimals each).
        const double g2 = printed(report, "Likelihood ratio chi-squared");
        const double g2_independence = printed(report.substr(report.find("Test of zero")), "Likelihood ratio chi-squared");
        EXPECT_NEAR(z["statistic"].get<double>(), g2_independence - g2, 0.01);

        ASSERT_EQ(doc["cells"].size(), r.adjusted_residuals.size());
        for (std::size_t j = 0; j < r.adjusted_residuals.size(); ++j)
            EXPECT_EQ(doc["cells"][j]["adjusted_residual"].get<double>(), r.adjusted_residuals[j]) << j;
    }
}

}  // namespace
}  // namespace quorvant
