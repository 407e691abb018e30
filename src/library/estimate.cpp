#include "library/estimate.h"

#include <memory>

#include "model/likelihood_model.h"
#include "model/profile.h"

namespace quorvant {
namespace {

/// The minimizer's block from the settings the set-up (INIT2) derived.
void settings_of(const ModelState& s, Search& m) {
    m.NVAR = s.NVAR;
    m.X = s.X;
    m.XLOW = s.XLOW;
    m.XHIGH = s.XHIGH;
    m.XSTEP = s.XSTEP;
    m.XSTEPMIN = s.XSTEPMIN;
    m.MATRIX = s.MATRIX;
    m.MAXEVAL = s.MAXEVAL;
}

/// What the minimizer leaves, into the state the reports read.
void results_of(const Search& m, ModelState& s) {
    s.X = m.X;
    s.XLOW = m.XLOW;
    s.XHIGH = m.XHIGH;
    s.XSTEP = m.XSTEP;
    s.XSTEPMIN = m.XSTEPMIN;
    s.ERRMAT = m.ERRMAT;
    s.NEVAL = m.NEVAL;
    s.NITER = m.NITER;
    s.ERRSTATUS = m.ERRSTATUS;
}

}  // namespace

EstimateOutcome estimate(ModelState& s, EstimateHooks& hooks, EvaluationObserver& evaluations, SearchObserver& search,
                         bool error_analysis) {
    if (const UnusedLevel unused = INIT(s)) return {EstimateEnd::unused_level, unused};
    hooks.start_values(s);
    INIT2(s);

    GridModel model(s, evaluations);
    auto objective = [&model](std::span<const double> x) { return model.g2(x); };
    auto feasible = [&model](std::span<const double> x, int i) { return model.feasible(x, i); };
    // The minimizer's block is large (its error matrix); it lives on the heap
    // once per estimation, outside the estimation loop.
    auto m = std::make_unique<Search>();
    settings_of(s, *m);
    const SearchResult result = STEPIT(*m, search, objective, feasible, error_analysis);
    // The model's quantities are those of the point evaluated last, which is
    // X: the best point, or the trial point at the evaluation limit.
    results_of(*m, s);
    switch (result.end) {
        case SearchEnd::limit_in_search: return {EstimateEnd::limit_in_search, {}};
        case SearchEnd::limit_in_error_analysis: return {EstimateEnd::limit_in_error_analysis, {}};
        case SearchEnd::converged: break;
    }
    // Whether the likelihood excludes |rho| = 1 at all: where it does not,
    // the error analysis does not describe the estimate.
    s.AT_BOUNDARY = profile::at_boundary(s);
    return {EstimateEnd::converged, {}};
}

}  // namespace quorvant
