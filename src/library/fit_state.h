#pragma once
// fit() with the model state it ends in, for the library's own routines that
// go on from a fit (the profile curve of rho).

#include <memory>

#include "model/model_state.h"
#include "quorvant/quorvant.h"

namespace quorvant {

/// fit() without its guard against exceptions; when `fitted` is given and the
/// search ran, it receives the state at the estimate.
/// The method `options` select: Method::two_step when the earlier switch
/// FitOptions::two_step is set, else FitOptions::method.
Method chosen_method(const FitOptions& options);

FitResult fit_checked(const Table& table, const FitOptions& options, std::unique_ptr<ModelState>* fitted);

}  // namespace quorvant
