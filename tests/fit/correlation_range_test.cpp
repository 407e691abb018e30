// The correlation over its whole range. The search crosses zero whatever the
// sign it starts from, and a fit at or near zero has a standard error; the
// likelihood-ratio test of rho = 0 is never negative; a fit whose likelihood
// rises toward |rho| = 1 says so and gives no standard error; and the profile
// of a rectangular table re-estimates every threshold.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "app/run.h"
#include "fit/fit_state.h"
#include "model/model_state.h"
#include "model/objfun.h"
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


using Rows = std::vector<std::vector<double>>;

FitOptions method(bool two_step) {
    FitOptions o = grid_options();
    o.method = two_step ? Method::two_step : Method::joint;
    return o;
}

/// The minimum of f over [a, b] by golden-section search, to 1e-10 in rho.
template <typename F>
double golden_minimum(F&& f, double a, double b) {
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = f(c), fd = f(d);
    while (b - a > 1e-10) {
        if (fc < fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = f(d);
        }
    }
    return (a + b) / 2;
}

// An exactly independent table: the estimate is 0 and its standard error
// that of a tetrachoric correlation of zero with both splits at the median,
// pi / (2 sqrt(n)).
TEST(CorrelationRange, IndependentTableHasZeroAndAStandardError) {
    const Table table(Rows{{25, 25}, {25, 25}});
    for (bool two_step : {false, true}) {
        const FitResult r = fit(table, method(two_step));
        ASSERT_EQ(r.status, FitStatus::converged);
        EXPECT_NEAR(r.rho, 0, 1e-5) << two_step;
        EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::complete) << two_step;
        ASSERT_TRUE(r.se.has_value()) << two_step;
        const double expected = std::numbers::pi / (2 * std::sqrt(100.0));
        EXPECT_NEAR(*r.se / expected, 1, 0.01) << two_step << ": " << *r.se;
        EXPECT_FALSE(r.at_boundary);
    }
}

// Tables whose correlation lies near zero, some on the side opposite to the
// Pearson correlation of the category numbers (the default start's sign).
const Rows kNearZero[] = {
    {{12, 10, 8}, {10, 10, 10}, {8, 10, 12}},
    {{8, 10, 12}, {10, 10, 10}, {12, 10, 8}},
    // Pearson r of the category numbers +0.0499, polychoric rho -0.0143.
    {{0, 13, 58, 79}, {91, 0, 0, 62}, {11, 0, 97, 21}, {2, 0, 44, 52}},
    // A 5 x 5 questionnaire pair with a correlation of about -0.03.
    {{60, 82, 95, 74, 55}, {85, 118, 142, 112, 80}, {98, 140, 168, 138, 92}, {82, 116, 142, 118, 84},
     {58, 84, 96, 80, 54}},
};

// Whatever the sign of the start, the search ends at the maximum of the
// likelihood over -1 < rho < 1: the minimum of the profile G2 (the profile
// with the thresholds re-estimated, or held at the two-step values).
TEST(CorrelationRange, SearchCrossesZeroFromEitherSign) {
    for (std::size_t t = 0; t < std::size(kNearZero); ++t) {
        const Table table(kNearZero[t]);
        for (bool two_step : {false, true}) {
            const FitOptions o = method(two_step);
            const FitResult r = fit(table, o);
            ASSERT_EQ(r.status, FitStatus::converged) << t;
            const double best = golden_minimum(
                [&](double rho) { return profile_curve(table, o, {rho}).at(0).g2; }, -0.5, 0.5);
            EXPECT_NEAR(r.rho, best, 2e-5) << "table " << t << (two_step ? " two-step" : " joint");
            EXPECT_TRUE(r.se.has_value()) << t;
            for (double start : {-0.4, 0.4, 1e-6, -1e-6}) {
                FitOptions from = o;
                from.start = StartValues{start, r.thresholds1, r.thresholds2};
                const FitResult s = fit(table, from);
                EXPECT_NEAR(s.rho, best, 2e-5) << "table " << t << " from " << start;
                ASSERT_TRUE(s.se.has_value()) << "table " << t << " from " << start;
                EXPECT_NEAR(*s.se, *r.se, 0.01 * *r.se) << "table " << t << " from " << start;
            }
        }
    }
}

// G2 at rho = 0 is that of independence, which the search can reach: the
// model's G2 never exceeds it, and the test of rho = 0 is never negative.
TEST(CorrelationRange, TestOfZeroCorrelationIsNeverNegative) {
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int t = 0; t < 60; ++t) {
        const int rows = 2 + t % 4, cols = 2 + (t / 4) % 4;
        std::vector<double> counts;
        for (int k = 0; k < rows * cols; ++k) counts.push_back(std::floor(20 + 20 * next()));
        const FitResult r = fit(Table(rows, cols, counts), method(t % 3 == 0));
        ASSERT_EQ(r.status, FitStatus::converged) << t;
        ASSERT_TRUE(r.rho_zero_test.has_value()) << t;
        EXPECT_GE(r.rho_zero_test->statistic, 0) << t << ": rho " << r.rho;
        EXPECT_TRUE(r.se.has_value()) << t << ": rho " << r.rho;
    }
}

