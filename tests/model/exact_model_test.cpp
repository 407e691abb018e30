// The exact bivariate-normal model: its cell probabilities, and its
// analytic gradient and Hessian of G2 against differences of G2 itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "model/cell_terms.h"
#include "model/exact_model.h"
#include "numerics/bivariate_normal.h"

namespace quorvant {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ExactModel, CellProbabilitiesPartitionTheNormal) {
    const std::vector<double> t1 = {-1.2, -0.1, 0.7}, t2 = {-0.5, 0.4, 1.1, 2.3};
    for (double rho : {-0.999, -0.6, 0.0, 0.3, 0.95, 0.999}) {
        std::vector<CellTerms> cells(20);
        exact_cell_terms(t1, t2, rho, cells);
        double sum = 0;
        for (const CellTerms& c : cells) {
            EXPECT_GE(c.p, 0);
            sum += c.p;
        }
        EXPECT_NEAR(sum, 1.0, 4e-16 * 20) << rho;
        // Each cell as the plain difference of the distribution function.
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 5; ++b) {
                const double l1 = a == 0 ? -kInf : t1[a - 1], u1 = a == 3 ? kInf : t1[a];
                const double l2 = b == 0 ? -kInf : t2[b - 1], u2 = b == 4 ? kInf : t2[b];
                EXPECT_NEAR(cells[a * 5 + b].p, bivariate_normal_rectangle(l1, u1, l2, u2, rho), 1e-15);
            }
    }
}

/// Thresholds and a correlation for comparing a fast path with the
/// straightforward one: 2 to 20 categories, thresholds on both sides of 0,
/// at 0 (where two cells reflect differently) and far out, rho to the bound.
struct RandomTable {
    std::vector<double> t1, t2;
    double rho;
};
RandomTable random_table(std::mt19937_64& rng, int trial) {
    std::uniform_int_distribution<int> categories(2, 20);
    std::normal_distribution<double> normal(0.0, 1.5);
    const int rows = categories(rng), cols = categories(rng);
    auto thresholds = [&](int n) {
        std::vector<double> t(static_cast<std::size_t>(n - 1));
        for (double& v : t) v = trial % 7 == 0 ? std::round(normal(rng)) * 0.5 : normal(rng);
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        return t;
    };
    RandomTable table;
    table.t1 = thresholds(rows);
    table.t2 = thresholds(cols);
    const double rhos[] = {-0.999999, -0.7, 0.0, 0.25, 0.99, 0.999999};
    table.rho = rhos[trial % 6];
    return table;
}

TEST(ExactModel, SharedCornersGiveEachCellsOwnBits) {
    // The table's probabilities with each corner computed once against
    // exact_cell_probability cell by cell: thresholds on both sides of 0,
    // at 0 (where two cells reflect differently) and far out, 2 to 20
    // categories, rho to the bound.
    std::mt19937_64 rng(20261214);
    for (int trial = 0; trial < 200; ++trial) {
        const auto [t1, t2, rho] = random_table(rng, trial);
        std::vector<double> p((t1.size() + 1) * (t2.size() + 1));
        exact_cell_probabilities(t1, t2, rho, p);
        for (std::size_t a = 0; a <= t1.size(); ++a)
            for (std::size_t b = 0; b <= t2.size(); ++b) {
                const double l1 = a == 0 ? -kInf : t1[a - 1], u1 = a == t1.size() ? kInf : t1[a];
                const double l2 = b == 0 ? -kInf : t2[b - 1], u2 = b == t2.size() ? kInf : t2[b];
                ASSERT_EQ(p[a * (t2.size() + 1) + b], exact_cell_probability(l1, u1, l2, u2, rho))
                    << "trial " << trial << ", cell " << a << ", " << b;
            }
    }
}

