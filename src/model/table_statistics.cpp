/*
 * Computes table quantities from counts held row-major: margins, normal thresholds from cumulative
 * marginal proportions, the G2 and deviance of independence, the Pearson correlation of category
 * numbers, the model's fit measures, adjusted residuals, and a check that the counts lie within
 * the range a model is right for. The functions share no state. Callers pass the margins from
 * table_margins alongside the counts they came from.
 */
#include "model/table_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "numerics/normal.h"

namespace quorvant {
namespace {

/// Above 1 - 2^-10 a cumulative proportion p leaves 1 - p, the upper tail
/// the inverse normal works from, with 10 bits or more of p's rounding; the
/// threshold is then taken from the proportion above the category, summed
/// apart. Below it the proportion itself serves (the bits of every earlier
/// fit).
constexpr double kUpperTailSwitch = 1.0 / 1024;

}  // namespace

// The sum spans must hold at least rows and cols entries. They are zeroed before summing, so
// earlier contents do not matter.
void table_margins(std::span<const double> counts, int rows, int cols, std::span<double> row_sums,
                   std::span<double> col_sums) {
    for (int a = 0; a < rows; ++a) row_sums[static_cast<std::size_t>(a)] = 0;
    for (int b = 0; b < cols; ++b) col_sums[static_cast<std::size_t>(b)] = 0;
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            const double n = counts[static_cast<std::size_t>(a * cols + b)];
            row_sums[static_cast<std::size_t>(a)] = row_sums[static_cast<std::size_t>(a)] + n;
            col_sums[static_cast<std::size_t>(b)] = col_sums[static_cast<std::size_t>(b)] + n;
        }
}

// Writes the n - 1 thresholds between n categories. Counts {10, 30, 60} give p = 0.1 and 0.4, so
// thresholds ≈ -1.2816 and -0.2533.
void margin_thresholds(std::span<const double> counts, std::span<double> out) {
    double total = 0;
    for (double v : counts) total = total + v;
    double cum = 0;
    int fault = 0;
    const std::size_t n = counts.size();
    for (std::size_t k = 0; k + 1 < n; ++k) {
        cum = cum + counts[k];
        double p = cum / total;
        // Counts {1e6, 1} give p ≈ 0.999999, beyond the switch, so the threshold becomes -PPND16(1
        // / 1000001) from the single case above.
        if (p > 1 - kUpperTailSwitch) {
            // The proportion above, summed from the top: 1 - p would keep
            // only the rounding of p, and nothing at all once p rounds to 1.
            double above = 0;
            for (std::size_t j = n - 1; j > k; --j) above = above + counts[j];
            const double q = above / total;
            // q is 0 only when every category above is empty; that case falls through to the
            // clamping below.
            if (q > 0) {
                out[k] = -PPND16(q, fault);
                continue;
            }
        }
        if (p >= 1) p = std::nextafter(1.0, 0.0);
        // A proportion of 0, from empty leading categories, is raised to the smallest denormal.
        // One that rounds to 1 is lowered to the largest double below 1.
        if (p <= 0) p = std::numeric_limits<double>::denorm_min();
        out[k] = PPND16(p, fault);
    }
}

// Expected counts below floor are raised to it. Zero cells add nothing, since n log(n/e) tends to
// 0.
double independence_g2(std::span<const double> counts, std::span<const double> row_sums,
                       std::span<const double> col_sums, double total, double floor) {
    const std::size_t cols = col_sums.size();
    double g2 = 0;
    for (std::size_t j = 0; j < counts.size(); ++j) {
        double e = row_sums[j / cols] * col_sums[j % cols] / total;
        if (e < floor) e = floor;
        if (counts[j] != 0) g2 = g2 - 2 * counts[j] * std::log(e / counts[j]);
    }
    return g2;
}

// Returns n log(n/m) + m - n, which is m when n is 0. Within 10% the series avoids the
// cancellation of the direct form. n = 10, m = 9 gives v = 1/19, s ≈ 0.0526 + 0.00097 ≈ 0.05361,
// matching the direct value.
double deviance_term(double n, double m) {
    if (n == 0) return m;
    const double d = n - m;
    if (std::fabs(d) < 0.1 * (n + m)) {
        // n log(n/m) + m - n = d v + 2 n (v^3/3 + v^5/5 + ...), v = d / (n + m).
        const double v = d / (n + m);
        double s = d * v;
        double e = 2 * n * v;
        const double v2 = v * v;
        // The terms shrink by v^2 < 0.01 each step, so the loop ends once a term no longer changes
        // s, well before the cap.
        for (int j = 1; j < 1000; ++j) {
            e = e * v2;
            const double next = s + e / (2 * j + 1);
            if (next == s) break;
            s = next;
        }
        return s;
    }
    return n * std::log(n / m) + m - n;
}

// Unlike independence_g2 there is no floor, and a zero cell contributes 2m through deviance_term.
double independence_deviance(std::span<const double> counts, std::span<const double> row_sums,
                             std::span<const double> col_sums, double total) {
    const std::size_t cols = col_sums.size();
    double g2 = 0;
    for (std::size_t j = 0; j < counts.size(); ++j)
        g2 = g2 + 2 * deviance_term(counts[j], row_sums[j / cols] * col_sums[j % cols] / total);
    return g2;
}

