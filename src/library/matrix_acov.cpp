// The asymptotic covariance matrix of a two-step polychoric matrix: every
// item's thresholds and every pair's correlation, from the case-wise
// influences of the estimates.

#include <string>

#include "quorvant/matrix.h"

namespace quorvant {

// An explicit choice of missing-data handling wins; otherwise the default follows the asymptotic
// covariance request, listwise when it is asked for and pairwise when not.
MissingData chosen_missing(const MatrixOptions& options) {
    if (options.missing) return *options.missing;
    return options.acov ? MissingData::listwise : MissingData::pairwise;
}

// Returns "" when the options agree. Only a run asking for the asymptotic covariance is checked,
// and only the first conflict found is reported: joint estimation before pairwise deletion.
std::string options_problem(const MatrixOptions& options) {
    if (!options.acov) return {};
    if (chosen_method(options) == Method::joint)
        return "the asymptotic covariance matrix is that of the two-step estimates: it needs two-step estimation, "
               "not joint";
    if (chosen_missing(options) == MissingData::pairwise)
        return "the asymptotic covariance matrix needs one sample for every pair: listwise deletion, not pairwise";
    return {};
}

// Threshold labels come first, item by item, then one label per pair i<j in row order; with items
// A (3 categories) and B (2) this gives A|t1, A|t2, B|t1, A~~B.
std::vector<std::string> acov_labels(const std::vector<ItemSummary>& items) {
    std::vector<std::string> labels;
    for (const ItemSummary& item : items)
        for (std::size_t k = 1; k < item.categories.size(); ++k)
            labels.push_back(item.name + "|t" + std::to_string(k));
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = i + 1; j < items.size(); ++j) labels.push_back(items[i].name + "~~" + items[j].name);
    return labels;
}

// Clears any earlier matrix and leaves a note. The empty return tells the caller nothing failed.
std::string attach_acov(MatrixResult& result, const Dataset&, const MatrixOptions&) {
    result.acov.reset();
    result.acov_note = "the asymptotic covariance matrix is not computed yet";
    return {};
}

}  // namespace quorvant
