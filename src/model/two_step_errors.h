#pragma once
// The robust standard error of a two-step rho: a sandwich of the case-wise
// scores of the estimating equations both steps solve.
//
// Step one fixes each rater's thresholds where the scores of the univariate
// normal-threshold likelihood of its margin, d log P(category) / d threshold,
// sum to zero; step two finds rho where the scores d log p(cell) / d rho,
// the thresholds held, sum to zero. Stacked, the two give the influence of
// one case on rho,
//
//     IF = A22^-1 (s_rho - A21 A11^-1 s_tau),
//
// with A11 the cross products of the threshold scores within each rater,
// A21 those of s_rho with d log p(cell) / d threshold, and A22 the sum of
// s_rho squared (outer products of scores throughout, the information
// identity standing in for second derivatives). The variance of rho is the
// sum of w IF^2 over the cases, times N / (N - 1) (N their total weight):
// the influence has mean zero at the estimate, and this is its sample
// variance with divisor N - 1, divided by N. Those are the choices of the
// weighted least squares programs that take polychoric correlations in two
// steps (their asymptotic covariance matrix, after Muthen 1984), whose
// standard error of a correlation it reproduces.

#include <optional>
#include <span>

#include "model/cell_terms.h"
#include "model/model_state.h"

namespace quorvant {

/// The table and thresholds of a two-step fit, as the sandwich reads them.
struct TwoStepSample {
    int rows = 0;
    int cols = 0;
    std::span<const double> counts;  ///< rows x cols weighted counts, row-major
    std::span<const double> thresholds1;  ///< rows - 1, increasing
    std::span<const double> thresholds2;  ///< cols - 1, increasing
    /// Weighted counts of each category of rater 1 (rows values) among cases
    /// outside the table that entered the thresholds (they rated with rater 1
    /// alone); empty when the thresholds come from the table. Likewise
    /// rater 2 (cols values).
    std::span<const double> outside1;
    std::span<const double> outside2;
};

/// The robust variance of rho from the model's cell terms at the estimate
/// (rows x cols, row-major), or nullopt when it cannot be formed: a cell
/// with cases and no probability, no information on rho, a total weight of
/// 1 or less, or a result that is not a positive finite number. A non-empty
/// `influence` (rows x cols) receives each cell's IF, the influence of one
/// case in that cell (0 for an empty cell of no probability).
std::optional<double> two_step_robust_variance(const TwoStepSample& sample, std::span<const CellTerms> terms,
                                               std::span<double> influence = {});

/// The influence of one case on each threshold of one rater, for a case in
/// each of its categories: row k of `out` (categories x (categories - 1),
/// row-major) is A11^-1 s(k), s(k) the scores of category k and A11 the
/// sum of weights[k] s(k) s(k)' (the same threshold part as in
/// two_step_robust_variance). False when a category has no weight or the
/// thresholds give a category no probability.
bool threshold_influence(std::span<const double> weights, std::span<const double> thresholds, std::span<double> out);

/// The grid model's cell terms at the point the state holds (two-step:
/// THR set, X(1) the correlation in NEGCOR's orientation), by central
/// differences of its cell probabilities in the signed correlation and in
/// each threshold (a step of 1e-5, 1e-4 for the second derivatives, smaller
/// where thresholds lie closer). Without `second_derivatives` p_rho_rho and
/// p_rho_t stay 0 (the sandwich reads only p, p_rho and p_t), for a third of
/// the evaluations. Works on a copy: `s` is left as it is.
void grid_cell_terms(const ModelState& s, std::span<CellTerms> out, bool second_derivatives = true);

}  // namespace quorvant
