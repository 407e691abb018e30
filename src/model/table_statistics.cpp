#include "model/table_statistics.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "numerics/normal.h"

namespace quorvant {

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

void margin_thresholds(std::span<const double> counts, std::span<double> out) {
    double total = 0;
    for (double v : counts) total = total + v;
    double cum = 0;
    int fault = 0;
    for (std::size_t k = 0; k + 1 < counts.size(); ++k) {
        cum = cum + counts[k];
        double p = cum / total;
        if (p >= 1) p = std::nextafter(1.0, 0.0);
        if (p <= 0) p = std::numeric_limits<double>::denorm_min();
        out[k] = PPND16(p, fault);
    }
}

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
        if (e > 0 || o != 0) m.x2 = m.x2 + (o - e) * (o - e) / e;
        m.sum_expected = m.sum_expected + e;
    }
    m.x2 = m.x2 + total - m.sum_expected;
    return m;
}

double adjusted_residual(double observed, double expected, double row_sum, double col_sum, double total) {
    const double pr = row_sum / total;
    const double pc = col_sum / total;
    const double denom = std::sqrt(expected * (1 - pr) * (1 - pc));
    return denom > 0 ? (observed - expected) / denom : 0.0;
}

double rho_zero_statistic(double g2_independence, double g2) {
    const double lr = g2_independence - g2;
    return lr > 0 ? lr : 0.0;
}

}  // namespace quorvant
