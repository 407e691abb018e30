// The robust standard error of a two-step rho against lavaan's figures
// (lavCor with se = "robust.sem"; tools/two-step-se-reference.R writes
// tests/model/data/two_step_se_reference.txt), and the relations it must
// keep with the conditional one and with thresholds given from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "model/two_step_errors.h"
#include "numerics/bivariate_normal.h"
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

// The exact model's cell terms written out from the bivariate normal, for
// the sandwich alone: p from the rectangle, p_rho from the density at the
// corners, p_t from the density of one margin times the conditional
// probability along the other.
constexpr double kInf = std::numeric_limits<double>::infinity();
double phi(double x) { return std::exp(-0.5 * x * x) / 2.50662827463100050242; }
double corner_density(double x, double y, double r) {
    if (std::fabs(x) >= kInf || std::fabs(y) >= kInf) return 0;
    const double q = 1 - r * r;
    return std::exp(-(x * x - 2 * r * x * y + y * y) / (2 * q)) / (2 * M_PI * std::sqrt(q));
}
// d F(x, y) / d x.
double edge(double x, double y, double r) {
    if (std::fabs(x) >= kInf) return 0;
    if (y >= kInf) return phi(x);
    if (y <= -kInf) return 0;
    return phi(x) * normal_cdf((y - r * x) / std::sqrt(1 - r * r));
}
std::vector<CellTerms> exact_terms(const std::vector<double>& t1, const std::vector<double>& t2, double r) {
    const int rows = static_cast<int>(t1.size()) + 1, cols = static_cast<int>(t2.size()) + 1;
    std::vector<CellTerms> out(static_cast<std::size_t>(rows * cols));
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            const double l1 = a > 0 ? t1[a - 1] : -kInf, u1 = a + 1 < rows ? t1[a] : kInf;
            const double l2 = b > 0 ? t2[b - 1] : -kInf, u2 = b + 1 < cols ? t2[b] : kInf;
            CellTerms& c = out[static_cast<std::size_t>(a * cols + b)];
            c.p = bivariate_normal_rectangle(l1, u1, l2, u2, r);
            c.p_rho = corner_density(u1, u2, r) - corner_density(l1, u2, r) - corner_density(u1, l2, r) +
                      corner_density(l1, l2, r);
            c.p_t[kUpper1] = edge(u1, u2, r) - edge(u1, l2, r);
            c.p_t[kLower1] = -(edge(l1, u2, r) - edge(l1, l2, r));
            c.p_t[kUpper2] = edge(u2, u1, r) - edge(u2, l1, r);
            c.p_t[kLower2] = -(edge(l2, u1, r) - edge(l2, l1, r));
        }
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
        EXPECT_NEAR(std::sqrt(*v) / ref.se, 1.0, 1e-3);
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

}  // namespace
}  // namespace quorvant
