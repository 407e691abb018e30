#pragma once
// The statuses and estimation methods of QUORVANT, each with the one
// identifier every output shows (OUTPUT.json, matrix.json, pairs.csv, the
// Python module, the pages, the batch summary) and the words a person reads.
// Both come from the tables below and from nowhere else; docs/NAMES.md lists
// them beside the names of the other quantities.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quorvant {

/// How rho is estimated.
///
/// Defaults: one table (FitOptions::method) is fitted jointly, the pairs of a
/// matrix (MatrixOptions::method) in two steps, where the thresholds of an
/// item are the same in every pair it enters.
enum class Method {
    joint,     ///< rho and all thresholds by maximum likelihood
    two_step,  ///< thresholds fixed from the marginal proportions, rho alone estimated
};

/// The likelihood model of the table.
///
/// The exact model is the default of the library (FitOptions::model,
/// MatrixOptions::model), `quorvant matrix`, Python and R; the file program
/// keeps the grid for its INPUT.qv tables (its files are its reports) unless
/// `--model exact` is given. `--model grid` and model="grid" choose the grid
/// anywhere.
enum class Model {
    grid,   ///< the 51-point latent grid: each rater's categories given a grid point, mixed over the grid
    exact,  ///< the bivariate normal distribution itself: each cell a rectangle under it
};

/// What a standard error of rho stands for.
enum class SeMethod {
    model_based,  ///< the inverse of the information matrix of the parameters estimated (joint estimation)
    robust,       ///< two-step: a sandwich of case-wise scores that counts the estimated thresholds
    conditional,  ///< two-step: the thresholds taken as known (the inverse information of rho alone)
};

/// Where the two-step thresholds of a pair of items in the matrix come from.
///
/// With complete data both give the same thresholds. With missing responses
/// `item` holds each item at the same thresholds in every pair, as programs
/// that take the thresholds from each variable's own cases do, so that the
/// matrix can be compared with theirs directly.
enum class ThresholdSource {
    pair,  ///< the margins of the pair's table (the cases that answered both items)
    item,  ///< each item's margin over every case that answered it
};

/// Which cases the pairs of a matrix are fitted from.
///
/// Pairwise deletion uses every case that answered both items of a pair;
/// listwise deletion only the cases that answered every item of the matrix,
/// so that all pairs come from one sample (as the asymptotic covariance
/// matrix of the estimates needs).
enum class MissingData {
    pairwise,  ///< each pair from the cases that answered both of its items
    listwise,  ///< every pair from the cases that answered every item
};

/// A program whose conventions a preset reproduces (fit_options_like,
/// matrix_options_like; `--like`, like= in Python and R). docs/PEERS.md
/// says what each sets and why.
enum class Peer {
    lavaan,   ///< lavaan's lavCor(): two-step, listwise, each item's thresholds, 0.5 in empty cells of 2 x 2 tables
    psych,    ///< psych's polychoric(): two-step, pairwise, each item's thresholds, 0.5 in every empty cell, smoothed
    polycor,  ///< polycor's hetcor(): two-step, listwise, each pair's thresholds, conditional standard errors
};

/// Which tables a zero-cell correction touches, and how.
enum class CorrectedTables {
    /// Every table: C added to each empty cell (psych's form).
    all,
    /// Only a 2 x 2 table with one empty cell: C added to that cell and to
    /// the cell diagonal to it and taken from the other two, so that the
    /// margins stay as they were (lavaan's zero.add with zero.keep.margins).
    /// Where a cell to be lowered holds less than C (case weights), C is
    /// only added to the empty cell.
    two_by_two,
};

enum class FitStatus {
    converged,                ///< the search converged (see error_analysis for the standard errors)
    limit_in_search,          ///< the evaluation limit was reached before the search converged
    limit_in_error_analysis,  ///< the search converged; the limit was reached in the error analysis
    unused_category,          ///< a category no case uses, with EmptyCategories::refuse (or too few left)
    invalid_input,            ///< the table or the options are malformed (see message)
};

enum class ErrorAnalysisStatus {
    complete,           ///< every variance is positive: standard errors and covariance are given
    not_run,            ///< not asked for, or the run ended before it
    singular,           ///< the matrix of second derivatives could not be inverted
    out_of_range,       ///< its determinant left the range of a double
    negative_variance,  ///< the inverse has a variance that is not positive
    rho_at_bound,       ///< the correlation lies at its bound: the likelihood does not exclude |rho| = 1 (see
                        ///< FitResult::at_boundary), or the analysis had to move it back inside; no standard
                        ///< error is given
};

