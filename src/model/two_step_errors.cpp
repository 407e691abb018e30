/*
 * Computes the robust sandwich variance of a two-step rho and the terms it needs. margin_scores
 * gives each category's score with respect to its two bounding thresholds, margin_solve builds one
 * rater's A11 from them and solve applies its inverse, and two_step_robust_variance combines these
 * with the model's cell terms into case influences and their weighted sum of squares.
 * threshold_influence reuses the same per-rater solve for one category at a time. grid_cell_terms
 * supplies the cell terms for the grid model by central differences, working on a copy of the
 * state through grid_probabilities.
 */
#include "model/two_step_errors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "model/objfun.h"
#include "numerics/normal.h"

namespace quorvant {
namespace {

// Sizes every fixed array here: at most 20 categories and 19 thresholds per rater, and the public
// functions refuse anything larger.
constexpr int kMaxThresholds = 19;  // categories of a rater, less one (the exact model's limit)

// The standard normal density, which is the derivative of a category's probability with respect to
// either of its bounding thresholds.
double density(double x) {
    constexpr double kRootTwoPi = 2.50662827463100050242;
    return std::exp(-0.5 * x * x) / kRootTwoPi;
}

/// The scores of one rater's categories: d log P(k) / d t[k-1] (lower) and
/// d log P(k) / d t[k] (upper) under the normal-threshold model of its margin.
struct MarginScores {
    std::array<double, kMaxThresholds + 1> lower{};
    std::array<double, kMaxThresholds + 1> upper{};
};

// P(k) is PHI(t[k]) - PHI(t[k-1]), with 0 and 1 standing in for the missing outer bounds, so the
// scores are -phi(t[k-1])/P and phi(t[k])/P; a missing bound scores 0. Fails when a P is not
// positive (or is NaN), since the scores would divide by it.
bool margin_scores(std::span<const double> t, int categories, MarginScores& out) {
    for (int k = 0; k < categories; ++k) {
        const double lo = k > 0 ? PHI(t[static_cast<std::size_t>(k - 1)]) : 0.0;
        const double hi = k + 1 < categories ? PHI(t[static_cast<std::size_t>(k)]) : 1.0;
        const double p = hi - lo;
        if (!(p > 0)) return false;
        out.lower[static_cast<std::size_t>(k)] = k > 0 ? -density(t[static_cast<std::size_t>(k - 1)]) / p : 0.0;
        out.upper[static_cast<std::size_t>(k)] = k + 1 < categories ? density(t[static_cast<std::size_t>(k)]) / p : 0.0;
    }
    return true;
}

/// Solves the symmetric positive-definite n x n system a x = b in place
/// (Gaussian elimination without pivoting; n is at most kMaxThresholds).
bool solve(std::array<double, kMaxThresholds * kMaxThresholds>& a, std::array<double, kMaxThresholds>& b, int n) {
    // Indexes `a` as an n x n row-major matrix with stride n rather than kMaxThresholds, so
    // callers must fill it with that stride, as margin_solve does.
    auto at = [&a, n](int i, int j) -> double& { return a[static_cast<std::size_t>(i * n + j)]; };
    for (int k = 0; k < n; ++k) {
        const double pivot = at(k, k);
        // With no pivoting, a pivot that is not positive means the matrix is not positive definite
        // (or holds a NaN); returning false avoids dividing by it.
        if (!(pivot > 0)) return false;
        for (int i = k + 1; i < n; ++i) {
            const double f = at(i, k) / pivot;
            // A11 is tridiagonal, so most multipliers are 0 and those rows need no update.
            if (f == 0) continue;
            for (int j = k; j < n; ++j) at(i, j) = at(i, j) - f * at(k, j);
            b[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] - f * b[static_cast<std::size_t>(k)];
        }
    }
    // Back substitution overwrites b with the solution x.
    for (int k = n - 1; k >= 0; --k) {
        double v = b[static_cast<std::size_t>(k)];
        for (int j = k + 1; j < n; ++j) v = v - at(k, j) * b[static_cast<std::size_t>(j)];
        b[static_cast<std::size_t>(k)] = v / at(k, k);
    }
    return true;
}

/// A11^-1 A21 for one rater: A11 the cross products of its margin's scores
/// over `weights` (per category), A21 the given vector; the result replaces a21.
bool margin_solve(const MarginScores& sc, std::span<const double> weights, int categories,
                  std::array<double, kMaxThresholds>& a21) {
    // One unknown per threshold; for example, 3 categories give a 2 x 2 system.
    const int n = categories - 1;
    std::array<double, kMaxThresholds * kMaxThresholds> a{};
    // Category k adds w s s', where s is nonzero only at k-1 (lower) and k (upper). For categories
    // 0..2, category 1 adds w lo^2 at (0,0), w hi^2 at (1,1) and w lo hi at (0,1) and (1,0), so
    // A11 is symmetric and tridiagonal.
    for (int k = 0; k < categories; ++k) {
        const double w = weights[static_cast<std::size_t>(k)];
        if (w == 0) continue;
        const double lo = sc.lower[static_cast<std::size_t>(k)], hi = sc.upper[static_cast<std::size_t>(k)];
        if (k > 0) a[static_cast<std::size_t>((k - 1) * n + (k - 1))] += w * lo * lo;
        if (k + 1 < categories) a[static_cast<std::size_t>(k * n + k)] += w * hi * hi;
        if (k > 0 && k + 1 < categories) {
            a[static_cast<std::size_t>((k - 1) * n + k)] += w * lo * hi;
            a[static_cast<std::size_t>(k * n + (k - 1))] += w * lo * hi;
        }
    }
    // If a threshold has no weight in either neighbouring category, its diagonal is 0 and solve
    // returns false.
    return solve(a, a21, n);
}

}  // namespace

std::optional<double> two_step_robust_variance(const TwoStepSample& sample, std::span<const CellTerms> terms,
                                               std::span<double> influence) {
    const int rows = sample.rows, cols = sample.cols;
    // Fewer than two categories leave no threshold, and more than 20 would overrun the fixed
    // arrays.
    if (rows < 2 || cols < 2 || rows > kMaxThresholds + 1 || cols > kMaxThresholds + 1) return std::nullopt;
    const auto cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    if (sample.counts.size() != cells || terms.size() != cells) return std::nullopt;
    if (sample.thresholds1.size() != static_cast<std::size_t>(rows - 1) ||
        sample.thresholds2.size() != static_cast<std::size_t>(cols - 1))
        return std::nullopt;
    // The outside counts are optional; when empty, the thresholds came from the table alone.
    if (!sample.outside1.empty() && sample.outside1.size() != static_cast<std::size_t>(rows)) return std::nullopt;
    if (!sample.outside2.empty() && sample.outside2.size() != static_cast<std::size_t>(cols)) return std::nullopt;
    if (!influence.empty() && influence.size() != cells) return std::nullopt;

    MarginScores m1, m2;
    // Scores are taken at the step-one thresholds; a category with no probability makes the
    // influence undefined.
    if (!margin_scores(sample.thresholds1, rows, m1) || !margin_scores(sample.thresholds2, cols, m2))
        return std::nullopt;

    // Weights of each category in its rater's threshold equations, and the
    // sums over the cases of the table: A22 and A21.
    std::array<double, kMaxThresholds + 1> w1{}, w2{};
    std::array<double, kMaxThresholds> a21_1{}, a21_2{};
    double a22 = 0;
    double total = 0;
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            const std::size_t c = static_cast<std::size_t>(a * cols + b);
            const double n = sample.counts[c];
            // An empty cell adds nothing to A22, A21 or the weights, but a cell with cases and no
            // probability cannot be scored.
            if (n == 0) continue;
            const CellTerms& t = terms[c];
            if (!(t.p > 0)) return std::nullopt;
            w1[static_cast<std::size_t>(a)] += n;
            w2[static_cast<std::size_t>(b)] += n;
            total += n;
            // s is d log p / d rho for one case in the cell. A21 pairs it with d log p / d
            // threshold: rater 1's category a is bounded by thresholds a-1 (lower) and a (upper),
            // and p_t is indexed by which bound.
            const double s = t.p_rho / t.p;
            a22 += n * s * s;
            if (a > 0) a21_1[static_cast<std::size_t>(a - 1)] += n * s * (t.p_t[kLower1] / t.p);
            if (a + 1 < rows) a21_1[static_cast<std::size_t>(a)] += n * s * (t.p_t[kUpper1] / t.p);
            if (b > 0) a21_2[static_cast<std::size_t>(b - 1)] += n * s * (t.p_t[kLower2] / t.p);
            if (b + 1 < cols) a21_2[static_cast<std::size_t>(b)] += n * s * (t.p_t[kUpper2] / t.p);
        }
    // Cases outside the table enter the threshold equations and N, but they have no rho score, so
    // they add nothing to A22 or A21.
    for (int a = 0; a < static_cast<int>(sample.outside1.size()); ++a) {
        w1[static_cast<std::size_t>(a)] += sample.outside1[static_cast<std::size_t>(a)];
        total += sample.outside1[static_cast<std::size_t>(a)];
    }
    for (int b = 0; b < static_cast<int>(sample.outside2.size()); ++b) {
        w2[static_cast<std::size_t>(b)] += sample.outside2[static_cast<std::size_t>(b)];
        total += sample.outside2[static_cast<std::size_t>(b)];
    }
    // A22 of 0 carries no information on rho, and N <= 1 would make N / (N - 1) infinite or
    // negative.
    if (!(a22 > 0) || !(total > 1)) return std::nullopt;

