#include "model/exact_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "minimizer/newton.h"
#include "model/table_statistics.h"
#include "numerics/bivariate_normal.h"

namespace quorvant {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
/// Evaluations of one profile point's minimisation over the thresholds.
constexpr int kProfileEvaluations = 1000;

/// The thresholds below and above category k of a rater whose thresholds
/// are t: -infinity below the first, +infinity above the last.
double below(std::span<const double> t, int k) { return k == 0 ? -kInf : t[static_cast<std::size_t>(k - 1)]; }
double above(std::span<const double> t, int k) {
    return k == static_cast<int>(t.size()) ? kInf : t[static_cast<std::size_t>(k)];
}

/// The standard normal density; 0 at the infinities.
double density(double x) {
    if (!std::isfinite(x)) return 0.0;
    return std::exp(-0.5 * x * x) * (0.5 * std::numbers::sqrt2 * std::numbers::inv_sqrtpi);
}

/// The bivariate normal density at (h, k); 0 where either is infinite.
double density2(double h, double k, double rho, double s2) {
    if (!std::isfinite(h) || !std::isfinite(k)) return 0.0;
    const double q = (h * h - 2 * rho * h * k + k * k) / s2;
    return std::exp(-0.5 * q) / (2 * std::numbers::pi * std::sqrt(s2));
}

}  // namespace

double exact_cell_probability(double a1, double b1, double a2, double b2, double rho) {
    // Reflect each axis whose interval lies mostly above 0.
    if (a1 + b1 > 0) {
        const double t = a1;
        a1 = -b1;
        b1 = -t;
        rho = -rho;
    }
    if (a2 + b2 > 0) {
        const double t = a2;
        a2 = -b2;
        b2 = -t;
        rho = -rho;
    }
    const double p = bivariate_normal_cdf(b1, b2, rho) - bivariate_normal_cdf(a1, b2, rho) -
                     bivariate_normal_cdf(b1, a2, rho) + bivariate_normal_cdf(a1, a2, rho);
    return p > 0 ? p : 0.0;
}

void exact_cell_probabilities(std::span<const double> t1, std::span<const double> t2, double rho, std::span<double> p) {
    constexpr int kCorners = EXACT_MAXCAT + 1;
    const int rows = static_cast<int>(t1.size()) + 1;
    const int cols = static_cast<int>(t2.size()) + 1;
    // Corner i of rater 1 is the bound below its category i (-infinity for
    // i = 0, +infinity for i = rows); likewise j of rater 2.
    auto corner1 = [&](int i) { return i == 0 ? -kInf : i == rows ? kInf : t1[static_cast<std::size_t>(i - 1)]; };
    auto corner2 = [&](int j) { return j == 0 ? -kInf : j == cols ? kInf : t2[static_cast<std::size_t>(j - 1)]; };
    // The distribution function at each corner in each reflection (r1, r2:
    // the axis negated), computed when first needed.
    double value[kCorners][kCorners][2][2];
    bool known[kCorners][kCorners][2][2] = {};
    const BivariateNormal same(rho), opposite(-rho);
    // Phi of each corner in each reflection, shared by the corners of a row
    // or column of the table.
    double phi1[kCorners][2], phi2[kCorners][2];
    for (int i = 0; i <= rows; ++i)
        for (int r = 0; r < 2; ++r) phi1[i][r] = normal_cdf(r ? -corner1(i) : corner1(i));
    for (int j = 0; j <= cols; ++j)
        for (int r = 0; r < 2; ++r) phi2[j][r] = normal_cdf(r ? -corner2(j) : corner2(j));
    auto at = [&](int i, int j, int r1, int r2) {
        if (!known[i][j][r1][r2]) {
            const double h = r1 ? -corner1(i) : corner1(i);
            const double k = r2 ? -corner2(j) : corner2(j);
            value[i][j][r1][r2] = (r1 != r2 ? opposite : same).cdf(h, k, phi1[i][r1], phi2[j][r2]);
            known[i][j][r1][r2] = true;
        }
        return value[i][j][r1][r2];
    };
    for (int a = 0; a < rows; ++a) {
        // As exact_cell_probability reflects: the upper bound of the
        // reflected interval is minus the lower one, and so on.
        const int r1 = corner1(a) + corner1(a + 1) > 0 ? 1 : 0;
        const int lo1 = r1 ? a + 1 : a, hi1 = r1 ? a : a + 1;
        for (int b = 0; b < cols; ++b) {
            const int r2 = corner2(b) + corner2(b + 1) > 0 ? 1 : 0;
            const int lo2 = r2 ? b + 1 : b, hi2 = r2 ? b : b + 1;
            const double v = at(hi1, hi2, r1, r2) - at(lo1, hi2, r1, r2) - at(hi1, lo2, r1, r2) + at(lo1, lo2, r1, r2);
            p[static_cast<std::size_t>(a * cols + b)] = v > 0 ? v : 0.0;
        }
    }
}