// The derivatives in rho of each cell as four corner densities, computed
// cell by cell: the straightforward form of what exact_cell_terms computes
// once per corner.
struct RhoTerms {
    double p_rho = 0, p_rho_rho = 0, p_rho_t[4]{};
};
// dp/dB of bound B of one rater's side of a cell between the other rater's
// bounds lo and hi (sign +1 upper, -1 lower), computed on its own.
double bound_term(double b, int sign, double lo, double hi, double rho) {
    if (!std::isfinite(b)) return 0;
    const double s = std::sqrt(1 - rho * rho);
    const double alpha = (lo - rho * b) / s, beta = (hi - rho * b) / s;
    const double phi = std::exp(-0.5 * b * b) * (0.5 * std::numbers::sqrt2 * std::numbers::inv_sqrtpi);
    const double interval = alpha >= 0 ? normal_cdf(-alpha) - normal_cdf(-beta) : normal_cdf(beta) - normal_cdf(alpha);
    return sign * phi * interval;
}

RhoTerms rho_terms_cell_by_cell(double l1, double u1, double l2, double u2, double rho) {
    const double s2 = 1 - rho * rho;
    const double h[4] = {u1, l1, u1, l1};
    const double k[4] = {u2, u2, l2, l2};
    const double sign[4] = {1, -1, -1, 1};
    RhoTerms c;
    for (int q = 0; q < 4; ++q) {
        if (!std::isfinite(h[q]) || !std::isfinite(k[q])) continue;
        const double quad = h[q] * h[q] - 2 * rho * h[q] * k[q] + k[q] * k[q];
        const double f = std::exp(-0.5 * (quad / s2)) / (2 * std::numbers::pi * std::sqrt(s2));
        if (f == 0) continue;
        c.p_rho = c.p_rho + sign[q] * f;
        c.p_rho_rho = c.p_rho_rho + sign[q] * f * ((rho + h[q] * k[q]) * s2 - rho * quad) / (s2 * s2);
        const int bound1 = q == 0 || q == 2 ? kUpper1 : kLower1;
        const int bound2 = q < 2 ? kUpper2 : kLower2;
        c.p_rho_t[bound1] = c.p_rho_t[bound1] - sign[q] * f * (h[q] - rho * k[q]) / s2;
        c.p_rho_t[bound2] = c.p_rho_t[bound2] - sign[q] * f * (k[q] - rho * h[q]) / s2;
    }
    return c;
}

TEST(ExactModel, SharedCornerDensitiesGiveEachCellsOwnBits) {
    // exact_cell_terms computes each corner's density and each bound's
    // normal probabilities once; every cell's derivatives must be those of
    // its own corners and bounds, bit for bit, and exact_cell_rho_terms (the two-step path) must give the same
    // p, p_rho and p_rho_rho.
    std::mt19937_64 rng(20261215);
    for (int trial = 0; trial < 200; ++trial) {
        const auto [t1, t2, rho] = random_table(rng, trial);
        const std::size_t cells = (t1.size() + 1) * (t2.size() + 1);
        std::vector<CellTerms> all(cells), rho_only(cells);
        exact_cell_terms(t1, t2, rho, all);
        exact_cell_rho_terms(t1, t2, rho, rho_only);
        for (std::size_t a = 0; a <= t1.size(); ++a)
            for (std::size_t b = 0; b <= t2.size(); ++b) {
                const double l1 = a == 0 ? -kInf : t1[a - 1], u1 = a == t1.size() ? kInf : t1[a];
                const double l2 = b == 0 ? -kInf : t2[b - 1], u2 = b == t2.size() ? kInf : t2[b];
                const std::size_t j = a * (t2.size() + 1) + b;
                const RhoTerms want = rho_terms_cell_by_cell(l1, u1, l2, u2, rho);
                const std::string where = "trial " + std::to_string(trial) + ", cell " + std::to_string(a) + ", " +
                                          std::to_string(b);
                ASSERT_EQ(all[j].p_rho, want.p_rho) << where;
                ASSERT_EQ(all[j].p_rho_rho, want.p_rho_rho) << where;
                for (int q = 0; q < 4; ++q) ASSERT_EQ(all[j].p_rho_t[q], want.p_rho_t[q]) << where << ", bound " << q;
                ASSERT_EQ(all[j].p_t[kUpper1], bound_term(u1, 1, l2, u2, rho)) << where;
                ASSERT_EQ(all[j].p_t[kLower1], bound_term(l1, -1, l2, u2, rho)) << where;
                ASSERT_EQ(all[j].p_t[kUpper2], bound_term(u2, 1, l1, u1, rho)) << where;
                ASSERT_EQ(all[j].p_t[kLower2], bound_term(l2, -1, l1, u1, rho)) << where;
                ASSERT_EQ(rho_only[j].p, all[j].p) << where;
                ASSERT_EQ(rho_only[j].p_rho, all[j].p_rho) << where;
                ASSERT_EQ(rho_only[j].p_rho_rho, all[j].p_rho_rho) << where;
            }
    }
}