namespace names {

/// One value of an enumeration: the identifier outputs show and its words.
template <class E>
struct Entry {
    E value;
    std::string_view name;
    std::string_view words;
};

inline constexpr std::array<Entry<Method>, 2> kMethods{{
    {Method::joint, "joint", "joint estimation"},
    {Method::two_step, "two_step", "two-step estimation"},
}};

inline constexpr std::array<Entry<Model>, 2> kModels{{
    {Model::grid, "grid", "51-point latent grid"},
    {Model::exact, "exact", "exact bivariate normal"},
}};

inline constexpr std::array<Entry<SeMethod>, 3> kSeMethods{{
    {SeMethod::model_based, "model_based", "inverse of the information matrix"},
    {SeMethod::robust, "robust", "sandwich of case-wise scores, the thresholds' uncertainty counted"},
    {SeMethod::conditional, "conditional", "conditional on the thresholds, taken as known"},
}};

inline constexpr std::array<Entry<ThresholdSource>, 2> kThresholdSources{{
    {ThresholdSource::pair, "pair", "thresholds from the margins of each pair's table"},
    {ThresholdSource::item, "item", "thresholds from every case that answered the item"},
}};

inline constexpr std::array<Entry<MissingData>, 2> kMissingData{{
    {MissingData::pairwise, "pairwise", "each pair from the cases that answered both items"},
    {MissingData::listwise, "listwise", "every pair from the cases that answered every item"},
}};

inline constexpr std::array<Entry<Peer>, 3> kPeers{{
    {Peer::lavaan, "lavaan", "lavaan's lavCor()"},
    {Peer::psych, "psych", "psych's polychoric()"},
    {Peer::polycor, "polycor", "polycor's hetcor()"},
}};

inline constexpr std::array<Entry<CorrectedTables>, 2> kCorrectedTables{{
    {CorrectedTables::all, "all", "every empty cell of every table"},
    {CorrectedTables::two_by_two, "2x2", "the empty cell of a 2 x 2 table, its margins kept"},
}};

inline constexpr std::array<Entry<FitStatus>, 5> kFitStatuses{{
    {FitStatus::converged, "converged", "converged"},
    {FitStatus::limit_in_search, "limit_in_search", "evaluation limit reached in the search"},
    {FitStatus::limit_in_error_analysis, "limit_in_error_analysis", "evaluation limit reached in the error analysis"},
    {FitStatus::unused_category, "unused_category", "a category is not used"},
    {FitStatus::invalid_input, "invalid_input", "invalid input"},
}};

inline constexpr std::array<Entry<ErrorAnalysisStatus>, 6> kErrorAnalysisStatuses{{
    {ErrorAnalysisStatus::complete, "complete", "complete"},
    {ErrorAnalysisStatus::not_run, "not_run", "not run"},
    {ErrorAnalysisStatus::singular, "singular", "the matrix of second derivatives is singular"},
    {ErrorAnalysisStatus::out_of_range, "out_of_range", "the determinant left the range of a double"},
    {ErrorAnalysisStatus::negative_variance, "negative_variance", "a variance is negative"},
    {ErrorAnalysisStatus::rho_at_bound, "rho_at_bound", "the correlation lies at its bound"},
}};

constexpr const auto& table_of(Method) { return kMethods; }
constexpr const auto& table_of(Model) { return kModels; }
constexpr const auto& table_of(SeMethod) { return kSeMethods; }
constexpr const auto& table_of(ThresholdSource) { return kThresholdSources; }
constexpr const auto& table_of(MissingData) { return kMissingData; }
constexpr const auto& table_of(Peer) { return kPeers; }
constexpr const auto& table_of(CorrectedTables) { return kCorrectedTables; }
constexpr const auto& table_of(FitStatus) { return kFitStatuses; }
constexpr const auto& table_of(ErrorAnalysisStatus) { return kErrorAnalysisStatuses; }

/// The place of `value` in its table, or -1. (An index, not a pointer: a
/// comparison of pointers is not a constant expression under the sanitizers'
/// instrumentation.)
template <class E>
constexpr int find(E value) {
    const auto& table = table_of(value);
    for (std::size_t k = 0; k < table.size(); ++k)
        if (table[k].value == value) return static_cast<int>(k);
    return -1;
}

}  // namespace names

/// The identifier of a status or method, as JSON, CSV and Python show it:
/// "converged", "limit_in_search", "rho_at_bound", "two_step", ...
template <class E>
constexpr std::string_view status_name(E value) {
    const int k = names::find(value);
    return k >= 0 ? names::table_of(value)[static_cast<std::size_t>(k)].name : std::string_view("unknown");
}
constexpr std::string_view method_name(Method m) { return status_name(m); }

/// The words for a status or method, for people: "evaluation limit reached
/// in the search", "the correlation lies at its bound", ...
template <class E>
constexpr std::string_view describe(E value) {
    const int k = names::find(value);
    return k >= 0 ? names::table_of(value)[static_cast<std::size_t>(k)].words : std::string_view("unknown");
}

/// The value whose identifier is `name`, if any; parse<Method> also takes
/// "twostep" and "two-step", as earlier outputs and options wrote it.
template <class E>
constexpr std::optional<E> parse(std::string_view name) {
    if constexpr (std::is_same_v<E, Method>)
        if (name == "twostep" || name == "two-step") return Method::two_step;
    for (const auto& e : names::table_of(E{}))
        if (e.name == name) return e.value;
    return std::nullopt;
}

}  // namespace quorvant
