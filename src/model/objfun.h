#pragma once
// The objective: G-squared of the observed against the expected cell counts
// of the latent-trait model at X.

#include "model/model_state.h"

namespace quorvant {

/// What the objective tells about its evaluations, to whoever runs it: the
/// file program ends a run between two evaluations on a signal and writes a
/// warning. (The evaluations themselves are counted and told by the
/// minimizer.) The implementations live above the model; each member does
/// nothing unless overridden. Called inside the estimation loop: they must
/// not allocate.
struct EvaluationObserver {
    /// Before each evaluation, before the model is touched; may throw to
    /// end the run between two evaluations.
    virtual void before_evaluation() {}
    /// The correlation asked for lies at or beyond its bounds and the model
    /// is evaluated with it moved onto `moved`; told once per state.
    virtual void rho_at_bound(double moved) { (void)moved; }

protected:
    ~EvaluationObserver() = default;
};

/// Evaluates the model at s.X: RHO, THR (joint), PCOND, EXPF, G2 and OBJVAL,
/// telling the observer before it starts (and of a correlation moved onto
/// its bound). It does not count: the minimizer counts every evaluation it
/// asks for against its limit.
void OBJFUN(ModelState& s, EvaluationObserver& observer);

/// The parameters of the model from X: RHO(1) = X(1) and, in joint
/// estimation, THR(1, 2..NCATR(1)) and THR(2, 2..NCATR(2)) from X(2) on.
void take_parameters(ModelState& s);

/// The model evaluation alone (steps 1 to 6), without counting or output.
void evaluate_model(ModelState& s);

// Both evaluate through the cache in s.grid.objective_cache (objective_cache.h),
// which recomputes only what the inputs that changed since the previous call
// reach, with results bit-identical to the straightforward evaluation; set
// s.grid.objective_cache.straightforward to evaluate everything every time.

}  // namespace quorvant
