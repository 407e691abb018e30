// The polyserial model on its own: its analytic derivatives against central
// differences under each mask the driver uses, case weights against
// replicated cases, and the closed-form Pearson correlation.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/pearson.h"
#include "model/polyserial_model.h"

namespace quorvant {
namespace {

struct Sample {
    std::vector<double> x;
    std::vector<int> y;
};

/// A polyserial sample: x normal, y a latent normal correlated rho with it,
/// cut at `cuts`.
Sample simulate(int n, double rho, const std::vector<double>& cuts, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    Sample s;
    for (int i = 0; i < n; ++i) {
        const double z = normal(gen), e = normal(gen);
        const double latent = rho * z + std::sqrt(1 - rho * rho) * e;
        int k = 0;
        while (k < static_cast<int>(cuts.size()) && latent > cuts[static_cast<std::size_t>(k)]) ++k;
        s.x.push_back(30 + 4 * z);
        s.y.push_back(k);
    }
    return s;
}

/// The gradient and Hessian of `m` at x against central differences of
/// its objective (and of its analytic gradient, for the Hessian).
void check_derivatives(PolyserialModel& m, std::vector<double> x) {
    const int n = m.parameters();
    ASSERT_EQ(static_cast<int>(x.size()), n);
    std::vector<double> g(static_cast<std::size_t>(n)), h(static_cast<std::size_t>(n * n));
    std::vector<double> gp(g.size()), gm(g.size()), hh(h.size());
    const double f0 = m.evaluate(x, g, h);
    ASSERT_TRUE(std::isfinite(f0));
    constexpr double kStep = 1e-6;
    for (int i = 0; i < n; ++i) {
        std::vector<double> xp = x, xm = x;
        xp[static_cast<std::size_t>(i)] += kStep;
        xm[static_cast<std::size_t>(i)] -= kStep;
        const double fp = m.evaluate(xp, gp, hh), fm = m.evaluate(xm, gm, hh);
        const double scale = std::fabs(f0) * 1e-9 / kStep + 1e-6;
        EXPECT_NEAR(g[static_cast<std::size_t>(i)], (fp - fm) / (2 * kStep), scale) << "gradient " << i;
        for (int j = 0; j < n; ++j) {
            const double diff = (gp[static_cast<std::size_t>(j)] - gm[static_cast<std::size_t>(j)]) / (2 * kStep);
            const double analytic = h[static_cast<std::size_t>(j * n + i)];
            EXPECT_NEAR(analytic, diff, 1e-5 * (std::fabs(analytic) + 1)) << "hessian " << j << ", " << i;
        }
    }
}

TEST(PolyserialModel, DerivativesMatchDifferencesUnderEveryMask) {
    const Sample s = simulate(250, 0.6, {-0.8, 0.1, 1.0}, 7);
    std::vector<double> w(s.x.size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.5 + static_cast<double>(i % 3);
    for (const bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "unweighted");
        PolyserialModel m;
        m.set_data(s.x, s.y, 4, weighted ? std::span<const double>(w) : std::span<const double>(), false);
        ASSERT_FALSE(m.prepare());
        // Joint: rho, three thresholds, mu, sigma, away from the start.
        check_derivatives(m, {0.45, -0.7, 0.05, 1.2, 0.08, 1.1});
        check_derivatives(m, {-0.9, -1.5, -0.2, 0.4, -0.3, 0.7});
        // Two-step: rho alone.
        m.set_mask({.first_stage_held = true});
        check_derivatives(m, {0.3});
        check_derivatives(m, {-0.97});
    }
}

TEST(PolyserialModel, BiserialDerivativesMatchDifferences) {
    const Sample s = simulate(120, -0.4, {0.2}, 11);
    PolyserialModel m;
    m.set_data(s.x, s.y, 2, {}, false);
    ASSERT_FALSE(m.prepare());
    check_derivatives(m, {-0.35, 0.25, -0.05, 0.95});
}

// Integer weights are replicated cases: the same likelihood, the same fit
// up to the order of the sums.
TEST(PolyserialModel, WeightsCountAsReplicatedCases) {
    const Sample s = simulate(150, 0.5, {-0.5, 0.7}, 3);
    std::vector<double> w(s.x.size());
    Sample replicated;
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        w[i] = static_cast<double>(1 + i % 3);
        for (int k = 0; k < 1 + static_cast<int>(i % 3); ++k) {
            replicated.x.push_back(s.x[i]);
            replicated.y.push_back(s.y[i]);
        }
    }
    PolyserialModel a, b;
    a.set_data(s.x, s.y, 3, w, false);
    b.set_data(replicated.x, replicated.y, 3, {}, false);
    ASSERT_FALSE(a.prepare());
    ASSERT_FALSE(b.prepare());
    EXPECT_DOUBLE_EQ(a.total(), b.total());
    EXPECT_NEAR(a.centre(), b.centre(), 1e-12);
    EXPECT_NEAR(a.spread(), b.spread(), 1e-12);
    const std::vector<double> x = {0.4, -0.6, 0.8, 0.1, 1.05};
    EXPECT_NEAR(a.g2(x), b.g2(x), 1e-9 * std::fabs(b.g2(x)));
}

TEST(PolyserialModel, UnusedCategoryStopsTheSetUp) {
    PolyserialModel m;
    const std::vector<double> x = {1, 2, 3, 4};
    const std::vector<int> y = {0, 0, 2, 2};
    m.set_data(x, y, 3, {}, true);
    const UnusedLevel u = m.prepare();
    EXPECT_EQ(u.rater, 2);
    EXPECT_EQ(u.category, 2);
}

/// The Pearson correlation the plain way: two passes, no scaling.
double plain_pearson(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) mx += x[i] / n, my += y[i] / n;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

TEST(Pearson, ClosedFormAndItsStandardError) {
    const std::vector<double> x = {1.5, 2.25, 3, 4.5, 5, 6.75, 7, 8.5};
    const std::vector<double> y = {2, 1, 4, 3, 6, 5, 9, 7};
    const PearsonEstimate e = pearson_correlation(x, y, {});
    const double r = plain_pearson(x, y);
    EXPECT_NEAR(e.r, r, 1e-15);
    EXPECT_NEAR(e.se, (1 - r * r) / std::sqrt(8.0), 1e-15);
    EXPECT_EQ(e.total, 8);
    // Far from 1: no square overflows; the correlation is the same.
    std::vector<double> big = x;
    for (double& v : big) v *= 1e290;
    EXPECT_NEAR(pearson_correlation(big, y, {}).r, r, 1e-14);
    // Weights of 2 count as doubled cases.
    std::vector<double> xx = x, yy = y;
    xx.insert(xx.end(), x.begin(), x.end());
    yy.insert(yy.end(), y.begin(), y.end());
    const std::vector<double> two(x.size(), 2.0);
    const PearsonEstimate w = pearson_correlation(x, y, two);
    EXPECT_NEAR(w.r, pearson_correlation(xx, yy, {}).r, 1e-15);
    EXPECT_NEAR(w.se, (1 - w.r * w.r) / 4, 1e-15);
}

}  // namespace
}  // namespace quorvant