// Categories are scored 1..rows and 1..cols. The covariance and both standard deviations are
// divided by total, so the result is the correlation of those scores over the cases.
double category_correlation(std::span<const double> counts, std::span<const double> row_sums,
                            std::span<const double> col_sums, double total) {
    const int rows = static_cast<int>(row_sums.size());
    const int cols = static_cast<int>(col_sums.size());
    double m1 = 0, m2 = 0;
    for (int k = 1; k <= rows; ++k) m1 = m1 + k * row_sums[static_cast<std::size_t>(k - 1)] / total;
    for (int k = 1; k <= cols; ++k) m2 = m2 + k * col_sums[static_cast<std::size_t>(k - 1)] / total;
    double v1 = 0, v2 = 0;
    for (int k = 1; k <= rows; ++k) v1 = v1 + (k - m1) * (k - m1) * row_sums[static_cast<std::size_t>(k - 1)];
    for (int k = 1; k <= cols; ++k) v2 = v2 + (k - m2) * (k - m2) * col_sums[static_cast<std::size_t>(k - 1)];
    const double s1 = std::sqrt(v1 / total);
    const double s2 = std::sqrt(v2 / total);
    double c = 0;
    for (int a = 1; a <= rows; ++a)
        for (int b = 1; b <= cols; ++b)
            c = c + (a - m1) * counts[static_cast<std::size_t>((a - 1) * cols + (b - 1))] * (b - m2) / total;
    return c / (s1 * s2);
}

FitMeasures fit_measures(std::span<const double> observed, std::span<const double> expected, double total) {
    FitMeasures m;
    for (std::size_t j = 0; j < observed.size(); ++j) {
        const double o = observed[j], e = expected[j];
        if (o != 0) m.log_likelihood = m.log_likelihood + o * std::log(e / total);
        // Only a cell with both counts zero skips the quotient. The line after adds total less the
        // expected sum.
        if (e > 0 || o != 0) m.x2 = m.x2 + (o - e) * (o - e) / e;
        m.sum_expected = m.sum_expected + e;
    }
    m.x2 = m.x2 + total - m.sum_expected;
    return m;
}

// O = 20, E = 15, row 50 and column 40 of 100: denom = sqrt(15 · 0.5 · 0.6) ≈ 2.121, residual ≈
// 2.357.
double adjusted_residual(double observed, double expected, double row_sum, double col_sum, double total) {
    const double pr = row_sum / total;
    const double pc = col_sum / total;
    const double denom = std::sqrt(expected * (1 - pr) * (1 - pc));
    return denom > 0 ? (observed - expected) / denom : 0.0;
}

double margin_ratio(std::span<const double> row_sums, std::span<const double> col_sums, double total) {
    double smallest = std::numeric_limits<double>::infinity();
    for (double v : row_sums) smallest = std::min(smallest, v);
    for (double v : col_sums) smallest = std::min(smallest, v);
    // The total over the smallest margin. It is 0 when any margin is zero, and also when both
    // spans are empty, since total / infinity is 0.
    return smallest > 0 ? total / smallest : 0.0;
}

std::string count_range_problem(std::span<const double> row_sums, std::span<const double> col_sums, double total,
                                bool exact) {
    auto shown = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        return std::string(text);
    };
    // The limit depends on the model. A ratio above it reports the smallest category; otherwise
    // only the grid model goes on to check the total.
    const double limit = exact ? kExactMarginRatio : kGridMarginRatio;
    const double ratio = margin_ratio(row_sums, col_sums, total);
    if (ratio > limit) {
        // Name the smallest category.
        int rater = 1;
        std::size_t category = 0;
        double smallest = row_sums[0];
        // The strict < keeps the first of equal margins, so rater 1's categories win ties.
        for (std::size_t k = 0; k < row_sums.size(); ++k)
            if (row_sums[k] < smallest) smallest = row_sums[k], rater = 1, category = k;
        for (std::size_t k = 0; k < col_sums.size(); ++k)
            if (col_sums[k] < smallest) smallest = col_sums[k], rater = 2, category = k;
        return "the counts range over more than " + shown(limit) + ": category " + std::to_string(category + 1) +
               " of rater " + std::to_string(rater) + " holds " + shown(smallest) + " of " + shown(total) +
               " cases, 1 in " + shown(ratio) + "; the " + (exact ? "exact" : "grid") + " model is right up to 1 in " +
               shown(limit) + (exact ? "" : " (the exact model up to 1 in " + shown(kExactMarginRatio) + ")");
    }
    if (!exact && total > kGridTotal)
        return "the counts total " + shown(total) + ", more than the " + shown(kGridTotal) +
               " the grid model is right up to (its G2 would carry rounding of about 1e-16 of the total); use the "
               "exact model, which takes any total";
    // An empty string means no problem was found.
    return {};
}

double rho_zero_statistic(double g2_independence, double g2) {
    const double lr = g2_independence - g2;
    // A negative difference, which the search tolerance can leave, is reported as 0.
    return lr > 0 ? lr : 0.0;
}

}  // namespace quorvant