struct BoundaryCase {
    const char* name;
    Rows rows;
    bool at_boundary;
};

const BoundaryCase kBoundary[] = {
    {"zero cell, negative", {{0, 30}, {20, 50}}, true},
    {"zero cell, positive", {{40, 10}, {0, 50}}, true},
    {"staircase", {{20, 10, 0}, {0, 20, 10}, {0, 0, 20}}, true},
    {"perfect agreement", {{40, 0, 0}, {0, 38, 0}, {0, 0, 41}}, true},
    // Three cases off the diagonal in 190: high, but a maximum inside.
    {"near perfect", {{40, 0, 0, 0, 0}, {1, 38, 1, 0, 0}, {0, 0, 41, 0, 0}, {0, 0, 1, 39, 0}, {0, 0, 0, 0, 29}},
     false},
    {"three-point example", {{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}, false},
};

// A fit whose likelihood does not exclude |rho| = 1 is flagged, ends its
// error analysis as rho_at_bound and gives no standard error; its 95%
// interval reaches the bound on the same side. A high correlation whose
// interval stays inside is not flagged.
TEST(CorrelationRange, BoundaryFitsAreFlagged) {
    for (const BoundaryCase& c : kBoundary) {
        for (bool two_step : {false, true}) {
            const FitResult r = fit(Table(c.rows), method(two_step));
            ASSERT_EQ(r.status, FitStatus::converged) << c.name;
            EXPECT_EQ(r.at_boundary, c.at_boundary) << c.name << (two_step ? " two-step" : " joint") << ": rho "
                                                    << r.rho;
            if (c.at_boundary) {
                EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::rho_at_bound) << c.name;
                EXPECT_FALSE(r.se.has_value()) << c.name;
                EXPECT_FALSE(r.covariance.has_value()) << c.name;
                ASSERT_TRUE(r.rho_interval.has_value()) << c.name;
                EXPECT_TRUE(r.rho > 0 ? r.rho_interval->upper_at_bound : r.rho_interval->lower_at_bound) << c.name;
            } else {
                // (The error analysis of the near-perfect table may still have
                // had to move the correlation back inside its bound.)
                EXPECT_NE(r.error_analysis == ErrorAnalysisStatus::complete, !r.se.has_value()) << c.name;
                ASSERT_TRUE(r.rho_interval.has_value()) << c.name;
                EXPECT_FALSE(r.rho_interval->upper_at_bound) << c.name;
            }
        }
    }
}

// The file program says so too: a warning on stderr and "rho_at_bound" with
// no standard error of rho in OUTPUT.json; OUTPUT.qv keeps its layout.
TEST(CorrelationRange, FileProgramWarnsOfABoundaryFit) {
    testing::TempDir dir;
    testing::write_file(dir / "INPUT.qv", "Zero cell\r\n2000\r\n   0\r\n   2\r\n   0\r\n0 30\r\n20 50\r\n");
    RunOptions options;
    options.console = nullptr;
    options.json = true;
    std::FILE* errors = std::tmpfile();
    options.errors = errors;
    ASSERT_EQ(run(dir.path(), options), 0);
    EXPECT_EQ(testing::drain(errors),
              "quorvant: warning: the likelihood rises toward rho = -1: the estimate lies at the boundary and its "
              "standard error is not reliable\n");
    const nlohmann::json doc = nlohmann::json::parse(testing::read_file(dir / "OUTPUT.json"));
    EXPECT_EQ(doc["error_analysis"], "rho_at_bound");
    EXPECT_TRUE(doc["estimates"]["rho"]["se"].is_null());
}

// The profile G2 of a rectangular table by a search of its own: the thresholds
// minimised by Nelder and Mead's simplex at each rho, through the model
// evaluation alone.
class IndependentProfile {
public:
    explicit IndependentProfile(const ModelState& fitted) : s_(std::make_unique<ModelState>(fitted)) {
        s_->grid.objective_cache.straightforward = true;
        n_ = (s_->NCATR(1) - 1) + (s_->NCATR(2) - 1);
        start_.assign(s_->X.data() + 1, s_->X.data() + 1 + n_);
    }

