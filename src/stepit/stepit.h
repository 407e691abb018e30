#pragma once
// The STEPIT direct-search minimizer with pattern moves, its error analysis
// and its trace records in STEPIT.OUT.
//
// The minimizer sees the objective only through `Objective`: a function that
// evaluates the model at s.X and leaves the value in s.OBJVAL. The program
// passes OBJFUN; tests pass any function written against the same state.

#include "driver/model_state.h"
#include "textio/run_files.h"

namespace quorvant {

using Objective = void (*)(ModelState& s, RunFiles& io);


/// Minimises the objective over s.X(1..NVAR) from the settings XLOW, XHIGH,
/// XSTEP, XSTEPMIN and MATRIX; on return X holds the best point, OBJVAL its
/// value (recomputed there), ERRMAT the error matrix, NITER the search's
/// computations and NEVAL the computations since convergence. Returns how
/// the error analysis ended, which is also kept in ERRSTATUS.
/// Without `error_analysis` the search ends at convergence: the point is
/// evaluated once more and ERRSTATUS stays NotRun.
ErrorStatus STEPIT(ModelState& s, RunFiles& io, Objective objective, bool error_analysis = true);

/// The cosine threshold for pattern moves with n parameters.
double cosine_threshold(int n);

}  // namespace quorvant
