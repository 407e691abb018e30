// The polyserial model against maximum-likelihood fits computed apart from
// the program: tests/fit/polyserial_reference.json, written by
// tools/polyserial-ml-reference.R (the likelihood in x's own units, a
// general optimizer polished by Newton steps on numerical derivatives,
// standard errors from a numerical Hessian, the two-step robust sandwich
// from numerical case-wise scores). The data: a simulated polyserial sample
// with case weights, a biserial one with x in thousandths, and age against
// the five A items and education of 400 cases of the bfi questionnaire; each
// fitted jointly and in two steps.
//
// The reference reaches about 1e-9 in rho (its "check": gradients under
// 1e-6 on log-likelihoods of thousands) and about 1e-6 relative in the
// standard errors (numerical second derivatives).

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorvant/polyserial.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

constexpr double kRhoTolerance = 1e-6;        // absolute
constexpr double kThresholdTolerance = 1e-6;  // absolute
constexpr double kSeTolerance = 0.005;        // relative
constexpr double kLogLikelihoodTolerance = 1e-9;  // relative

nlohmann::json reference() {
    const auto path = testing::source_dir() / "tests" / "fit" / "polyserial_reference.json";
    return nlohmann::json::parse(testing::read_file(path));
}

struct Pair {
    std::vector<double> x, weights;
    std::vector<int> y;
};

Pair pair_of(const nlohmann::json& ref, const nlohmann::json& c) {
    for (const auto& d : ref.at("data"))
        if (d.at("name") == c.at("data"))
            return {d.at("x").get<std::vector<double>>(), d.at("weights").get<std::vector<double>>(),
                    d.at("ordinals").at(c.at("ordinal").get<std::string>()).get<std::vector<int>>()};
    ADD_FAILURE() << "no data " << c.at("data");
    return {};
}

std::string describe(const nlohmann::json& c) {
    return c.at("data").get<std::string>() + " x " + c.at("ordinal").get<std::string>() + " (" +
           c.at("method").get<std::string>() + ")";
}

double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

/// The largest difference of one kind over all cases and where it was,
/// printed so that the margin under each tolerance shows.
struct Worst {
    explicit Worst(const char* w) : what(w) {}
    const char* what;
    double value = 0;
    std::string where;
    void see(double d, const std::string& at) {
        if (d > value) value = d, where = at;
    }
    ~Worst() { std::cout << "largest " << what << ": " << value << " (" << where << ")\n"; }
};

PolyserialOptions options_for(const nlohmann::json& c) {
    PolyserialOptions o;
    o.method = c.at("method") == "joint" ? Method::joint : Method::two_step;
    return o;
}