namespace {

/// What a cell's derivatives in rho take from one corner (h, k) of the
/// table: the bivariate density there (0 at an infinite corner), the factor
/// of its derivative in rho, and the factors of its derivatives in h and k.
/// Cells share their corners, so each corner is computed once. (No
/// initialisers: a table of them is filled in every evaluation, and the
/// factors are read only where f is not 0.)
struct CornerDensity {
    double f;
    double rho_factor;  ///< (rho + h k) s2 - rho (h^2 - 2 rho h k + k^2)
    double h_factor;    ///< h - rho k
    double k_factor;    ///< k - rho h
};

constexpr int kCorners = EXACT_MAXCAT + 1;
using CornerTable = std::array<std::array<CornerDensity, kCorners>, kCorners>;

/// The corners of the table that t1 and t2 cut: corner i of rater 1 is the
/// bound below its category i (-infinity for i = 0, +infinity for i = rows).
void corner_densities(std::span<const double> t1, std::span<const double> t2, double rho, double s2,
                      CornerTable& corners) {
    const int rows = static_cast<int>(t1.size()) + 1;
    const int cols = static_cast<int>(t2.size()) + 1;
    for (int i = 0; i <= rows; ++i) {
        const double h = i == 0 ? -kInf : i == rows ? kInf : t1[static_cast<std::size_t>(i - 1)];
        for (int j = 0; j <= cols; ++j) {
            const double k = j == 0 ? -kInf : j == cols ? kInf : t2[static_cast<std::size_t>(j - 1)];
            CornerDensity& c = corners[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            c.f = density2(h, k, rho, s2);
            if (c.f == 0) continue;
            const double quad = h * h - 2 * rho * h * k + k * k;
            c.rho_factor = (rho + h * k) * s2 - rho * quad;
            c.h_factor = h - rho * k;
            c.k_factor = k - rho * h;
        }
    }
}

/// The four corners of cell (a, b) as (rater 1's corner, rater 2's corner),
/// with the signs they enter the rectangle with: (u1, u2), (l1, u2),
/// (u1, l2), (l1, l2).
constexpr int kCornerRow[4] = {1, 0, 1, 0};
constexpr int kCornerCol[4] = {1, 1, 0, 0};
constexpr double kCornerSign[4] = {1, -1, -1, 1};

/// One side of a bound's terms: the other rater's corner c seen from this
/// rater's corner b, z = (c - rho b) / s, with Phi(z), Phi(-z) and phi(z).
struct Conditional {
    double z;
    double below;  ///< Phi(z)
    double above;  ///< Phi(-z)
    double density;
};

/// The terms of every bound of a table, from each rater's corners against
/// the other's: a bound B of rater 1 between rater 2's corners lo and hi
/// has dp/dB = sign phi(B) [Phi((hi - rho B)/s) - Phi((lo - rho B)/s)]
/// (sign +1 for the upper bound of a cell, -1 for the lower) and its
/// derivative in B. Cells share bounds and corners, so each Phi is computed
/// once. (No initialisers: filled in every evaluation.)
struct ExactBoundTable {
    std::array<std::array<Conditional, kCorners>, kCorners> given1;  ///< [i][j]: rater 2's corner j from rater 1's i
    std::array<std::array<Conditional, kCorners>, kCorners> given2;  ///< [j][i]: rater 1's corner i from rater 2's j
    std::array<double, kCorners> phi1, phi2;                         ///< phi of each corner

    void fill(std::span<const double> t1, std::span<const double> t2, double rho, double s) {
        const int rows = static_cast<int>(t1.size()) + 1;
        const int cols = static_cast<int>(t2.size()) + 1;
        auto corner1 = [&](int i) { return i == 0 ? -kInf : i == rows ? kInf : t1[static_cast<std::size_t>(i - 1)]; };
        auto corner2 = [&](int j) { return j == 0 ? -kInf : j == cols ? kInf : t2[static_cast<std::size_t>(j - 1)]; };
        auto conditional = [&](double c, double b) {
            const double z = (c - rho * b) / s;
            return Conditional{z, normal_cdf(z), normal_cdf(-z), density(z)};
        };
        for (int i = 0; i <= rows; ++i) phi1[static_cast<std::size_t>(i)] = density(corner1(i));
        for (int j = 0; j <= cols; ++j) phi2[static_cast<std::size_t>(j)] = density(corner2(j));
        // Only a finite bound has terms (the outer corners are no parameters).
        for (int i = 1; i < rows; ++i)
            for (int j = 0; j <= cols; ++j)
                given1[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = conditional(corner2(j), corner1(i));
        for (int j = 1; j < cols; ++j)
            for (int i = 0; i <= rows; ++i)
                given2[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = conditional(corner1(i), corner2(j));
    }

    /// dp/dB and d2p/dB2 of rater `rater`'s corner b as a cell's bound
    /// (sign +1 upper, -1 lower) between the other rater's corners lo and
    /// lo + 1; 0 at the outer corners.
    void terms(int rater, int b, int lo, int sign, double bound, double rho, double s, double& p_b,
               double& p_bb) const {
        if (!std::isfinite(bound)) {
            p_b = p_bb = 0;
            return;
        }
        const auto& row = rater == 1 ? given1[static_cast<std::size_t>(b)] : given2[static_cast<std::size_t>(b)];
        const Conditional& alpha = row[static_cast<std::size_t>(lo)];
        const Conditional& beta = row[static_cast<std::size_t>(lo + 1)];
        const double phi = rater == 1 ? phi1[static_cast<std::size_t>(b)] : phi2[static_cast<std::size_t>(b)];
        // Phi(beta) - Phi(alpha), from the tail where both are smallest.
        const double interval = alpha.z >= 0 ? alpha.above - beta.above : beta.below - alpha.below;
        p_b = sign * phi * interval;
        p_bb = -bound * p_b - sign * (rho / s) * phi * (beta.density - alpha.density);
    }
};

/// p, p_rho and p_rho_rho of cell (a, b) from the corner table.
void rho_terms(const CornerTable& corners, int a, int b, double s2, CellTerms& c) {
    c.p_rho = c.p_rho_rho = 0;
    for (int q = 0; q < 4; ++q) {
        const CornerDensity& d =
            corners[static_cast<std::size_t>(a + kCornerRow[q])][static_cast<std::size_t>(b + kCornerCol[q])];
        if (d.f == 0) continue;
        c.p_rho = c.p_rho + kCornerSign[q] * d.f;
        c.p_rho_rho = c.p_rho_rho + kCornerSign[q] * d.f * d.rho_factor / (s2 * s2);
    }
}

}  // namespace

namespace {

/// exact_cell_terms, leaving the table of the bounds' terms in `bounds` for
/// the second derivatives in the thresholds.
void cell_terms_with_bounds(std::span<const double> t1, std::span<const double> t2, double rho,
                            std::span<CellTerms> out, ExactBoundTable& bounds) {
    const int rows = static_cast<int>(t1.size()) + 1;
    const int cols = static_cast<int>(t2.size()) + 1;
    const double s2 = 1 - rho * rho;
    const double s = std::sqrt(s2);
    std::array<double, EXACT_MAXPAT> p;
    exact_cell_probabilities(t1, t2, rho, std::span<double>(p.data(), static_cast<std::size_t>(rows * cols)));
    CornerTable corners;
    corner_densities(t1, t2, rho, s2, corners);
    bounds.fill(t1, t2, rho, s);
    for (int a = 0; a < rows; ++a) {
        const double l1 = below(t1, a);
        const double u1 = above(t1, a);
        for (int b = 0; b < cols; ++b) {
            const double l2 = below(t2, b);
            const double u2 = above(t2, b);
            CellTerms& c = out[static_cast<std::size_t>(a * cols + b)];
            c.p = p[static_cast<std::size_t>(a * cols + b)];
            rho_terms(corners, a, b, s2, c);
            for (double& v : c.p_rho_t) v = 0;
            for (int q = 0; q < 4; ++q) {
                const CornerDensity& d =
                    corners[static_cast<std::size_t>(a + kCornerRow[q])][static_cast<std::size_t>(b + kCornerCol[q])];
                if (d.f == 0) continue;
                // d/dh and d/dk of the density: -(h - rho k)/s2 and -(k - rho h)/s2 times it.
                const int bound1 = q == 0 || q == 2 ? kUpper1 : kLower1;
                const int bound2 = q < 2 ? kUpper2 : kLower2;
                c.p_rho_t[bound1] = c.p_rho_t[bound1] - kCornerSign[q] * d.f * d.h_factor / s2;
                c.p_rho_t[bound2] = c.p_rho_t[bound2] - kCornerSign[q] * d.f * d.k_factor / s2;
            }
            double unused = 0;
            bounds.terms(1, a + 1, b, 1, u1, rho, s, c.p_t[kUpper1], unused);
            bounds.terms(1, a, b, -1, l1, rho, s, c.p_t[kLower1], unused);
            bounds.terms(2, b + 1, a, 1, u2, rho, s, c.p_t[kUpper2], unused);
            bounds.terms(2, b, a, -1, l2, rho, s, c.p_t[kLower2], unused);
        }
    }
}

}  // namespace

void exact_cell_terms(std::span<const double> t1, std::span<const double> t2, double rho, std::span<CellTerms> out) {
    ExactBoundTable bounds;
    cell_terms_with_bounds(t1, t2, rho, out, bounds);
}

void exact_cell_rho_terms(std::span<const double> t1, std::span<const double> t2, double rho,
                          std::span<CellTerms> out) {
    const int rows = static_cast<int>(t1.size()) + 1;
    const int cols = static_cast<int>(t2.size()) + 1;
    const double s2 = 1 - rho * rho;
    std::array<double, EXACT_MAXPAT> p;
    exact_cell_probabilities(t1, t2, rho, std::span<double>(p.data(), static_cast<std::size_t>(rows * cols)));
    CornerTable corners;
    corner_densities(t1, t2, rho, s2, corners);
    for (int a = 0; a < rows; ++a) {
        for (int b = 0; b < cols; ++b) {
            CellTerms& c = out[static_cast<std::size_t>(a * cols + b)];
            c.p = p[static_cast<std::size_t>(a * cols + b)];
            rho_terms(corners, a, b, s2, c);
        }
    }
}

void ExactModel::set_table(int rows, int cols, std::span<const double> counts) {
    rows_ = rows;
    cols_ = cols;
    terms_.resize(static_cast<std::size_t>(rows * cols));
    total_ = 0;
    for (int j = 0; j < rows * cols; ++j) {
        n_[static_cast<std::size_t>(j)] = counts[static_cast<std::size_t>(j)];
        total_ = total_ + counts[static_cast<std::size_t>(j)];
    }
}

void ExactModel::set_free(bool rho_free, bool thresholds_free) {
    rho_free_ = rho_free;
    thresholds_free_ = thresholds_free;
}

void ExactModel::hold_thresholds(std::span<const double> t1, std::span<const double> t2) {
    for (std::size_t k = 0; k < t1.size(); ++k) t1_[k] = t1[k];
    for (std::size_t k = 0; k < t2.size(); ++k) t2_[k] = t2[k];
}

int ExactModel::parameters() const { return (rho_free_ ? 1 : 0) + (thresholds_free_ ? rows_ + cols_ - 2 : 0); }

bool ExactModel::feasible(std::span<const double> x, int i) const {
    const int first = rho_free_ ? 1 : 0;
    if (rho_free_ && (i == 0 || i == 1) && !(std::fabs(x[0]) < 1)) return false;
    if (!thresholds_free_) return true;
    const int n = static_cast<int>(x.size());
    for (int k = first; k < n; ++k) {
        if (i != 0 && k != i - 1) continue;
        if (!std::isfinite(x[static_cast<std::size_t>(k)])) return false;
        // Rater 1's thresholds are x[first .. first + rows - 2], rater 2's after.
        const bool rater1 = k < first + rows_ - 1;
        const int lo = rater1 ? first : first + rows_ - 1;
        const int hi = rater1 ? first + rows_ - 2 : n - 1;
        if (k > lo && !(x[static_cast<std::size_t>(k - 1)] < x[static_cast<std::size_t>(k)])) return false;
        if (k < hi && !(x[static_cast<std::size_t>(k)] < x[static_cast<std::size_t>(k + 1)])) return false;
    }
    return true;
}

void ExactModel::place(std::span<const double> x) {
    std::size_t next = 0;
    if (rho_free_) rho_ = x[next++];
    if (thresholds_free_) {
        for (int k = 0; k < rows_ - 1; ++k) t1_[static_cast<std::size_t>(k)] = x[next++];
        for (int k = 0; k < cols_ - 1; ++k) t2_[static_cast<std::size_t>(k)] = x[next++];
    }
}

double ExactModel::evaluate(std::span<const double> x, std::span<double> gradient, std::span<double> hessian) {
    place(x);
    const int cells = rows_ * cols_;
    const bool derivatives = !gradient.empty();
    const std::span<const double> t1 = thresholds1(), t2 = thresholds2();
    ExactBoundTable bounds;  // the bounds' terms, when the thresholds are estimated
    if (derivatives) {
        // With the thresholds held, only rho's derivatives are needed.
        const std::span<CellTerms> terms(terms_.data(), static_cast<std::size_t>(cells));
        if (thresholds_free_)
            cell_terms_with_bounds(t1, t2, rho_, terms, bounds);
        else
            exact_cell_rho_terms(t1, t2, rho_, terms);
        for (int j = 0; j < cells; ++j) p_[static_cast<std::size_t>(j)] = terms_[static_cast<std::size_t>(j)].p;
    } else {
        exact_cell_probabilities(t1, t2, rho_, std::span<double>(p_.data(), static_cast<std::size_t>(cells)));
    }
    // G2 in its deviance form, 2 sum (n log(n/e) - n + e): the cells'
    // expected counts total the observed ones, so it is G2 itself, but each
    // term is cancelled within its cell and none is negative. In the form
    // -2 sum n log(e/n) the terms grow with the counts and cancel only in the
    // sum: with a total of 1e17 their rounding alone exceeds the chi-squared
    // quantile of an interval, and G2 came out negative.
    double g2 = 0;
    bool impossible = false;
    for (int j = 0; j < cells; ++j) {
        const double n = n_[static_cast<std::size_t>(j)];
        const double e = p_[static_cast<std::size_t>(j)] * total_;
        expected_[static_cast<std::size_t>(j)] = e;
        if (n != 0 && !(e > 0)) {
            impossible = true;
            continue;
        }
        g2 = g2 + 2 * deviance_term(n, e);
    }
    if (impossible) g2 = kInf;
    if (!derivatives) return g2;

    const int np = parameters();
    for (int i = 0; i < np; ++i) gradient[static_cast<std::size_t>(i)] = 0;
    for (int i = 0; i < np * np; ++i) hessian[static_cast<std::size_t>(i)] = 0;
    if (impossible) return g2;
    const double s2 = 1 - rho_ * rho_;
    const double s = std::sqrt(s2);
    const int first = rho_free_ ? 1 : 0;
    for (int a = 0; a < rows_; ++a) {
        const double l1 = below(t1, a);
        const double u1 = above(t1, a);
        for (int b = 0; b < cols_; ++b) {
            const int j = a * cols_ + b;
            const double n = n_[static_cast<std::size_t>(j)];
            if (n == 0) continue;
            const double l2 = below(t2, b);
            const double u2 = above(t2, b);
            const CellTerms& c = terms_[static_cast<std::size_t>(j)];
            // The parameters this cell depends on: index into x (-1: none)
            // and the first and second derivatives of p in each.
            int index[5] = {-1, -1, -1, -1, -1};
            double d1[5] = {0, 0, 0, 0, 0};
            double d2[5][5] = {};
            if (rho_free_) {
                index[0] = 0;
                d1[0] = c.p_rho;
                d2[0][0] = c.p_rho_rho;
            }
            if (thresholds_free_) {
                const int off1 = first, off2 = first + rows_ - 1;
                const int slot[4] = {a > 0 ? off1 + a - 1 : -1, a < rows_ - 1 ? off1 + a : -1,
                                     b > 0 ? off2 + b - 1 : -1, b < cols_ - 1 ? off2 + b : -1};
                double p_bb[4] = {0, 0, 0, 0};
                double unused = 0;
                bounds.terms(1, a, b, -1, l1, rho_, s, unused, p_bb[kLower1]);
                bounds.terms(1, a + 1, b, 1, u1, rho_, s, unused, p_bb[kUpper1]);
                bounds.terms(2, b, a, -1, l2, rho_, s, unused, p_bb[kLower2]);
                bounds.terms(2, b + 1, a, 1, u2, rho_, s, unused, p_bb[kUpper2]);
                const double bnd[4] = {l1, u1, l2, u2};
                const double sg[4] = {-1, 1, -1, 1};
                for (int q = 0; q < 4; ++q) {
                    index[q + 1] = slot[q];
                    d1[q + 1] = c.p_t[q];
                    d2[q + 1][q + 1] = p_bb[q];
                    d2[0][q + 1] = d2[q + 1][0] = c.p_rho_t[q];
                }
                // Across the raters: d2 p / dB1 dB2 = sign1 sign2 phi2(B1, B2).
                for (int q1 = 0; q1 < 2; ++q1)
                    for (int q2 = 2; q2 < 4; ++q2) {
                        const double f = sg[q1] * sg[q2] * density2(bnd[q1], bnd[q2], rho_, s2);
                        d2[q1 + 1][q2 + 1] = d2[q2 + 1][q1 + 1] = f;
                    }
            }
            // G2 = -2 sum n log p + const: gradient -2 n p'/p, Hessian
            // -2 n (p''/p - p' p'^T / p^2).
            const double p = c.p;
            for (int u = 0; u < 5; ++u) {
                if (index[u] < 0) continue;
                gradient[static_cast<std::size_t>(index[u])] =
                    gradient[static_cast<std::size_t>(index[u])] - 2 * n * d1[u] / p;
                for (int v = 0; v < 5; ++v) {
                    if (index[v] < 0) continue;
                    double& h = hessian[static_cast<std::size_t>(index[u] * np + index[v])];
                    h = h - 2 * n * (d2[u][v] / p - d1[u] * d1[v] / (p * p));
                }
            }
        }
    }
    return g2;
}

}  // namespace quorvant

namespace quorvant {

struct ExactModel::Profile {
    explicit Profile(const ExactModel& fitted) : model(fitted) {}
    ExactModel model;
    Newton newton;
    std::array<double, EXACT_MAXCAT> t1{}, t2{};  ///< the estimate's thresholds
};

ExactModel::ExactModel() = default;
ExactModel::~ExactModel() = default;

// A copy is the model at the same point; its own profile is made afresh.
ExactModel::ExactModel(const ExactModel& o)
    : rows_(o.rows_), cols_(o.cols_), total_(o.total_), rho_free_(o.rho_free_),
      thresholds_free_(o.thresholds_free_), rho_(o.rho_), t1_(o.t1_), t2_(o.t2_), n_(o.n_), p_(o.p_),
      expected_(o.expected_), terms_(o.terms_), two_step_(o.two_step_), start_rho_(o.start_rho_),
      given_start_(o.given_start_), default_rho_(o.default_rho_), start1_(o.start1_), start2_(o.start2_),
      held1_(o.held1_), held2_(o.held2_), given_held_(o.given_held_) {}

void ExactModel::set_table(int rows, int cols, std::span<const double> counts, const ExactSetup& setup) {
    set_table(rows, cols, counts);
    two_step_ = setup.two_step;
    start_rho_ = setup.start_rho;
    given_start_ = !setup.two_step && !setup.start1.empty();
    if (given_start_) {
        for (std::size_t k = 0; k < setup.start1.size(); ++k) start1_[k] = setup.start1[k];
        for (std::size_t k = 0; k < setup.start2.size(); ++k) start2_[k] = setup.start2[k];
    }
    given_held_ = setup.two_step && !setup.held1.empty();
    if (given_held_) {
        for (std::size_t k = 0; k < setup.held1.size(); ++k) held1_[k] = setup.held1[k];
        for (std::size_t k = 0; k < setup.held2.size(); ++k) held2_[k] = setup.held2[k];
    }
    profile_.reset();
}

UnusedLevel ExactModel::prepare() {
    std::array<double, EXACT_MAXCAT> m1{}, m2{};
    const std::span<double> rows(m1.data(), static_cast<std::size_t>(rows_));
    const std::span<double> cols(m2.data(), static_cast<std::size_t>(cols_));
    table_margins(std::span<const double>(n_.data(), static_cast<std::size_t>(rows_ * cols_)), rows_, cols_, rows, cols);
    for (int k = 0; k < rows_; ++k)
        if (!(m1[static_cast<std::size_t>(k)] > 0)) return UnusedLevel{1, k + 1};
    for (int k = 0; k < cols_; ++k)
        if (!(m2[static_cast<std::size_t>(k)] > 0)) return UnusedLevel{2, k + 1};
    default_rho_ = category_correlation(std::span<const double>(n_.data(), static_cast<std::size_t>(rows_ * cols_)),
                                        rows, cols, total_);
    // The first stage's thresholds: the joint estimation's default start too.
    if (!given_held_) {
        margin_thresholds(rows, std::span<double>(held1_.data(), static_cast<std::size_t>(rows_ - 1)));
        margin_thresholds(cols, std::span<double>(held2_.data(), static_cast<std::size_t>(cols_ - 1)));
    }
    set_mask({.first_stage_held = two_step_});
    return {};
}

void ExactModel::set_mask(ParameterMask mask) {
    set_free(true, !mask.first_stage_held);
    if (mask.first_stage_held)
        hold_thresholds(std::span<const double>(held1_.data(), static_cast<std::size_t>(rows_ - 1)),
                        std::span<const double>(held2_.data(), static_cast<std::size_t>(cols_ - 1)));
}

bool ExactModel::start_point(std::span<double> x) const {
    std::size_t next = 0;
    if (rho_free_) x[next++] = start_rho_ ? *start_rho_ : default_rho_;
    if (thresholds_free_) {
        const auto& a = given_start_ ? start1_ : held1_;
        const auto& b = given_start_ ? start2_ : held2_;
        for (int k = 0; k < rows_ - 1; ++k) x[next++] = a[static_cast<std::size_t>(k)];
        for (int k = 0; k < cols_ - 1; ++k) x[next++] = b[static_cast<std::size_t>(k)];
        return given_start_;
    }
    return start_rho_.has_value();
}

void ExactModel::cell_terms(std::span<CellTerms> out) const { exact_cell_terms(thresholds1(), thresholds2(), rho_, out); }

double ExactModel::profile_g2(double rho) {
    if (!profile_) {
        profile_ = std::make_unique<Profile>(*this);
        profile_->t1 = t1_;
        profile_->t2 = t2_;
    }
    Profile& p = *profile_;
    ExactModel& m = p.model;
    m.hold_rho(rho);
    if (two_step_) {
        m.set_free(false, false);
        m.hold_thresholds(std::span<const double>(p.t1.data(), static_cast<std::size_t>(rows_ - 1)),
                          std::span<const double>(p.t2.data(), static_cast<std::size_t>(cols_ - 1)));
        return m.evaluate({}, {}, {});
    }
    m.set_free(false, true);
    Newton& w = p.newton;
    const int n = rows_ + cols_ - 2;
    w.n = n;
    for (int k = 0; k < rows_ - 1; ++k) w.x[static_cast<std::size_t>(k)] = p.t1[static_cast<std::size_t>(k)];
    for (int k = 0; k < cols_ - 1; ++k) w.x[static_cast<std::size_t>(rows_ - 1 + k)] = p.t2[static_cast<std::size_t>(k)];
    for (int i = 0; i < n; ++i) {
        w.lower[static_cast<std::size_t>(i)] = -INFINITY;
        w.upper[static_cast<std::size_t>(i)] = INFINITY;
    }
    w.max_evaluations = kProfileEvaluations;
    w.scale = std::min(total_, std::sqrt(total_));  // G2's rounding level, as in fit/estimate.cpp
    auto objective = [&m](std::span<const double> x, std::span<double> g, std::span<double> h) {
        return m.evaluate(x, g, h);
    };
    auto feasible = [&m](std::span<const double> x, int i) { return m.feasible(x, i); };
    struct Quiet final : NewtonObserver {} quiet;
    newton(w, objective, feasible, quiet);
    return w.value;
}

}  // namespace quorvant
