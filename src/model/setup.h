#pragma once
// Model set-up: INIT derives everything the estimation needs from the table
// (and finds a rating level that is not used); INIT2 fills the minimizer's
// settings. Whoever runs the set-up reads START.qv and shows the messages.

#include "model/model_state.h"
#include "model/table_model.h"

namespace quorvant {

/// Cell patterns, marginals, independence statistics, Pearson correlation,
/// latent grid, two-step thresholds, default start values (X(1), NEGCOR and
/// in joint estimation the thresholds; none when `start_given`: the caller
/// puts its own into X after the set-up), NVAR and NPARAM. On a rating level
/// that is not used it stops after the marginals and returns the first such
/// level (rater 1's first); the model cannot be estimated from that state.
[[nodiscard]] UnusedLevel INIT(ModelState& s, bool start_given = false);

/// After start values were read into X: a rho of magnitude 1 or more is
/// moved onto the bound of the search, 0.999999, and one nearer 0 than 1e-6
/// onto 1e-6, before the steps are derived from it, so that the run goes on
/// as if that value had been written (a rho of 1e308 would otherwise get
/// steps of 1e306, one of 1e-300 steps of 1e-302).
void bound_start_rho(ModelState& s);

/// Minimizer settings: NEVAL, MATRIX, bounds and steps of X(1..NVAR).
void INIT2(ModelState& s);

}  // namespace quorvant
