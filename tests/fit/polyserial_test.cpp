// polyserial() and pearson() through the library's interface: what they
// refuse and in which words, what a fit reports, and a model reused for many
// pairs giving every bit of a fresh one.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fit/polyserial_fit.h"
#include "quorvant/polyserial.h"

namespace quorvant {
namespace {

// One simulated data set: x holds the continuous values and y the ordinal codes, paired by index.
struct Sample {
    std::vector<double> x;
    std::vector<int> y;
};

// Draws z and e as independent standard normals and sets latent = rho*z + sqrt(1-rho^2)*e, which
// has unit variance and correlation rho with z; x = 100 + 15z is z rescaled, so x and the latent
// variable correlate at rho, and y is the category the latent value falls in. A fixed seed repeats
// the draws within one build.
Sample simulate(int n, double rho, const std::vector<double>& cuts, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    Sample s;
    for (int i = 0; i < n; ++i) {
        const double z = normal(gen), e = normal(gen);
        const double latent = rho * z + std::sqrt(1 - rho * rho) * e;
        int k = 0;
        while (k < static_cast<int>(cuts.size()) && latent > cuts[static_cast<std::size_t>(k)]) ++k;
        s.x.push_back(100 + 15 * z);
        // Codes start at 10 and step by 10, so fits must report the codes as given rather than
        // 1..K.
        s.y.push_back(10 * (k + 1));  // codes 10, 20, ...
    }
    return s;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row is one bad input with the exact message expected. Positions in the messages count cases
// from 1, so the NaN at index 1 is reported as case 2.
TEST(Polyserial, RefusesBadInputNamingThePosition) {
    struct Row {
        std::vector<double> x;
        std::vector<int> y;
        std::vector<double> w;
        PolyserialOptions options;
        const char* message;
    };
    const std::vector<Row> rows = {
        {{1, 2, 3}, {1, 2}, {}, {}, "x has 3 values and y 2; they need one value each per case"},
        {{1}, {1}, {}, {}, "there are 1 cases; a correlation needs at least 2"},
        {{1, kNaN, 3}, {1, 2, 1}, {}, {}, "x at case 2 is nan; it needs finite numbers"},
        {{1, 2, -kInf}, {1, 2, 1}, {}, {}, "x at case 3 is -inf; it needs finite numbers"},
        {{1, 2e300, 3}, {1, 2, 1}, {}, {}, "x at case 2 is 2.0000000000000001e+300; values beyond 1e300 in size are refused"},
        {{4, 4, 4}, {1, 2, 1}, {}, {}, "x is constant (4 in every case); a correlation needs a variable that varies"},
        {{1, 2, 3}, {5, 5, 5}, {}, {}, "y has 1 code (5); the ordinal variable needs 2 to 20 categories"},
        {{1, 2, 3}, {1, 2, 1}, {1, -1, 1}, {}, "the weight of case 2 is -1; weights must be finite and not negative"},
        {{1, 2, 3}, {1, 2, 1}, {1, 1}, {}, "the weights have 2 values for 3 cases; they need one per case"},
        {{1, 2, 3}, {1, 2, 1}, {0, 0, 0}, {}, "the weights sum to 0; they need a positive sum"},
        {{1, 2, 3}, {1, 2, 1}, {}, {.interval_level = 1.5}, "the interval level must lie strictly between 0 and 1"},
        {{1, 2, 3}, {1, 2, 1}, {}, {.max_evaluations = 0}, "the evaluation limit must be at least 1"},
    };
    // Streaming the message into the status check names the row that failed.
    for (const Row& row : rows) {
        const PolyserialResult r = polyserial(row.x, row.y, row.w, row.options);
        EXPECT_EQ(r.status, FitStatus::invalid_input) << row.message;
        EXPECT_EQ(r.message, row.message);
    }
    std::vector<double> x(30);
    std::vector<int> y(30);
    // y = i % 21 over 30 cases gives codes 0 to 20, which is 21 distinct codes and one more than
    // the limit of 20.
    for (int i = 0; i < 30; ++i) x[static_cast<std::size_t>(i)] = i, y[static_cast<std::size_t>(i)] = i % 21;
    EXPECT_EQ(polyserial(x, y, {}).message, "y has 21 codes; the ordinal variable needs 2 to 20 categories");
}

TEST(Polyserial, JointAndTwoStepReportWhatTheyEstimate) {
    // 500 cases with rho 0.5 and three cuts give four codes: 10, 20, 30 and 40.
    const Sample s = simulate(500, 0.5, {-0.6, 0.3, 1.1}, 5);
    const PolyserialResult joint = polyserial(s.x, s.y, {});
    ASSERT_TRUE(joint.has_standard_errors()) << joint.message;
    EXPECT_EQ(joint.codes, (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(joint.parameters, 6);
    ASSERT_TRUE(joint.covariance.has_value());
    // Six parameters give a 6 by 6 covariance of 36 entries; its first entry must equal se
    // squared.
    EXPECT_EQ(joint.covariance->size(), 36u);
    EXPECT_EQ(joint.covariance->front(), *joint.se * *joint.se);
    EXPECT_TRUE(joint.mean_se && joint.sd_se);
    ASSERT_TRUE(joint.rho_interval && joint.wald_interval && joint.rho_zero_test);
    EXPECT_LT(joint.rho_interval->lower, joint.rho);
    EXPECT_GT(joint.rho_interval->upper, joint.rho);
    // With 500 cases and a true rho of 0.5, the test of rho = 0 should reject by a wide margin.
    EXPECT_GT(joint.rho_zero_test->statistic, 50);

    PolyserialOptions two;
    two.method = Method::two_step;
    const PolyserialResult robust = polyserial(s.x, s.y, two);
    ASSERT_TRUE(robust.has_standard_errors()) << robust.message;
    EXPECT_EQ(robust.se_method, SeMethod::robust);
    // Two-step estimates rho alone, so one parameter is counted and x's mean has no standard
    // error.
    EXPECT_EQ(robust.parameters, 1);
    EXPECT_FALSE(robust.mean_se);
    EXPECT_TRUE(robust.rho_interval->conditional_on_thresholds);
    // Asking for the conditional standard error must leave rho bit-identical and return the value
    // that the robust run already reported as se_conditional.
    two.two_step_se = SeMethod::conditional;
    const PolyserialResult conditional = polyserial(s.x, s.y, two);
    EXPECT_EQ(conditional.se_method, SeMethod::conditional);
    EXPECT_EQ(conditional.rho, robust.rho);
    EXPECT_EQ(conditional.se, robust.se_conditional);
    EXPECT_EQ(conditional.se, conditional.se_conditional);
    // The two steps hold x's ML moments.
    double mean = 0;
    // Dividing each term by 500 gives the plain mean, which is the ML mean of x; the tolerance is
    // relative, about 1e-10 for a mean near 100.
    for (double v : s.x) mean += v / 500;
    EXPECT_NEAR(robust.mean, mean, 1e-12 * mean);
    EXPECT_NEAR(robust.rho, joint.rho, 0.02);
}

// A model kept for many pairs (as a thread fitting a matrix keeps one)
// gives every bit that a fresh model gives, whatever it fitted before.
TEST(Polyserial, ReusedModelGivesTheBitsOfAFreshOne) {
    // The two samples differ in size (400 and 150) and in category count (3 and 2), and the order
    // a, b, a refits a after b, so any state left in the model would change the bits.
    const Sample a = simulate(400, 0.3, {-0.2, 0.9}, 1);
    const Sample b = simulate(150, -0.7, {0.1}, 2);
    PolyserialModel kept;
    for (const Method method : {Method::joint, Method::two_step}) {
        PolyserialOptions o;
        o.method = method;
        for (const Sample* s : {&a, &b, &a}) {
            const PolyserialResult reused = fit_polyserial(kept, s->x, s->y, {}, o);
            const PolyserialResult fresh = polyserial(s->x, s->y, o);
            // EXPECT_EQ on doubles demands bitwise equality, and equal evaluation counts mean the
            // search took the same path.
            EXPECT_EQ(reused.rho, fresh.rho);
            EXPECT_EQ(reused.se, fresh.se);
            EXPECT_EQ(reused.thresholds, fresh.thresholds);
            EXPECT_EQ(reused.log_likelihood, fresh.log_likelihood);
            EXPECT_EQ(reused.rho_interval->lower, fresh.rho_interval->lower);
            EXPECT_EQ(reused.evaluations_search, fresh.evaluations_search);
        }
    }
}

TEST(Pearson, ResultAndRefusals) {
    const std::vector<double> x = {1, 2, 3, 4, 5, 6};
    const std::vector<double> y = {2, 1, 4, 3, 6, 5};
    // Both means are 3.5, so Sxx = Syy = 17.5 and the cross-product sum is 14.5, which makes rho =
    // 14.5 / 17.5 = 29/35.
    const PearsonResult r = pearson(x, y);
    ASSERT_TRUE(r.usable());
    EXPECT_NEAR(r.rho, 29.0 / 35.0, 1e-15);
    // The expected standard error is (1 - rho^2) / sqrt(n) with n = 6.
    EXPECT_NEAR(*r.se, (1 - r.rho * r.rho) / std::sqrt(6.0), 1e-15);
    ASSERT_TRUE(r.wald_interval);
    // The interval is built on Fisher's z, atanh(rho) plus the 97.5% normal quantile over sqrt(6),
    // and mapped back with tanh.
    EXPECT_NEAR(r.wald_interval->upper, std::tanh(std::atanh(r.rho) + 1.959963984540054 / std::sqrt(6.0)), 1e-12);
    const std::vector<double> ones(6, 1.0), with_inf = {1, 2, kInf}, three = {1, 2, 3};
    // pearson refuses a constant variable or a non-finite value with the same wording that
    // polyserial uses.
    EXPECT_EQ(pearson(x, ones).message, "y is constant (1 in every case); a correlation needs a variable that varies");
    EXPECT_EQ(pearson(with_inf, three).message, "x at case 3 is inf; it needs finite numbers");
}

}  // namespace
}  // namespace quorvant
