#pragma once
// The statistics of a table, and of the expected counts a model gives it,
// that do not depend on which model gave them: the margins, independence,
// the Pearson correlation of the category numbers, the tests of fit, the
// adjusted residuals and the test of rho = 0. Every model, fit() and every
// report compute them here, in one order of summation, so that the figures
// of a fit agree to the bit wherever they are shown.
//
// Tables are row-major: cell (a, b) of a rows x cols table is element
// a * cols + b.

#include <span>

namespace quorvant {

/// The row sums (rows values) and column sums (cols values) of `counts`,
/// each summed in cell order.
void table_margins(std::span<const double> counts, int rows, int cols, std::span<double> row_sums,
                   std::span<double> col_sums);

/// The thresholds of one rater from its category counts: the inverse
/// normal of the cumulative proportions (counts.size() - 1 values into
/// `out`). A proportion that rounds to 1 is taken as the largest double
/// below 1, one that is 0 as the smallest positive double.
void margin_thresholds(std::span<const double> counts, std::span<double> out);

/// The likelihood-ratio chi-squared of independence: the expected count of
/// each cell from its margins (floored at `floor`, the smallest expected
/// count the model allows; 0 for none) against the observed.
double independence_g2(std::span<const double> counts, std::span<const double> row_sums,
                       std::span<const double> col_sums, double total, double floor);

/// The Pearson correlation of the category numbers (1, 2, ...) of the two
/// raters. The division by the total stands inside every term of the means
/// and the covariance, and once after the sum for the spreads; this grouping
/// fixes the last bit.
double category_correlation(std::span<const double> counts, std::span<const double> row_sums,
                            std::span<const double> col_sums, double total);

/// Pearson's chi-squared, the log-likelihood and the sum of the expected
/// counts of a model's expected counts against the observed.
struct FitMeasures {
    double x2 = 0;
    double log_likelihood = 0;
    double sum_expected = 0;
};

/// The counts the expected cells leave over (total less their sum) act as
/// one more cell with an observed count of 0. A cell expected 0 (a
/// probability that underflows) with no case adds nothing to either sum.
FitMeasures fit_measures(std::span<const double> observed, std::span<const double> expected, double total);

/// The adjusted residual (O - E) / sqrt(E (1 - p_row)(1 - p_col)) of a cell
/// with the observed marginal proportions p_row and p_col; 0 where the
/// denominator vanishes.
double adjusted_residual(double observed, double expected, double row_sum, double col_sum, double total);

/// The likelihood-ratio statistic of rho = 0 on 1 df: the G2 of
/// independence less the model's. rho = 0 is inside the region the search
/// covers and its G2 is that of independence, so the difference is negative
/// only by the search's tolerance; it is then 0.
double rho_zero_statistic(double g2_independence, double g2);

}  // namespace quorvant
