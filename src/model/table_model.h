#pragma once
// The seam between the estimation and a likelihood model of an r x c table:
// the pair models' interface (model/pair_model.h), which is all the one
// estimation driver sees, and the table's own quantities at the latest
// evaluation in the terms every report of a table uses: the thresholds, the
// expected counts, each cell's terms (for the two-step standard errors)
// and the floor of the expected counts.

#include <span>

#include "model/cell_terms.h"
#include "model/pair_model.h"

namespace quorvant {

class TableModel : public PairModel {
public:
    /// Rater 1's rows - 1 and rater 2's cols - 1 thresholds.
    virtual std::span<const double> thresholds1() const = 0;
    virtual std::span<const double> thresholds2() const = 0;
    /// The expected count of each cell, row-major.
    virtual std::span<const double> expected() const = 0;
    /// The smallest expected count the model allows (0: none); the G2 of
    /// independence is floored alike.
    virtual double expected_floor() const { return 0.0; }
    /// Each cell's probability with its derivatives in rho and the
    /// thresholds, at the latest evaluation (model/cell_terms.h).
    virtual void cell_terms(std::span<CellTerms> out) const = 0;
};

}  // namespace quorvant
