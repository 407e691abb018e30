#pragma once
// fit() with the model it ends in, for the library's own routines that go
// on from a fit (the profile curve of rho).

#include <memory>
#include <string>
#include <vector>

#include "model/exact_model.h"
#include "model/grid_model.h"
#include "model/model_state.h"
#include "quorvant/quorvant.h"

namespace quorvant {

/// A fitted table: its model at the estimate. The grid model works on a
/// model state of its own. After fit_checked() returns only the model's
/// quantities and its profile may be asked for, not new evaluations (the
/// observers and start values it was made with are gone).
struct FittedTable {
    std::unique_ptr<ModelState> state;  ///< the grid's
    std::unique_ptr<GridModel> grid;
    std::unique_ptr<ExactModel> exact;

    TableModel& model() { return grid ? static_cast<TableModel&>(*grid) : *exact; }
};

/// What is wrong with `t` as rater `rater`'s thresholds of a rater with `n`
/// categories (n - 1 finite, increasing values), or "". `kind` names them in
/// the message: "start" or "two-step".
std::string threshold_problem(const std::vector<double>& t, int n, int rater, const std::string& kind);

/// fit() without its guard against exceptions; when `fitted` is given and the
/// estimation ran, it receives the fitted table.
FitResult fit_checked(const Table& table, const FitOptions& options, std::unique_ptr<FittedTable>* fitted);

}  // namespace quorvant