    // k = A11^-1 A21, rater by rater (A11 is block-diagonal).
    if (!margin_solve(m1, w1, rows, a21_1) || !margin_solve(m2, w2, cols, a21_2)) return std::nullopt;
    // The part of a case's influence that its thresholds' scores carry.
    auto threshold_part1 = [&](int a) {
        // The dot product of the solved k with category a's scores, which are nonzero only at the
        // category's two bounding thresholds.
        double v = 0;
        if (a > 0) v = v + a21_1[static_cast<std::size_t>(a - 1)] * m1.lower[static_cast<std::size_t>(a)];
        if (a + 1 < rows) v = v + a21_1[static_cast<std::size_t>(a)] * m1.upper[static_cast<std::size_t>(a)];
        return v;
    };
    auto threshold_part2 = [&](int b) {
        double v = 0;
        if (b > 0) v = v + a21_2[static_cast<std::size_t>(b - 1)] * m2.lower[static_cast<std::size_t>(b)];
        if (b + 1 < cols) v = v + a21_2[static_cast<std::size_t>(b)] * m2.upper[static_cast<std::size_t>(b)];
        return v;
    };

    double sum = 0;
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            const std::size_t c = static_cast<std::size_t>(a * cols + b);
            const double n = sample.counts[c];
            // An empty cell that has probability still gets an influence when one is asked for, as
            // if it held one case, but with n = 0 it adds nothing to the sum. An empty cell with
            // no probability gets 0, which avoids dividing by p.
            if (n == 0 && (influence.empty() || !(terms[c].p > 0))) {
                if (!influence.empty()) influence[c] = 0;
                continue;
            }
            // IF = (s_rho - k1' s1 - k2' s2) / A22.
            const double v = (terms[c].p_rho / terms[c].p - threshold_part1(a) - threshold_part2(b)) / a22;
            if (!influence.empty()) influence[c] = v;
            sum += n * v * v;
        }
    // A case outside the table has no s_rho, so its influence is minus the threshold part over
    // A22; the sign drops out when it is squared.
    for (int a = 0; a < static_cast<int>(sample.outside1.size()); ++a) {
        const double influence = threshold_part1(a) / a22;
        sum += sample.outside1[static_cast<std::size_t>(a)] * influence * influence;
    }
    for (int b = 0; b < static_cast<int>(sample.outside2.size()); ++b) {
        const double influence = threshold_part2(b) / a22;
        sum += sample.outside2[static_cast<std::size_t>(b)] * influence * influence;
    }
    // For example, N = 100 scales the sum by 100/99, about 1.0101.
    const double variance = sum * (total / (total - 1));
    if (!(variance > 0) || !std::isfinite(variance)) return std::nullopt;
    return variance;
}

