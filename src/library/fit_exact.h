#pragma once
// fit() with the exact bivariate-normal model: the table's cells are
// rectangles under the bivariate normal distribution, fitted by Newton's
// method on the analytic derivatives (model/exact_model.h).

#include <vector>

#include "quorvant/quorvant.h"

namespace quorvant {

/// Fits the exact model to the rows x cols table `counts` (row-major, every
/// category used) with `options`, and fills `r` from the estimate on: the
/// caller has set its method, model, size, dropped categories and message.
void fit_exact(int rows, int cols, const std::vector<double>& counts, const FitOptions& options, FitResult& r);

/// The profile G2 of the exact model at each of `rhos` (inside (-1, 1)) for
/// `fitted`, the converged exact fit of `table`.
std::vector<ProfilePoint> exact_profile(const Table& table, const FitResult& fitted, const std::vector<double>& rhos);

}  // namespace quorvant