TEST(ExactModel, ReflectionKeepsSmallUpperCellsRelativelyExact) {
    // The upper corner cell: from the distribution function near 1 it keeps
    // only the digits 1 - p leaves; reflected, it is the lower corner cell,
    // computed directly.
    for (double c : {2.0, 4.0, 6.0}) {
        const double upper = exact_cell_probability(c, kInf, c, kInf, 0.9);
        EXPECT_EQ(upper, bivariate_normal_cdf(-c, -c, 0.9)) << c;
        EXPECT_GT(upper, 0);
    }
}

/// G2 of the model at x, for differences.
double g2_at(ExactModel& m, std::vector<double> x) { return m.evaluate(x, {}, {}); }

TEST(ExactModel, AnalyticDerivativesMatchDifferences) {
    const std::vector<double> counts = {20, 5, 1, 2, 0, 4, 30, 6, 3, 1, 0, 8, 26, 7, 4, 1, 2, 9, 30, 12};
    struct Point {
        bool rho_free, thresholds_free;
        std::vector<double> x;
    };
    const std::vector<double> t1 = {-0.9, 0.1, 0.8}, t2 = {-1.0, -0.2, 0.6, 1.4};
    std::vector<Point> points = {
        {true, true, {0.7, -0.9, 0.1, 0.8, -1.0, -0.2, 0.6, 1.4}},
        {true, true, {-0.4, -1.3, 0.0, 1.1, -0.8, 0.0, 0.3, 1.7}},
        {true, true, {0.97, -0.9, 0.1, 0.8, -1.0, -0.2, 0.6, 1.4}},
        {true, false, {0.55}},
        {false, true, {-0.9, 0.1, 0.8, -1.0, -0.2, 0.6, 1.4}},
    };
    for (const Point& pt : points) {
        ExactModel m;
        m.set_table(4, 5, counts);
        m.set_free(pt.rho_free, pt.thresholds_free);
        m.hold_rho(0.35);
        m.hold_thresholds(t1, t2);
        const int n = m.parameters();
        ASSERT_EQ(n, static_cast<int>(pt.x.size()));
        std::vector<double> g(n), h(n * n);
        m.evaluate(pt.x, g, h);
        for (int i = 0; i < n; ++i) {
            const double step = 1e-5;
            std::vector<double> up = pt.x, down = pt.x;
            up[i] += step;
            down[i] -= step;
            const double numeric = (g2_at(m, up) - g2_at(m, down)) / (2 * step);
            EXPECT_NEAR(g[i], numeric, 1e-5 * (1 + std::fabs(numeric))) << "gradient " << i;
            std::vector<double> gu(n), gd(n), hh(n * n);
            m.evaluate(up, gu, hh);
            m.evaluate(down, gd, hh);
            for (int k = 0; k < n; ++k) {
                const double second = (gu[k] - gd[k]) / (2 * step);
                EXPECT_NEAR(h[i * n + k], second, 1e-5 * (1 + std::fabs(second))) << i << "," << k;
                EXPECT_EQ(h[i * n + k], h[k * n + i]);
            }
        }
    }
}

TEST(ExactModel, FeasibleRegion) {
    ExactModel m;
    const std::vector<double> counts(9, 1.0);
    m.set_table(3, 3, counts);
    m.set_free(true, true);
    EXPECT_TRUE(m.feasible(std::vector<double>{0.5, -1, 1, -1, 1}, 0));
    EXPECT_FALSE(m.feasible(std::vector<double>{1.0, -1, 1, -1, 1}, 0));
    EXPECT_FALSE(m.feasible(std::vector<double>{0.5, 1, -1, -1, 1}, 0));
    EXPECT_FALSE(m.feasible(std::vector<double>{0.5, -1, 1, 1, 1}, 0));
    EXPECT_FALSE(m.feasible(std::vector<double>{0.5, -1, kInf, -1, 1}, 0));
}

}  // namespace
}  // namespace quorvant