TEST(PolyserialReference, EstimatesAndStandardErrorsMatchAnIndependentFit) {
    const nlohmann::json ref = reference();
    Worst rho("rho difference"), thr("threshold difference"), se("relative se difference"),
        ll("relative log-likelihood difference");
    for (const auto& c : ref.at("cases")) {
        const std::string at = describe(c);
        SCOPED_TRACE(at);
        const Pair p = pair_of(ref, c);
        const PolyserialOptions o = options_for(c);
        const PolyserialResult r = polyserial(p.x, p.y, p.weights, o);
        ASSERT_TRUE(r.usable()) << r.message;
        ASSERT_TRUE(r.has_standard_errors()) << r.message;
        rho.see(std::fabs(r.rho - c.at("rho").get<double>()), at);
        EXPECT_NEAR(r.rho, c.at("rho").get<double>(), kRhoTolerance);
        const auto t = c.at("thresholds").get<std::vector<double>>();
        ASSERT_EQ(r.thresholds.size(), t.size());
        for (std::size_t k = 0; k < t.size(); ++k) {
            thr.see(std::fabs(r.thresholds[k] - t[k]), at);
            EXPECT_NEAR(r.thresholds[k], t[k], kThresholdTolerance);
        }
        const double sd = c.at("sd").get<double>();
        EXPECT_NEAR(r.mean, c.at("mean").get<double>(), 1e-6 * sd);
        EXPECT_NEAR(r.sd, sd, 1e-6 * sd);
        ll.see(relative(r.log_likelihood, c.at("log_likelihood").get<double>()), at);
        EXPECT_NEAR(r.log_likelihood, c.at("log_likelihood").get<double>(),
                    kLogLikelihoodTolerance * std::fabs(c.at("log_likelihood").get<double>()));

        auto check_se = [&](std::optional<double> got, const char* key) {
            ASSERT_TRUE(got.has_value()) << key;
            const double want = c.at(key).get<double>();
            se.see(relative(*got, want), at + " " + key);
            EXPECT_LT(relative(*got, want), kSeTolerance) << key << ": " << *got << " against " << want;
        };
        check_se(r.se, "se_rho");
        if (o.method == Method::joint) {
            EXPECT_EQ(r.se_method, SeMethod::model_based);
            check_se(r.mean_se, "se_mean");
            check_se(r.sd_se, "se_sd");
            const auto ts = c.at("se_thresholds").get<std::vector<double>>();
            for (std::size_t k = 0; k < ts.size(); ++k) {
                ASSERT_TRUE(r.thresholds_se[k].has_value());
                EXPECT_LT(relative(*r.thresholds_se[k], ts[k]), kSeTolerance) << "threshold " << k + 1;
            }
        } else {
            EXPECT_EQ(r.se_method, SeMethod::robust);
            check_se(r.se_conditional, "se_conditional");
        }
    }
}

// x in other units: the estimate depends on x only through its
// standardisation. A power of two scales exactly (every bit the same); any
// other linear change moves only the rounding of the mean, the spread and z.
// The shifts are a few standard deviations of x, so that the changed values
// themselves keep x's information to the last bits.
TEST(PolyserialReference, EstimateDoesNotDependOnTheUnitsOfX) {
    const nlohmann::json ref = reference();
    Worst rho("rho difference in other units");
    for (const auto& c : ref.at("cases")) {
        const std::string at = describe(c);
        SCOPED_TRACE(at);
        const Pair p = pair_of(ref, c);
        const PolyserialOptions o = options_for(c);
        const PolyserialResult base = polyserial(p.x, p.y, p.weights, o);
        ASSERT_TRUE(base.usable());
        struct Change {
            double scale, shift;  ///< x -> scale x + shift sd scale
            bool exact;
        };
        for (const Change ch : {Change{1024, 0, true}, Change{0.01, 0, false}, Change{-36.5, 2, false},
                                Change{1.0 / 365.25, -3, false}}) {
            std::vector<double> x = p.x;
            const double shift = ch.shift * base.sd * ch.scale;
            for (double& v : x) v = ch.scale * v + shift;
            const PolyserialResult r = polyserial(x, p.y, p.weights, o);
            ASSERT_TRUE(r.usable()) << r.message;
            const double sign = ch.scale < 0 ? -1.0 : 1.0;
            if (ch.exact) {
                EXPECT_EQ(r.rho, base.rho);
                EXPECT_EQ(r.se, base.se);
                EXPECT_EQ(r.thresholds, base.thresholds);
                continue;
            }
            rho.see(std::fabs(r.rho - sign * base.rho), at);
            EXPECT_NEAR(r.rho, sign * base.rho, 1e-13) << "scale " << ch.scale;
            EXPECT_NEAR(*r.se, *base.se, 1e-13) << "scale " << ch.scale;
            for (std::size_t k = 0; k < r.thresholds.size(); ++k)
                EXPECT_NEAR(r.thresholds[k], base.thresholds[k], 1e-13);
            EXPECT_NEAR(r.sd, std::fabs(ch.scale) * base.sd, 1e-13 * r.sd);
            EXPECT_NEAR(r.mean, ch.scale * base.mean + shift, 1e-13 * (std::fabs(r.mean) + r.sd));
        }
    }
}

}  // namespace
}  // namespace quorvant
