#pragma once
// The file program's model state, estimated by the one driver
// (fit/estimate.h): the grid model works on the state itself; the exact
// model is fitted beside it and its estimate put into the state, so that
// the program's reports read either alike.

#include <memory>

#include "fit/estimate.h"
#include "model/exact_model.h"
#include "model/grid_model.h"
#include "model/model_state.h"

namespace quorvant {

/// The grid model on `s` (NCATR, NPAT, OBS, NTOT, TWOSTEP and MAXEVAL
/// filled): the set-up, `start`'s values, the search and its error
/// analysis (without `error_analysis` the search ends at convergence). The
/// state then holds the estimate, or the point evaluated last at the
/// evaluation limit, and AT_BOUNDARY.
Estimate estimate(ModelState& s, GridStart& start, EvaluationObserver& evaluations, SearchObserver& search,
                  bool error_analysis = true);

/// The exact model for the same state: the state set up as for the grid (the report's table
/// statistics, START.qv's values), the exact model fitted by the driver
/// from the same start (START.qv's, or the default one fit() takes), and its
/// estimate put into the state the reports read, in the state's terms: rho
/// as |rho| in NEGCOR's orientation, the covariance flipped with it.
/// The fitted model goes to `fitted` when given (its profile of rho).
Estimate estimate_exact(ModelState& s, GridStart& start, EvaluationObserver& evaluations, SearchObserver& search,
                        std::unique_ptr<ExactModel>* fitted = nullptr, bool error_analysis = true);

}  // namespace quorvant
