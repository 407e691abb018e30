#pragma once
// fit() with the model state it ends in, for the library's own routines that
// go on from a fit (the profile curve of rho).

#include <memory>

#include "model/model_state.h"
#include "quorvant/quorvant.h"

namespace quorvant {

/// fit() without its guard against exceptions; when `fitted` is given and the
/// search ran, it receives the state at the estimate.
FitResult fit_checked(const Table& table, const FitOptions& options, std::unique_ptr<ModelState>* fitted);

}  // namespace quorvant
