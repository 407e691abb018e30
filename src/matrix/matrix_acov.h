#pragma once
// The pieces of the asymptotic covariance matrix that polychoric_matrix
// uses: the listwise subset of a data set and the products themselves.

#include <vector>

#include "quorvant/matrix.h"

namespace quorvant::detail {

/// The cases of `data` that answered every item usable with `model`, each
/// item recoded over them (its categories those these cases use). The items
/// stay in their order; an item not usable in `data` keeps its categories
/// and gets no codes, so that it stays out for the same reason.
Dataset listwise_subset(const Dataset& data, Model model);

/// result.acov from `data` (the data the pairs were fitted from, after any
/// listwise deletion), or result.acov_note saying why it is absent.
void compute_acov(MatrixResult& result, const Dataset& data, const MatrixOptions& options);

}  // namespace quorvant::detail
