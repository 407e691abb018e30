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

}  // namespace quorvant
