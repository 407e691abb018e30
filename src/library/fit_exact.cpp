#include "library/fit_exact.h"

#include "library/estimate.h"

namespace quorvant {

void fit_exact(int rows, int cols, const std::vector<double>& counts, const FitOptions& options, FitResult& r) {
    (void)rows, (void)cols, (void)counts, (void)options;
    r.status = FitStatus::invalid_input;
    r.message = "the exact model is not available yet";
}

EstimateOutcome estimate_exact(ModelState& s, EstimateHooks& hooks, SearchObserver& search, bool error_analysis) {
    (void)s, (void)hooks, (void)search, (void)error_analysis;
    return {EstimateEnd::limit_in_search, {}};
}

}  // namespace quorvant
