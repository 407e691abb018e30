// The rules of MatrixOptions, stated once: the command line, the Python
// module and the R package call check() and word its answer in their own
// terms; polychoric_matrix refuses the asymptotic covariance matrix's.

#include <cmath>

#include "quorvant/matrix.h"

namespace quorvant {
namespace {

/// The rules of the asymptotic covariance matrix, which polychoric_matrix
/// itself enforces.
MatrixOptionsProblem acov_problem(const MatrixOptions& options) {
    // When acov is off, none of these rules apply. Otherwise they are tested in this order and the
    // first that fails is returned, so joint estimation is reported even when pairwise deletion or
    // the conditional standard error also holds.
    if (!options.acov) return MatrixOptionsProblem::none;
    if (options.method == Method::joint) return MatrixOptionsProblem::acov_with_joint;
    // The missing-data rule is read through chosen_missing rather than options.missing directly,
    // so the rule tested is the one that will actually be used.
    if (chosen_missing(options) == MissingData::pairwise) return MatrixOptionsProblem::acov_with_pairwise;
    if (options.two_step_se != SeMethod::robust) return MatrixOptionsProblem::acov_with_conditional_se;
    return MatrixOptionsProblem::none;
}

// An empty string stands for no problem. validate and options_problem pass it on unchanged, so a
// caller treats an empty answer as acceptance.
std::string text_of(MatrixOptionsProblem problem) {
    switch (problem) {
    case MatrixOptionsProblem::none: return {};
    case MatrixOptionsProblem::max_evaluations: return "the evaluation limit must be at least 1";
    case MatrixOptionsProblem::interval_level: return "the interval's level must lie strictly between 0 and 1";
    case MatrixOptionsProblem::threads: return "the threads must be at least 1";
    case MatrixOptionsProblem::item_thresholds_with_joint:
        return "item thresholds are for two-step estimation; joint estimation fits the thresholds";
    case MatrixOptionsProblem::acov_with_joint:
        return "the asymptotic covariance matrix is that of the two-step estimates: it needs two-step estimation, "
               "not joint";
    case MatrixOptionsProblem::acov_with_pairwise:
        return "the asymptotic covariance matrix needs one sample for every pair: listwise deletion, not pairwise";
    case MatrixOptionsProblem::acov_with_conditional_se:
        return "the asymptotic covariance matrix is made of the robust standard errors' influences: it needs the "
               "robust two-step standard error, not the conditional one";
    case MatrixOptionsProblem::correct: return "the zero-cell correction must be a finite number of at least 0";
    }
    // Only a value outside the enumerators gets here, and it too yields the empty answer.
    return {};
}

}  // namespace

// Only the first failing rule is reported, and the acov rules come last. For example, threads = 0
// together with acov under joint estimation reports the threads problem.
MatrixOptionsProblem MatrixOptions::check() const {
    if (max_evaluations < 1) return MatrixOptionsProblem::max_evaluations;
    // An unset level passes. A set one must lie in (0, 1), and NaN fails because both comparisons
    // are false.
    if (interval_level && !(*interval_level > 0 && *interval_level < 1)) return MatrixOptionsProblem::interval_level;
    if (threads < 1) return MatrixOptionsProblem::threads;
    if (thresholds == ThresholdSource::item && method == Method::joint)
        return MatrixOptionsProblem::item_thresholds_with_joint;
    // The negated test rejects NaN and infinities as well as negatives. For example, an add of
    // -0.5, NaN or infinity each give the correct problem.
    if (!(std::isfinite(correct.add) && correct.add >= 0)) return MatrixOptionsProblem::correct;
    return acov_problem(*this);
}

// Copies the fit fields from fit_options_like for the same peer, then sets the matrix-only fields
// for each peer. A peer's setting therefore overrides whatever was copied.
MatrixOptions matrix_options_like(Peer peer) {
    const FitOptions fit = fit_options_like(peer);
    MatrixOptions o;
    o.method = fit.method;
    o.model = fit.model;
    o.standard_errors = fit.standard_errors;
    o.two_step_se = fit.two_step_se;
    o.correct = fit.correct;
    switch (peer) {
    case Peer::lavaan:
        o.thresholds = ThresholdSource::item;
        o.missing = MissingData::listwise;
        break;
    case Peer::psych:
        // psych's polychoric() holds each item's thresholds and then adds
        // no correction (its `correct` acts only without them).
        o.thresholds = ThresholdSource::item;
        o.missing = MissingData::pairwise;
        o.smooth = true;
        // This must come after the copy of fit.correct above; placed before it, the copy would
        // restore the correction.
        o.correct = {};
        break;
    case Peer::polycor:
        o.thresholds = ThresholdSource::pair;
        o.missing = MissingData::listwise;
        o.smooth = true;
        break;
    }
    return o;
}

std::string MatrixOptions::validate() const { return text_of(check()); }

// Reports only the acov rules, not the rest of check(), giving their text or an empty string.
std::string options_problem(const MatrixOptions& options) { return text_of(acov_problem(options)); }

}  // namespace quorvant
