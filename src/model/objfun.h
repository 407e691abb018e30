#pragma once
// The objective: G-squared of the observed against the expected cell counts
// of the latent-trait model at X.

#include "model/model_state.h"

namespace quorvant {

/// What the objective tells about its evaluations, to whoever runs it: the
/// file program shows a progress line per evaluation and writes a warning,
/// the library passes the evaluations to its caller's observer. The
/// implementations live above the model; each member does nothing unless
/// overridden. Called inside the estimation loop: they must not allocate.
struct EvaluationObserver {
    /// Before each evaluation, before the model is touched; may throw to
    /// end the run between two evaluations.
    virtual void before_evaluation() {}
    /// The correlation asked for lies at or beyond its bounds and the model
    /// is evaluated with it moved onto `moved`; told once per state.
    virtual void rho_at_bound(double moved) { (void)moved; }
    /// After each counted evaluation: its number NEVAL and its value OBJVAL.
    virtual void evaluated(int neval, double value) {
        (void)neval;
        (void)value;
    }

protected:
    ~EvaluationObserver() = default;
};

/// Thrown by OBJFUN when the evaluation it made reached the limit MAXEVAL.
/// The state holds that evaluation; whoever runs the search ends the run.
struct EvaluationLimit {};

/// Evaluates the model at s.X: RHO, THR (joint), PCOND, EXPF, G2 and OBJVAL;
/// counts the evaluation, tells the observer, and at the evaluation limit
/// throws EvaluationLimit. This is the one place where evaluations are
/// counted against the budget.
void OBJFUN(ModelState& s, EvaluationObserver& observer);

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
