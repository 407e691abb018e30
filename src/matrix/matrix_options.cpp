// The rules of MatrixOptions, stated once: the command line, the Python
// module and the R package call check() and word its answer in their own
// terms; polychoric_matrix refuses the asymptotic covariance matrix's.

#include "quorvant/matrix.h"

namespace quorvant {
namespace {

/// The rules of the asymptotic covariance matrix, which polychoric_matrix
/// itself enforces.
MatrixOptionsProblem acov_problem(const MatrixOptions& options) {
    if (!options.acov) return MatrixOptionsProblem::none;
    if (options.method == Method::joint) return MatrixOptionsProblem::acov_with_joint;
    if (chosen_missing(options) == MissingData::pairwise) return MatrixOptionsProblem::acov_with_pairwise;
    return MatrixOptionsProblem::none;
}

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
    }
    return {};
}

}  // namespace

MatrixOptionsProblem MatrixOptions::check() const {
    if (max_evaluations < 1) return MatrixOptionsProblem::max_evaluations;
    if (interval_level && !(*interval_level > 0 && *interval_level < 1)) return MatrixOptionsProblem::interval_level;
    if (threads < 1) return MatrixOptionsProblem::threads;
    if (thresholds == ThresholdSource::item && method == Method::joint)
        return MatrixOptionsProblem::item_thresholds_with_joint;
    return acov_problem(*this);
}

std::string MatrixOptions::validate() const { return text_of(check()); }

std::string options_problem(const MatrixOptions& options) { return text_of(acov_problem(options)); }

}  // namespace quorvant
