#pragma once
// fit() with the model state it ends in, for the library's own routines that
// go on from a fit (the profile curve of rho).

#include <memory>
#include <string>
#include <vector>

#include "model/model_state.h"
#include "quorvant/quorvant.h"

namespace quorvant {

/// fit() without its guard against exceptions; when `fitted` is given and the
/// search ran, it receives the state at the estimate.

/// What is wrong with `t` as rater `rater`'s thresholds of a rater with `n`
/// categories (n - 1 finite, increasing values), or "". `kind` names them in
/// the message: "start" or "two-step".
std::string threshold_problem(const std::vector<double>& t, int n, int rater, const std::string& kind);

FitResult fit_checked(const Table& table, const FitOptions& options, std::unique_ptr<ModelState>* fitted);

}  // namespace quorvant
