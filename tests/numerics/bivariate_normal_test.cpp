// The bivariate normal distribution against reference values computed
// independently (tools/bivariate-normal-reference.py: 40-digit adaptive
// quadrature), its identities where they hold exactly, and its limits.

#include "numerics/bivariate_normal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace quorvant {
namespace {

struct Row {
    double h, k, r, value;
};

constexpr Row kRows[] = {
#include "numerics/bivariate_normal_values.inc"
};

// Over every row the absolute error stays within 4e-16 (measured: 2.2e-16
// over 2,299 rows: limits from -8 to 8, rho from -0.999999 to 0.999999
// with +-0.9999 and 0). The error relative to the value is small where the
// value is not: within 1e-14 from 0.01 up (measured 6.9e-15) and 1e-12
// from 1e-5 up (2.8e-13). Far in the tails, where the probability is the
// small difference of larger terms, only the absolute bound holds. The worst
// row of each measure is named on failure.
TEST(BivariateNormal, AgreesWithTheReferenceTable) {
    struct Budget {
        const char* measure;
        double from;  ///< rows whose value is at least this (0: absolute error)
        double limit;
    };
    const Budget budgets[] = {{"absolute", 0, 4e-16}, {"relative from 0.01", 0.01, 1e-14},
                              {"relative from 1e-5", 1e-5, 1e-12}};
    for (const Budget& b : budgets) {
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < std::size(kRows); ++i) {
            const Row& row = kRows[i];
            if (b.from > 0 && row.value < b.from) continue;
            const double err = std::fabs(bivariate_normal_upper(row.h, row.k, row.r) - row.value);
            const double e = b.from > 0 ? err / row.value : err;
            if (e > worst) worst = e, at = i;
        }
        const Row& w = kRows[at];
        EXPECT_LE(worst, b.limit) << b.measure << ", row " << at << ": h " << w.h << " k " << w.k << " r " << w.r
                                  << " reference " << w.value << " computed "
                                  << bivariate_normal_upper(w.h, w.k, w.r);
    }
}

// Exact identities: symmetry in h and k, the CDF as the upper orthant of the
// negated limits, independence as a product, the singular cases, infinite
// limits as the margins.
TEST(BivariateNormal, IdentitiesAndLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double r : {-0.97, -0.4, 0.0, 0.55, 0.96}) {
        for (double h : {-1.7, 0.0, 0.8}) {
            for (double k : {-0.6, 0.3, 2.2}) {
                // (Near |r| = 1 the two orders round differently.)
                EXPECT_NEAR(bivariate_normal_upper(h, k, r), bivariate_normal_upper(k, h, r), 2e-16)
                    << h << " " << k << " " << r;
                EXPECT_EQ(bivariate_normal_cdf(h, k, r), bivariate_normal_upper(-h, -k, r));
            }
            EXPECT_EQ(bivariate_normal_upper(h, -inf, r), normal_cdf(-h));
            EXPECT_EQ(bivariate_normal_upper(h, inf, r), 0.0);
            EXPECT_EQ(bivariate_normal_rectangle(-inf, inf, -inf, inf, r), 1.0);
        }
    }
    EXPECT_EQ(bivariate_normal_upper(0.3, -0.2, 0.0), normal_cdf(-0.3) * normal_cdf(0.2));
    EXPECT_EQ(bivariate_normal_upper(0.3, -0.2, 1.0), normal_cdf(-0.3));
    EXPECT_EQ(bivariate_normal_upper(0.3, -0.5, -1.0), normal_cdf(0.5) - normal_cdf(0.3));
    EXPECT_EQ(bivariate_normal_upper(0.3, 0.2, -1.0), 0.0);
    EXPECT_TRUE(std::isnan(bivariate_normal_upper(0, 0, 1.5)));
    EXPECT_TRUE(std::isnan(bivariate_normal_upper(std::nan(""), 0, 0.5)));
}

// The cells of a table add up to 1 and none is negative, also for
// correlations near +-1 and thresholds far in the tails.
TEST(BivariateNormal, CellsOfATableAddUpToOne) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::array<double, 6> t1 = {-inf, -7.5, -0.4, 0.3, 8.5, inf};
    const std::array<double, 5> t2 = {-inf, -1.1, 0.0, 2.6, inf};
    for (double r : {-0.999999, -0.95, -0.2, 0.0, 0.5, 0.93, 0.999, 0.999999}) {
        double total = 0;
        for (std::size_t i = 0; i + 1 < t1.size(); ++i) {
            for (std::size_t j = 0; j + 1 < t2.size(); ++j) {
                const double p = bivariate_normal_rectangle(t1[i], t1[i + 1], t2[j], t2[j + 1], r);
                EXPECT_GE(p, 0.0);
                total += p;
            }
        }
        EXPECT_NEAR(total, 1.0, 1e-14) << "r " << r;
    }
}

TEST(BivariateNormal, OneCorrelationManyLimitsGivesTheSameBits) {
    // BivariateNormal keeps what depends on r alone; every branch (6, 12 and
    // 20 nodes, the near-singular integral for |r| >= 0.925 with both signs,
    // the singular and infinite cases) must give bivariate_normal_upper's
    // bits.
    std::mt19937_64 rng(20261215);
    std::normal_distribution<double> limit(0.0, 2.5);
    const double inf = std::numeric_limits<double>::infinity();
    const double rs[] = {-1, -0.999999, -0.95, -0.925, -0.8, -0.5, -0.3, -0.1, 0, 0.1,
                         0.29, 0.3, 0.6, 0.75, 0.9, 0.925, 0.93, 0.99, 0.999999, 1};
    for (double r : rs) {
        const BivariateNormal at(r);
        for (int trial = 0; trial < 500; ++trial) {
            double h = limit(rng), k = limit(rng);
            if (trial % 50 == 0) h = trial % 100 == 0 ? -inf : inf;
            if (trial % 70 == 0) k = -inf;
            if (trial % 9 == 0) k = h;
            ASSERT_EQ(at.upper(h, k), bivariate_normal_upper(h, k, r)) << h << ", " << k << ", " << r;
            ASSERT_EQ(at.cdf(h, k), bivariate_normal_cdf(h, k, r)) << h << ", " << k << ", " << r;
            ASSERT_EQ(at.cdf(h, k, normal_cdf(h), normal_cdf(k)), bivariate_normal_cdf(h, k, r))
                << h << ", " << k << ", " << r;
        }
    }
    EXPECT_TRUE(std::isnan(BivariateNormal(1.5).upper(0, 0)));
    EXPECT_TRUE(std::isnan(BivariateNormal(0.5).upper(std::nan(""), 0)));
}

}  // namespace
}  // namespace quorvant