bool threshold_influence(std::span<const double> weights, std::span<const double> thresholds, std::span<double> out) {
    const int categories = static_cast<int>(weights.size());
    const int n = categories - 1;
    if (categories < 2 || categories > kMaxThresholds + 1 || thresholds.size() != static_cast<std::size_t>(n) ||
        out.size() != static_cast<std::size_t>(categories * n))
        return false;
    // Every category must carry weight, otherwise A11 can be singular.
    for (double w : weights)
        if (!(w > 0)) return false;
    MarginScores sc;
    if (!margin_scores(thresholds, categories, sc)) return false;
    // Row k: A11^-1 s(k), s(k) nonzero at most at k - 1 (lower) and k (upper).
    for (int k = 0; k < categories; ++k) {
        // Row k starts as s(k) and is solved in place to A11^-1 s(k); A11 is rebuilt for each
        // category.
        std::array<double, kMaxThresholds> row{};
        if (k > 0) row[static_cast<std::size_t>(k - 1)] = sc.lower[static_cast<std::size_t>(k)];
        if (k + 1 < categories) row[static_cast<std::size_t>(k)] = sc.upper[static_cast<std::size_t>(k)];
        if (!margin_solve(sc, weights, categories, row)) return false;
        for (int j = 0; j < n; ++j) {
            const double v = row[static_cast<std::size_t>(j)];
            // A result that is not finite fails the whole call, and later rows are not written.
            if (!std::isfinite(v)) return false;
            out[static_cast<std::size_t>(k * n + j)] = v;
        }
    }
    return true;
}

