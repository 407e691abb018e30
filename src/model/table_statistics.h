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
#include <string>

namespace quorvant {

/// The row sums (rows values) and column sums (cols values) of `counts`,
/// each summed in cell order.
void table_margins(std::span<const double> counts, int rows, int cols, std::span<double> row_sums,
                   std::span<double> col_sums);

/// The thresholds of one rater from its category counts: the inverse
/// normal of the cumulative proportions (counts.size() - 1 values into
/// `out`). Where the proportion lies within 2^-10 of 1 the threshold is
/// minus the inverse normal of the proportion above it instead, which keeps
/// its precision however few the cases above are. A proportion that is 0 is
/// taken as the smallest positive double, one of 1 (nothing above) as the
/// largest double below 1.
void margin_thresholds(std::span<const double> counts, std::span<double> out);

/// The likelihood-ratio chi-squared of independence in the deviance form:
/// twice the sum of deviance_term over the cells, the expected counts from
/// the margins (no floor).
double independence_deviance(std::span<const double> counts, std::span<const double> row_sums,
                             std::span<const double> col_sums, double total);

/// The likelihood-ratio chi-squared of independence: the expected count of
/// each cell from its margins (floored at `floor`, the smallest expected
/// count the model allows; 0 for none) against the observed.
double independence_g2(std::span<const double> counts, std::span<const double> row_sums,
                       std::span<const double> col_sums, double total, double floor);

/// One cell's share of the likelihood-ratio statistic in its deviance form,
/// n log(n / m) - n + m for an observed count n and an expected count m (m
/// alone for n = 0): never negative, and 0 only at n = m. Summed over cells
/// whose expected counts total the observed ones it is half of G2, with the
/// terms n log(n / m), each as large as the count, cancelled in each cell
/// rather than in the sum: at a total of 1e17 their rounding alone is of the
/// order of 10. Computed as Loader's bd0 (a series in (n - m) / (n + m)
/// where n and m are close), so that a cell that fits well keeps its
/// relative precision.
double deviance_term(double n, double m);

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

/// How far into the tails of the latent normal a table reaches: its total
/// over the smallest total of a category of either rater (that category's
/// proportion is 1 in this many). 0 when a category is empty.
double margin_ratio(std::span<const double> row_sums, std::span<const double> col_sums, double total);

/// The largest margin_ratio each model fits right: checked against the
/// maximum-likelihood rho computed apart in high precision
/// (tools/count-ratio-reference.py; docs/STATISTICS.md). Beyond it the
/// exact model's cells, differences of the bivariate normal distribution,
/// keep too little precision in the far tails, and the grid's, sums over 51
/// points of a normal integral good to about 1e-8, none.
inline constexpr double kExactMarginRatio = 1e18;
inline constexpr double kGridMarginRatio = 5e6;
/// The largest total the grid model fits right: its G2, summed as
/// -2 sum n log(e / n) as the file program's reports have always given it,
/// is rounded by about 1e-16 of the total, which must stay small beside
/// the chi-squared quantile of an interval.
inline constexpr double kGridTotal = 1e13;

/// Why a table whose categories are all used lies beyond what the model
/// (exact or grid) fits right, in the words of a refusal ("the counts range
/// over more than 1e15: ..."), or "" when it does not.
std::string count_range_problem(std::span<const double> row_sums, std::span<const double> col_sums, double total,
                                bool exact);

/// The likelihood-ratio statistic of rho = 0 on 1 df: the G2 of
/// independence less the model's. rho = 0 is inside the region the search
/// covers and its G2 is that of independence, so the difference is negative
/// only by the search's tolerance; it is then 0.
double rho_zero_statistic(double g2_independence, double g2);

}  // namespace quorvant
