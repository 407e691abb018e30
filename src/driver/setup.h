#pragma once
// Model set-up: INIT derives everything the estimation needs from the table
// (and refuses a table with an unused rating level); INIT2 fills the
// minimizer's settings.

#include "driver/model_state.h"
#include "textio/run_files.h"

namespace quorvant {

/// Cell patterns, marginals, independence statistics, Pearson correlation,
/// latent grid, two-step thresholds, start values, NVAR and NPARAM. On an
/// unused rating level shows the console message and throws RunStop.
void INIT(ModelState& s, RunFiles& io);

/// Minimizer settings: NEVAL, MATRIX, bounds and steps of X(1..NVAR).
void INIT2(ModelState& s);

/// After a search that left |rho| below 0.01: when the other sign fits
/// better at |rho| = 0.01 than the estimate does, one warning line says that
/// the start (from START.qv, or the sign of the Pearson correlation) had the
/// wrong sign. The state is not changed.
void check_start_sign(const ModelState& s, RunFiles& io);

}  // namespace quorvant
