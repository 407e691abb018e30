#include "library/fit_exact.h"

namespace quorvant {

void fit_exact(int rows, int cols, const std::vector<double>& counts, const FitOptions& options, FitResult& r) {
    (void)rows, (void)cols, (void)counts, (void)options;
    r.status = FitStatus::invalid_input;
    r.message = "the exact model is not available yet";
}

}  // namespace quorvant
