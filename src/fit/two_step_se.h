#pragma once
// The standard error of a two-step fit, once the search's error analysis
// has given the conditional one: the robust sandwich (model/two_step_errors.h)
// or the conditional one, as FitOptions::two_step_se asks.

#include <span>
#include <string>

#include "model/cell_terms.h"
#include "quorvant/quorvant.h"

namespace quorvant {

/// `r` is a two-step fit with a complete error analysis: r.se holds the
/// conditional standard error, `counts` the table fitted, r.thresholds1
/// and r.thresholds2 the thresholds held, and `terms` the model's cell
/// terms at the estimate. Sets se_conditional, and se, se_method and the
/// 1 x 1 covariance to the kind `options` ask for. A robust error that
/// cannot be formed leaves no `se` (and says why in the message).
void set_two_step_errors(FitResult& r, const FitOptions& options, std::span<const double> counts,
                         std::span<const CellTerms> terms);

/// Why the two-step thresholds `given` cannot be held for a rows x cols
/// table, or empty when they can.
std::string check_two_step_thresholds(const TwoStepThresholds& given, int rows, int cols);

}  // namespace quorvant
