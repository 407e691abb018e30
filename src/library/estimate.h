#pragma once
// One estimation from a model state that holds a table and its settings: the
// set-up (INIT), the start values, the minimizer's settings (INIT2), the
// search and its error analysis. The file program's run and fit() both go
// through it and differ only in what they do with what it tells and returns:
// the run writes its files and the console, fit() fills a FitResult.

#include "minimizer/stepit.h"
#include "model/model_state.h"
#include "model/objfun.h"
#include "model/setup.h"

namespace quorvant {

/// How an estimation ended.
enum class EstimateEnd {
    converged,                ///< the search converged (and the error analysis ran, when asked for)
    limit_in_search,          ///< the evaluation limit was reached before the search converged
    limit_in_error_analysis,  ///< the search converged; the limit was reached in the error analysis
    unused_level,             ///< a rating level no case uses: nothing was estimated
};

struct EstimateOutcome {
    EstimateEnd end = EstimateEnd::converged;
    UnusedLevel unused{};  ///< the rater and category, with EstimateEnd::unused_level
};

/// Where the caller has its say in an estimation, besides the observers.
struct EstimateHooks {
    /// After a set-up that found every rating level used, before the
    /// minimizer's settings are derived from X: the caller's start values
    /// go into X (and NEGCOR). By default those of the set-up stay.
    virtual void start_values(ModelState& s) { (void)s; }

protected:
    ~EstimateHooks() = default;
};

/// Runs the estimation on `s` (NCATR, NPAT, OBS, NTOT, TWOSTEP, MAXEVAL,
/// ISTART filled) and returns how it ended; the state then holds the
/// estimate, or the point evaluated last at the evaluation limit. A
/// converged estimate is examined for the boundary (AT_BOUNDARY, see
/// profile::at_boundary). Every
/// evaluation is told to `evaluations`, every step of the search and the
/// error analysis to `search`; without `error_analysis` the search ends at
/// convergence. The evaluation limit and an unused level are outcomes, not
/// exceptions; an exception of a hook or an observer passes through.
EstimateOutcome estimate(ModelState& s, EstimateHooks& hooks, EvaluationObserver& evaluations, SearchObserver& search,
                         bool error_analysis = true);

/// The same estimation with the exact bivariate-normal model (Newton's
/// method on the analytic derivatives, model/exact_model.h) in place of the
/// grid and STEPIT. The state ends as estimate() leaves it, so that every
/// report reads it alike: X (rho in NEGCOR's orientation, the thresholds),
/// NEGCOR, THR, EXPF, G2 and OBJVAL, ERRMAT (the covariance matrix of X,
/// from the analytic information), ERRSTATUS, NEVAL and NITER (evaluations
/// of G2 in the search and after it) and AT_BOUNDARY. The search's events
/// are told to `search`: search_started, evaluated for each evaluation of
/// G2, search_converged, standard_errors, the correlation rows,
/// analysis_ended and final_point. A two-step state's error matrix holds the
/// conditional variance of rho (the thresholds taken as known).
EstimateOutcome estimate_exact(ModelState& s, EstimateHooks& hooks, SearchObserver& search,
                               bool error_analysis = true);

}  // namespace quorvant
