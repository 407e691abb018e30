#pragma once
// The objective: G-squared of the observed against the expected cell counts
// of the latent-trait model at X.

#include "driver/model_state.h"
#include "textio/run_files.h"

namespace quorvant {

/// Thrown by OBJFUN when the evaluation it made reached the limit MAXEVAL.
/// The state holds that evaluation; whoever runs the search ends the run.
struct EvaluationLimit {};

/// Evaluates the model at s.X: RHO, THR (joint), PCOND, EXPF, G2 and OBJVAL;
/// counts the evaluation, shows its console line and tells io.on_evaluation,
/// and at the evaluation limit throws EvaluationLimit. This is the one place
/// where evaluations are counted against the budget.
void OBJFUN(ModelState& s, RunFiles& io);

/// The parameters of the model from X: RHO(1) = X(1) and, in joint
/// estimation, THR(1, 2..NCATR(1)) and THR(2, 2..NCATR(2)) from X(2) on.
void take_parameters(ModelState& s);

/// The model evaluation alone (steps 1 to 6), without counting or output.
void evaluate_model(ModelState& s);

// Both evaluate through the cache in s.objective_cache (objective_cache.h),
// which recomputes only what the inputs that changed since the previous call
// reach, with results bit-identical to the straightforward evaluation; set
// s.objective_cache.straightforward to evaluate everything every time.

}  // namespace quorvant