    double g2(double rho) {
        s_->NEGCOR = rho < 0 ? 1 : 0;
        s_->X(1) = std::fabs(rho);
        // Simplex from the fitted thresholds, restarted until it stays put.
        std::vector<double> best = start_;
        double fbest = value(best);
        for (int restart = 0; restart < 6; ++restart) {
            const double f = nelder_mead(best);
            if (fbest - f < 1e-10) break;
            fbest = f;
        }
        return value(best);
    }

private:
    double value(const std::vector<double>& t) {
        const int n1 = s_->NCATR(1) - 1;
        for (int rater = 0; rater < 2; ++rater) {
            const int first = rater == 0 ? 0 : n1, count = rater == 0 ? n1 : n_ - n1;
            for (int k = 1; k < count; ++k)
                if (!(t[first + k] > t[first + k - 1])) return 1e300;
        }
        for (int m = 0; m < n_; ++m) s_->X(m + 2) = t[m];
        evaluate_model(*s_);
        return s_->G2;
    }

    double nelder_mead(std::vector<double>& x0) {
        const int n = n_;
        std::vector<std::vector<double>> p(n + 1, x0);
        std::vector<double> f(n + 1);
        for (int k = 0; k < n; ++k) p[k + 1][k] += 0.05;
        for (int k = 0; k <= n; ++k) f[k] = value(p[k]);
        for (int iter = 0; iter < 20000; ++iter) {
            int lo = 0, hi = 0, nh = 0;
            for (int k = 0; k <= n; ++k) {
                if (f[k] < f[lo]) lo = k;
                if (f[k] > f[hi]) hi = k;
            }
            nh = lo;
            for (int k = 0; k <= n; ++k)
                if (k != hi && f[k] > f[nh]) nh = k;
            if (f[hi] - f[lo] < 1e-12) break;
            std::vector<double> c(n, 0.0);
            for (int k = 0; k <= n; ++k)
                if (k != hi)
                    for (int m = 0; m < n; ++m) c[m] += p[k][m] / n;
            auto along = [&](double a) {
                std::vector<double> x(n);
                for (int m = 0; m < n; ++m) x[m] = c[m] + a * (p[hi][m] - c[m]);
                return x;
            };
            std::vector<double> xr = along(-1);
            const double fr = value(xr);
            if (fr < f[lo]) {
                std::vector<double> xe = along(-2);
                const double fe = value(xe);
                if (fe < fr) p[hi] = xe, f[hi] = fe;
                else p[hi] = xr, f[hi] = fr;
            } else if (fr < f[nh]) {
                p[hi] = xr, f[hi] = fr;
            } else {
                std::vector<double> xc = along(0.5);
                const double fc = value(xc);
                if (fc < f[hi]) {
                    p[hi] = xc, f[hi] = fc;
                } else {
                    for (int k = 0; k <= n; ++k) {
                        if (k == lo) continue;
                        for (int m = 0; m < n; ++m) p[k][m] = p[lo][m] + 0.5 * (p[k][m] - p[lo][m]);
                        f[k] = value(p[k]);
                    }
                }
            }
        }
        int lo = 0;
        for (int k = 0; k <= n; ++k)
            if (f[k] < f[lo]) lo = k;
        x0 = p[lo];
        return f[lo];
    }

    std::unique_ptr<ModelState> s_;
    int n_ = 0;
    std::vector<double> start_;
};

/// The root of f(rho) = 0 between a and b (f changes sign), by bisection.
template <typename F>
double bisect(F&& f, double a, double b) {
    double fa = f(a);
    for (int k = 0; k < 40; ++k) {
        const double m = (a + b) / 2;
        const double fm = f(m);
        if ((fm < 0) == (fa < 0)) a = m, fa = fm;
        else b = m;
    }
    return (a + b) / 2;
}

// The interval of a rectangular joint fit re-estimates both raters'
// thresholds at every rho: its ends are those of an independent profile.
TEST(CorrelationRange, RectangularIntervalReestimatesTheThresholds) {
    const Rows tables[] = {
        {{14, 6, 3, 1}, {5, 12, 8, 4}, {1, 4, 9, 13}},
        {{9, 3}, {7, 6}, {4, 8}, {2, 11}, {1, 7}},
    };
    for (const Rows& rows : tables) {
        const Table table(rows);
        std::unique_ptr<FittedTable> fitted;
        const FitResult r = fit_checked(table, grid_options(), &fitted);
        ASSERT_EQ(r.status, FitStatus::converged);
        ASSERT_TRUE(r.rho_interval.has_value());
        IndependentProfile check(*fitted->state);
        const double cutoff = r.g2.statistic + 3.841458820694124;
        auto excess = [&](double rho) { return check.g2(rho) - cutoff; };
        const double lower = bisect(excess, std::max(-0.99, r.rho - 0.9), r.rho);
        const double upper = bisect(excess, r.rho, std::min(0.99, r.rho + 0.9));
        EXPECT_NEAR(r.rho_interval->lower, lower, 1e-3) << rows.size() << " x " << rows[0].size();
        EXPECT_NEAR(r.rho_interval->upper, upper, 1e-3) << rows.size() << " x " << rows[0].size();
    }
}

}  // namespace
}  // namespace quorvant
