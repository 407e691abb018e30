#pragma once
// The one estimation driver: every pair model (model/pair_model.h), the
// file program's run, fit() and polyserial() go through it. From the
// model's set-up and start point it minimises its objective (G2 for a
// table) with the minimizer the model's capabilities call for (the
// direct search STEPIT for a model that gives G2 alone, Newton's method for
// one that gives its analytic derivatives), forms the covariance matrix of
// the estimates, and asks the profile whether the fit lies at the boundary
// of the correlation. It tells every evaluation and every step to the
// caller's observers, whichever model runs, and returns one result.

#include <optional>
#include <vector>

#include "minimizer/stepit.h"
#include "model/objfun.h"
#include "model/pair_model.h"
#include "quorvant/quorvant.h"

namespace quorvant {

/// How an estimation ended.
enum class EstimateEnd {
    converged,                ///< the search converged (and the error analysis ran, when asked for)
    limit_in_search,          ///< the evaluation limit was reached before the search converged
    limit_in_error_analysis,  ///< the search converged; the limit was reached in the error analysis
    unused_level,             ///< a rating level no case uses: nothing was estimated
};

/// What the driver is asked for besides the model.
struct EstimateSettings {
    /// Two-step estimation: the thresholds are held at the first stage's.
    bool two_step = false;
    /// Most evaluations of G2 in the search, and again in the error
    /// analysis.
    int max_evaluations = 5000;
    /// Form the covariance matrix of the estimates.
    bool error_analysis = true;
};

/// One result, for every model. The model's quantities (rho, thresholds,
/// expected counts) are the model's at its latest evaluation: the estimate,
/// or the point evaluated last at the evaluation limit.
struct Estimate {
    EstimateEnd end = EstimateEnd::converged;
    UnusedLevel unused{};        ///< the rater and category, with EstimateEnd::unused_level
    double g2 = 0;               ///< G2 at the estimate
    int parameters = 0;          ///< parameters the minimizer varied
    int evaluations_search = 0;  ///< evaluations of G2 in the search
    int evaluations_error_analysis = 0;
    /// How the error analysis ended (NotRun without one).
    ErrorStatus error_analysis = ErrorStatus::NotRun;
    /// The covariance matrix of the varied parameters, row-major
    /// (parameters x parameters), with the signed rho: set when the analysis
    /// formed one (Completed or NegativeDefinite).
    std::vector<double> covariance;
    /// The likelihood does not exclude |rho| = 1 (rho_profile.h,
    /// at_boundary); examined after a converged search.
    bool at_boundary = false;

    bool converged() const { return end == EstimateEnd::converged; }
    /// Whether the estimate may be used: the search converged.
    bool usable() const { return converged(); }
};

/// Runs the estimation of `model` and returns how it ended. Each
/// evaluation is told to `evaluations` before it runs and to `search` after
/// (with its number, counted from 1 in the search and again in the error
/// analysis), and every step of the search and of the error analysis to
/// `search`. An exception of an observer passes through.
Estimate estimate(PairModel& model, const EstimateSettings& settings, EvaluationObserver& evaluations,
                  SearchObserver& search);

/// The status a fit reports for an estimation that ended as `end` (an
/// unused level is the caller's to report: it means nothing was fitted).
constexpr FitStatus fit_status(EstimateEnd end) {
    switch (end) {
        case EstimateEnd::limit_in_search: return FitStatus::limit_in_search;
        case EstimateEnd::limit_in_error_analysis: return FitStatus::limit_in_error_analysis;
        case EstimateEnd::unused_level: return FitStatus::unused_category;
        case EstimateEnd::converged: break;
    }
    return FitStatus::converged;
}

/// The Wald interval of rho on Fisher's z scale at `level`, for a result
/// with a standard error `se` of the kind `se_method` (conditional: the
/// interval is conditional on the thresholds); none without an error or a
/// level, or where it cannot be formed.
std::optional<Interval> wald_interval_of(double rho, std::optional<double> se, std::optional<double> level,
                                         std::optional<SeMethod> se_method);

}  // namespace quorvant