namespace {

/// The grid's cell probabilities, row-major, at the signed correlation rho
/// and the thresholds `g` holds.
void grid_probabilities(ModelState& g, double rho, std::span<double> p) {
    // X(1) holds the correlation in NEGCOR's orientation, so the sign is flipped back before
    // evaluate_model recomputes the grid quantities.
    g.X(1) = g.NEGCOR == 1 ? -rho : rho;
    evaluate_model(g);
    const int cols = g.NCATR(2);
    // Each pattern j names a 1-based cell (k1, k2), whose probability is the sum over classes of
    // PCLASS(c) PCOND(1,c,k1) PCOND(2,c,k2). Cells that no pattern names keep whatever p held.
    for (int j = 1; j <= g.NPAT; ++j) {
        const int k1 = g.PAT(j, 1), k2 = g.PAT(j, 2);
        double v = 0;
        for (int c = 1; c <= NCLASS; ++c) v = v + g.grid.PCLASS(c) * g.grid.PCOND(1, c, k1) * g.grid.PCOND(2, c, k2);
        p[static_cast<std::size_t>((k1 - 1) * cols + (k2 - 1))] = v;
    }
}

}  // namespace

void grid_cell_terms(const ModelState& s, std::span<CellTerms> out, bool second_derivatives) {
    // The differences change X(1) and THR, so they are made on this copy and `s` is never touched.
    auto copy = std::make_unique<ModelState>(s);
    ModelState& g = *copy;
    g.TWOSTEP = 1;  // the thresholds stay where THR holds them
    g.grid.objective_cache.straightforward = true;
    const int rows = g.NCATR(1), cols = g.NCATR(2);
    const std::size_t cells = static_cast<std::size_t>(rows * cols);
    // rho is signed; grid_probabilities flips it back into NEGCOR's orientation.
    const double rho = signed_correlation(s, s.X(1));
    // Steps that keep rho inside (-1, 1).
    const double room = (1 - std::fabs(rho)) / 4;
    // Example: rho = 0.99999 gives room = 2.5e-6, so h1 = h2 = 2.5e-6 and rho + h2 stays below 1.
    const double h1 = std::min(1e-5, room);
    const double h2 = std::min(1e-4, room);

    // The table's cells must fit in MAXPAT entries.
    std::array<double, MAXPAT> p0{}, pp{}, pm{}, q[4]{};
    auto probs = [&](double r, std::array<double, MAXPAT>& dst) { grid_probabilities(g, r, std::span<double>(dst.data(), cells)); };
    probs(rho, p0);
    // The reset leaves p_rho_rho and p_rho_t at 0 when second derivatives are not requested.
    for (std::size_t c = 0; c < cells; ++c) out[c] = CellTerms{};
    for (std::size_t c = 0; c < cells; ++c) out[c].p = p0[c];
    probs(rho + h1, pp);
    probs(rho - h1, pm);
    for (std::size_t c = 0; c < cells; ++c) out[c].p_rho = (pp[c] - pm[c]) / (2 * h1);
    if (second_derivatives) {
        probs(rho + h2, pp);
        probs(rho - h2, pm);
        // The second difference divides by h2^2, which magnifies rounding, so it uses the larger
        // step.
        for (std::size_t c = 0; c < cells; ++c) out[c].p_rho_rho = (pp[c] - 2 * p0[c] + pm[c]) / (h2 * h2);
    }

    for (int rater = 1; rater <= 2; ++rater) {
        const int ncat = g.NCATR(rater);
        for (int k = 2; k <= ncat; ++k) {  // THR(rater, k): the threshold below category k
            const double t = s.THR(rater, k);
            // The step is at most a quarter of the distance to either neighbouring threshold, so
            // the perturbed thresholds keep their order. With neighbours 2e-5 away, gap = 2e-5 and
            // ht = hm = 5e-6.
            double gap = 1e-2;
            if (k > 2) gap = std::min(gap, t - s.THR(rater, k - 1));
            if (k < ncat) gap = std::min(gap, s.THR(rater, k + 1) - t);
            const double ht = std::min(1e-5, gap / 4);
            const double hm = std::min(1e-4, gap / 4);
            g.THR(rater, k) = t + ht;
            probs(rho, pp);
            g.THR(rater, k) = t - ht;
            probs(rho, pm);
            // The four corner evaluations give the mixed derivative (q0 - q1 - q2 + q3) / (4 hm
            // h2).
            if (second_derivatives) {
                g.THR(rater, k) = t + hm;
                probs(rho + h2, q[0]);
                probs(rho - h2, q[1]);
                g.THR(rater, k) = t - hm;
                probs(rho + h2, q[2]);
                probs(rho - h2, q[3]);
            }
            // Restoring the threshold before the next one is perturbed keeps every difference
            // centred on the estimate.
            g.THR(rater, k) = t;
            // The cells this threshold bounds: category k - 1 (1-based) below
            // it is its upper bound, category k above it its lower bound.
            for (int a = 1; a <= rows; ++a)
                for (int b = 1; b <= cols; ++b) {
                    // THR(rater, k) is the upper bound of category k-1 and the lower bound of
                    // category k; other cells do not depend on it, and their p_t entry stays 0.
                    const int mine = rater == 1 ? a : b;
                    int bound;
                    if (mine == k - 1) bound = rater == 1 ? kUpper1 : kUpper2;
                    else if (mine == k) bound = rater == 1 ? kLower1 : kLower2;
                    else continue;
                    const std::size_t c = static_cast<std::size_t>((a - 1) * cols + (b - 1));
                    out[c].p_t[bound] = (pp[c] - pm[c]) / (2 * ht);
                    if (second_derivatives)
                        out[c].p_rho_t[bound] = (q[0][c] - q[1][c] - q[2][c] + q[3][c]) / (4 * hm * h2);
                }
        }
    }
}

}  // namespace quorvant
