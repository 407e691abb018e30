#pragma once
// polyserial() on a model the caller keeps: a routine that fits many pairs
// (one model per thread) reuses the model's storage, so that a pair
// allocates only when it has more cases than any before.

#include <span>

#include "model/polyserial_model.h"
#include "quorvant/polyserial.h"

namespace quorvant {

/// polyserial() with `model` as the workspace. Never throws for bad input
/// (FitStatus::invalid_input); an exception of the standard library
/// (allocation) passes through.
PolyserialResult fit_polyserial(PolyserialModel& model, std::span<const double> x, std::span<const int> y,
                                std::span<const double> weights, const PolyserialOptions& options);

/// What is wrong with `x` as a continuous variable of `weights.size()`
/// cases (or x.size() when empty), in the caller's words: `name` names it
/// ("x"). Empty when it can be used.
std::string continuous_problem(std::span<const double> x, std::span<const double> weights, const char* name);

}  // namespace quorvant
