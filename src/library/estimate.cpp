#include "library/estimate.h"

#include "model/profile.h"

namespace quorvant {

EstimateOutcome estimate(ModelState& s, EstimateHooks& hooks, EvaluationObserver& evaluations, SearchObserver& search,
                         bool error_analysis) {
    if (const UnusedLevel unused = INIT(s)) return {EstimateEnd::unused_level, unused};
    hooks.start_values(s);
    INIT2(s);
    s.NITER = 0;  // set again at convergence: tells the two limits apart below
    auto objective = [&evaluations](ModelState& state) { OBJFUN(state, evaluations); };
    try {
        STEPIT(s, search, objective, error_analysis);
    } catch (const EvaluationLimit&) {
        // NITER is set when the search converges: a limit after it was
        // reached in the error analysis (or the final evaluation).
        return {s.NITER > 0 ? EstimateEnd::limit_in_error_analysis : EstimateEnd::limit_in_search, {}};
    }
    // Whether the likelihood excludes |rho| = 1 at all: where it does not,
    // the error analysis does not describe the estimate.
    s.AT_BOUNDARY = profile::at_boundary(s);
    return {EstimateEnd::converged, {}};
}

}  // namespace quorvant
