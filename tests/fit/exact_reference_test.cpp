// The exact bivariate-normal model against maximum-likelihood fits computed
// apart from the program: tests/fit/exact_reference.json, written by
// tools/exact-ml-reference.R (each cell integrated directly by quadrature, a
// general optimizer polished by Newton steps, standard errors from a
// numerical Hessian with Richardson extrapolation). The cases cover a
// moderate and a rectangular table, a sparse one, correlations of 0.99 and
// 0.995, 12 and 20 categories a rater and a negative correlation, each
// fitted jointly and in two steps (conditional standard error).
//
// The reference reaches about 1e-10 in the estimates and 1e-8 relative in
// the standard errors (the "check" of each case in the file); the tolerances
// below are what the fit must reach.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quorvant/quorvant.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

constexpr double kRhoTolerance = 1e-6;        // absolute
constexpr double kThresholdTolerance = 1e-6;  // absolute
constexpr double kSeTolerance = 1e-5;         // relative
constexpr double kG2Tolerance = 1e-6;         // relative

nlohmann::json reference() {
    const auto path = testing::source_dir() / "tests" / "fit" / "exact_reference.json";
    return nlohmann::json::parse(testing::read_file(path));
}

Table table_of(const nlohmann::json& c) {
    std::vector<std::vector<double>> rows;
    for (const auto& row : c.at("counts")) rows.push_back(row.get<std::vector<double>>());
    return Table(rows);
}

std::string describe(const nlohmann::json& c) {
    return c.at("name").get<std::string>() + " (" + c.at("method").get<std::string>() + ")";
}

/// The largest difference of one kind over all cases, and where it was: the
/// test prints them, so that the margin left under each tolerance shows.
struct Worst {
    explicit Worst(const char* w) : what(w) {}
    const char* what;
    double value = 0;
    std::string where;
    void see(double d, const std::string& at) {
        if (d > value) {
            value = d;
            where = at;
        }
    }
};

void expect_near(double got, double want, double tolerance, const std::string& what, Worst& worst) {
    EXPECT_NEAR(got, want, tolerance) << what;
    worst.see(std::abs(got - want), what);
}

/// Compares a vector of estimates with the reference.
void expect_near_all(const std::vector<double>& got, const nlohmann::json& want, double tolerance,
                     const std::string& what, Worst& worst) {
    const auto w = want.get<std::vector<double>>();
    ASSERT_EQ(got.size(), w.size()) << what;
    for (std::size_t k = 0; k < w.size(); ++k)
        expect_near(got[k], w[k], tolerance, what + "[" + std::to_string(k) + "]", worst);
}

void expect_relative(double got, double want, double tolerance, const std::string& what, Worst& worst) {
    EXPECT_LE(std::abs(got / want - 1), tolerance)
        << what << ": got " << got << ", reference " << want << ", relative difference " << got / want - 1;
    worst.see(std::abs(got / want - 1), what);
}

void expect_relative_all(const std::vector<std::optional<double>>& got, const nlohmann::json& want,
                         double tolerance, const std::string& what, Worst& worst) {
    const auto w = want.get<std::vector<double>>();
    ASSERT_EQ(got.size(), w.size()) << what;
    for (std::size_t k = 0; k < w.size(); ++k) {
        ASSERT_TRUE(got[k].has_value()) << what << "[" << k << "]";
        expect_relative(*got[k], w[k], tolerance, what + "[" + std::to_string(k) + "]", worst);
    }
}

TEST(ExactReference, FitsMatchTheIndependentMaximumLikelihood) {
    const nlohmann::json ref = reference();
    ASSERT_FALSE(ref.at("cases").empty());
    Worst rho{"rho"}, thresholds{"threshold"}, se{"se (relative)"}, g2{"G2 (relative)"};
    for (const auto& c : ref.at("cases")) {
        const std::string name = describe(c);
        SCOPED_TRACE(name);
        const bool two_step = c.at("method") == "two_step";
        FitOptions options;
        options.model = Model::exact;
        options.method = two_step ? Method::two_step : Method::joint;
        options.two_step_se = SeMethod::conditional;
        options.interval_level.reset();
        const FitResult r = fit(table_of(c), options);

        ASSERT_EQ(r.status, FitStatus::converged) << r.message;
        EXPECT_EQ(r.model, Model::exact);
        expect_near(r.rho, c.at("rho").get<double>(), kRhoTolerance, name + " rho", rho);
        expect_near_all(r.thresholds1, c.at("thresholds1"), kThresholdTolerance, name + " thresholds1", thresholds);
        expect_near_all(r.thresholds2, c.at("thresholds2"), kThresholdTolerance, name + " thresholds2", thresholds);
        expect_relative(r.g2.statistic, c.at("g2").get<double>(), kG2Tolerance, name + " G2", g2);

        ASSERT_EQ(r.error_analysis, ErrorAnalysisStatus::complete) << r.message;
        ASSERT_TRUE(r.se.has_value());
        expect_relative(*r.se, c.at("se_rho").get<double>(), kSeTolerance, name + " se of rho", se);
        if (two_step) {
            EXPECT_EQ(r.se_method, SeMethod::conditional);
            ASSERT_TRUE(r.se_conditional.has_value());
            EXPECT_EQ(*r.se_conditional, *r.se);
        } else {
            EXPECT_EQ(r.se_method, SeMethod::model_based);
            expect_relative_all(r.thresholds1_se, c.at("se_thresholds1"), kSeTolerance, name + " se of thresholds1",
                                se);
            expect_relative_all(r.thresholds2_se, c.at("se_thresholds2"), kSeTolerance, name + " se of thresholds2",
                                se);
        }
    }
    for (const Worst* w : {&rho, &thresholds, &se, &g2})
        std::cout << "largest difference, " << w->what << ": " << w->value << " (" << w->where << ")\n";
}

// The reference's own checks: a case whose optimum or standard errors the
// script did not pin down would make the comparison above meaningless.
TEST(ExactReference, TheReferenceIsConverged) {
    const nlohmann::json ref = reference();
    for (const auto& c : ref.at("cases")) {
        SCOPED_TRACE(describe(c));
        const auto& check = c.at("check");
        EXPECT_LT(check.at("gradient_max").get<double>(), 1e-6);
        EXPECT_LT(check.at("last_newton_step").get<double>(), 1e-9);
        EXPECT_LT(check.at("se_step_relative_difference").get<double>(), 1e-6);
        EXPECT_LT(check.at("nodes_48_relative").get<double>(), 1e-12);
        EXPECT_LT(check.at("adaptive_relative").get<double>(), 1e-10);
    }
}

}  // namespace
}  // namespace quorvant
