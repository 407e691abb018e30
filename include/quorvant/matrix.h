#pragma once
// QUORVANT's matrix mode as a library: the polychoric correlation matrix of
// many items from raw responses. Each pair of items gets the table of the
// cases that answered both (pairwise deletion), and every estimate is
// quorvant::fit() of that table.
//
//     quorvant::Dataset data;  // code_item() of each column, or read_csv_file()
//     quorvant::MatrixOptions options;
//     options.threads = 2;
//     if (std::string e = options.validate(); !e.empty()) { report(e); return 1; }
//     quorvant::MatrixResult m = quorvant::polychoric_matrix(data, options);
//
// The table of pairs (quorvant/pair_columns.h) comes with this header; the
// files of the command line's matrix mode (the CSV data file, rho.csv,
// pairs.csv, matrix.json, the shards and their merge) are declared in
// quorvant/matrix_files.h.
//
// The results do not depend on the number of threads or on the order in
// which pairs finish: each pair is fitted alone and stored in its own slot.
// Nothing here throws across the interface; errors come back as one line of
// text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvant/pair_columns.h"
#include "quorvant/quorvant.h"

namespace quorvant {

// ---------------------------------------------------------------- data

/// The code of a missing response in DataItem::codes.
inline constexpr std::uint8_t kMissingCode = 255;

/// One item (a column of the data): its distinct observed codes in
/// increasing order, and each case's response as an index into them.
struct DataItem {
    std::string name;
    /// The distinct observed codes, increasing (all of them, even beyond 20).
    std::vector<long long> categories;
    /// Per case: the index of its code in `categories`, or kMissingCode.
    /// Empty when the item has more than kMaxCategories categories.
    std::vector<std::uint8_t> codes;

    /// Whether the item can enter a matrix fitted with `model`: 2 to
    /// max_categories(model) categories (10 with the grid, 20 with the exact
    /// model).
    bool usable(Model model = Model::exact) const {
        return static_cast<int>(categories.size()) >= kMinCategories &&
               static_cast<int>(categories.size()) <= max_categories(model);
    }
};

/// The responses of `cases` cases to some items, with optional case weights.
struct Dataset {
    std::vector<DataItem> items;
    /// One non-negative finite weight per case, or empty for weight 1.
    std::vector<double> weights;
    std::size_t cases = 0;
};

/// An item from its raw responses (nullopt = missing): the categories are
/// the distinct codes in increasing order.
DataItem code_item(std::string name, const std::vector<std::optional<long long>>& values);

/// The table of two items from the cases that answered both, built in one
/// pass over their codes. Categories that none of these cases uses are left
/// out and listed in dropped1 / dropped2.
struct PairTable {
    Table table;
    std::size_t cases = 0;          ///< cases that answered both items
    double total = 0;               ///< their total weight (= cases without weights)
    std::vector<long long> categories1;  ///< the codes of item 1 in the table's rows
    std::vector<long long> categories2;  ///< the codes of item 2 in the table's columns
    std::vector<long long> dropped1;     ///< codes of item 1 no such case uses
    std::vector<long long> dropped2;
};

/// Both items must have 1..kMaxCategories categories (codes not empty).
PairTable pair_table(const Dataset& data, int item1, int item2);

/// The table of two columns of codes from the cases that have both.
struct CodeTable {
    /// codes1.size() x codes2.size() counts; empty when either column has
    /// no case or more than kMaxCategories codes.
    Table table;
    std::size_t cases = 0;       ///< cases with both codes
    std::vector<double> codes1;  ///< the distinct codes of x among them, increasing
    std::vector<double> codes2;
};

/// The cross-tabulation of `x` and `y` (codes as doubles, NaN for a missing
/// one; the same length, else an empty result): the cases with both, each
/// column's distinct codes among them, and the count of each pair of codes,
/// counted as pair_table counts a pair of items.
CodeTable cross_table(const std::vector<double>& x, const std::vector<double>& y);

// ---------------------------------------------------------------- matrix

/// Two items by their index in MatrixResult::items (first < second).
struct ItemPair {
    int first = 0;
    int second = 0;
    friend bool operator==(const ItemPair&, const ItemPair&) = default;
};

/// Every pair of `items` items, row by row: (0,1), (0,2), ..., (1,2), ...
std::vector<ItemPair> all_pairs(int items);
/// Share `shard` (1..shards) of all_pairs(items): the pairs whose position
/// in that order, counted from 0, is shard - 1 modulo shards.
std::vector<ItemPair> shard_pairs(int items, int shard, int shards);

/// The indices in `data.items` of the items that enter a matrix fitted with
/// `model`, in order.
std::vector<int> usable_items(const Dataset& data, Model model = Model::exact);

/// Why item `item` of `data` does not enter a matrix fitted with `model`
/// ("has 12 categories (at most 10 with the grid model; the exact model
/// takes up to 20)", ...), or "" when it does. `exact_option` names the
/// way to choose the exact model where the grid takes too few categories
/// (the library's words by default; the command line gives "--model exact").
std::string left_out_reason(const Dataset& data, int item, Model model,
                            std::string_view exact_option = "the exact model");

/// An item name as a message shows it, safe to print on a terminal: control
/// characters (a line end, an escape sequence's ESC, DEL, the C1 controls)
/// as escapes such as \n, \t and \x1b, and bytes that are not UTF-8 as
/// \xNN; every other character as it is. The messages, notes and reasons
/// of the matrix mode show names this way.
std::string printable_name(std::string_view name);

/// The rules of MatrixOptions, each a value that MatrixOptions::check()
/// gives for the first one the options break. A surface (the command line,
/// Python, R) that states a problem in its own terms switches on these.
enum class MatrixOptionsProblem {
    none,
    max_evaluations,             ///< fewer than 1
    interval_level,              ///< set, but not strictly between 0 and 1
    threads,                     ///< fewer than 1
    item_thresholds_with_joint,  ///< ThresholdSource::item with joint estimation
    acov_with_joint,             ///< acov with joint estimation
    acov_with_pairwise,          ///< acov with pairwise deletion asked for
    acov_with_conditional_se,    ///< acov with the conditional two-step standard error
    correct,                     ///< a zero-cell correction that is negative or not finite
};

struct MatrixOptions {
    /// Two-step estimation by default (see Method), or joint.
    Method method = Method::two_step;
    /// The likelihood model of every pair: the exact bivariate normal (the
    /// default; items of 2 to 20 categories) or the 51-point grid of the
    /// file program (2 to 10).
    Model model = Model::exact;
    bool standard_errors = true;
    /// Level of each pair's profile-likelihood interval of rho; none if empty.
    std::optional<double> interval_level;
    int max_evaluations = 5000;
    /// Pairs whose table has fewer cases get no estimate (and a note).
    std::size_t min_cases = 10;
    /// Threads fitting pairs at once (at least 1).
    unsigned threads = 1;
    /// The pairs to fit (indices into MatrixResult::items); all when empty.
    std::optional<std::vector<ItemPair>> pairs;
    /// Called from the calling thread with the pairs done and the total,
    /// after each pair and at least every 100 ms; returning false stops the
    /// run: no pair is started after that, and the result is marked
    /// cancelled once the pairs under way end.
    std::function<bool(std::size_t done, std::size_t total)> progress;
    /// Compute the nearest positive-definite correlation matrix as well.
    bool smooth = false;

    /// Two-step estimation: each pair's thresholds from its own table
    /// (pair), or each item's from every case that answered it (item), held
    /// in every pair (a pair whose table leaves out a category of an item
    /// falls back to its own, with a note). Item thresholds with joint
    /// estimation are an error of every pair.
    ThresholdSource thresholds = ThresholdSource::pair;

    /// Which cases the pairs come from (see MissingData). Unset: pairwise,
    /// or listwise when the asymptotic covariance matrix is asked for.
    std::optional<MissingData> missing;
    /// Compute the asymptotic covariance matrix of all thresholds and
    /// correlations (MatrixResult::acov). It needs two-step estimation and
    /// listwise deletion; with joint estimation or pairwise deletion asked
    /// for explicitly, the run is refused (options_problem). A run of some
    /// pairs only (a shard) fits them as the whole run would and keeps each
    /// pair's influence; merge_shards and attach_acov complete the matrix.
    /// While it is computed, `progress` is asked between blocks of cases
    /// with every pair done; false stops it and marks the result cancelled.
    bool acov = false;

    /// The standard error of a two-step rho (see FitOptions::two_step_se):
    /// robust, the default, or conditional on the thresholds. The
    /// asymptotic covariance matrix needs the robust one.
    SeMethod two_step_se = SeMethod::robust;
    /// A zero-cell correction of every pair's table (see ZeroCellCorrection),
    /// none by default: the table of the pair's cases, a category none of
    /// them uses left out first (as psych drops empty rows and columns
    /// before it corrects); the pair's notes say how many cells were
    /// filled. Item thresholds stay those of the items' own margins.
    ZeroCellCorrection correct;

    /// The first rule these options break, or MatrixOptionsProblem::none.
    MatrixOptionsProblem check() const;
    /// Why these options cannot be run, in the library's words, or "" when
    /// they can. Never throws.
    std::string validate() const;
};

/// The options with which polychoric_matrix computes the matrix `peer`
/// computes by default on the same data: fit_options_like(peer)'s method,
/// model, zero-cell correction and standard error, with the peer's
/// thresholds, deletion and smoothing (lavaan: each item's thresholds,
/// listwise; psych: each item's thresholds, pairwise, smoothed; polycor:
/// each pair's thresholds, listwise). Options set after it override it.
/// docs/PEERS.md says what differs among the peers and why.
MatrixOptions matrix_options_like(Peer peer);

/// The deletion `options` select: MatrixOptions::missing when set, else
/// listwise with the asymptotic covariance matrix and pairwise without.
MissingData chosen_missing(const MatrixOptions& options);

/// How many items polychoric_matrix(data, options) fits, those of
/// MatrixResult::items: the usable items of the data, or with listwise
/// deletion those usable among the cases that answered every item (an item
/// constant there is left out). Shares of the pairs (shard_pairs) are
/// numbered over these.
int matrix_item_count(const Dataset& data, const MatrixOptions& options);

/// Why polychoric_matrix refuses `options`, or "": the asymptotic
/// covariance matrix with joint estimation or with pairwise deletion
/// (MatrixOptions::validate()'s words). polychoric_matrix returns it as
/// MatrixResult::error; the other rules of validate() it leaves to the
/// caller (item thresholds with joint estimation are an error of every
/// pair, threads below 1 are one thread).
std::string options_problem(const MatrixOptions& options);

/// What is known of one item in the matrix.
struct ItemSummary {
    std::string name;
    std::vector<long long> categories;
    std::vector<double> counts;      ///< weighted count of each category
    std::size_t cases = 0;           ///< cases that answered the item
    std::vector<double> thresholds;  ///< marginal_thresholds(counts)
};

/// One pair's outcome.
struct PairResult {
    int item1 = 0;  ///< index into MatrixResult::items
    int item2 = 0;
    std::size_t cases = 0;
    std::vector<long long> categories1;  ///< codes in the table fitted
    std::vector<long long> categories2;
    /// Why there is no estimate, or what was done to the table.
    std::vector<std::string> notes;
    /// The fit; absent when the pair was not fitted (too few cases, a
    /// category left alone, or a cancelled run).
    std::optional<FitResult> fit;
    /// The estimate that goes into the matrix, if any.
    std::optional<double> rho;
    std::optional<double> se;
    /// The outcome: the identifier of the fit's status (status_name:
    /// converged, limit_in_search, ...) or too_few_cases, too_few_categories,
    /// not_run.
    std::string status;
    /// With MatrixOptions::acov: the influence of one case on rho, for a
    /// case in each cell of the table (rows x cols, row-major, the rows and
    /// columns of categories1 and categories2); empty otherwise or without
    /// an estimate. See AsymptoticCovariance.
    std::vector<double> influence;
};

/// The asymptotic covariance matrix of the two-step estimates: every
/// item's thresholds, then every pair's correlation.
///
/// The statistics are, in this order, the thresholds of each item in turn
/// ("A1|t1", "A1|t2", ..., "A2|t1", ...), then the correlation of each pair
/// in the order of all_pairs ("A1~~A2", "A1~~A3", ..., "A2~~A3", ...). With
/// N the total weight of the cases (their number without weights) and
/// IF(i) the vector of the influences of case i on the statistics,
///
///     values = N * sum over cases of w(i) IF(i) IF(i)'
///
/// the matrix an SEM program takes as the asymptotic covariance matrix of
/// the sample statistics (lavaan's NACOV, its Gamma): divided by N it is
/// their covariance. The pairs' robust standard errors carry the factor
/// N / (N - 1) besides: their squares are the diagonal over N - 1.
/// docs/ACOV.md defines the influences.
struct AsymptoticCovariance {
    std::vector<std::string> labels;  ///< one per statistic, in order
    /// labels.size() squared values, row-major, symmetric.
    std::vector<double> values;
    /// The cases behind it (those that answered every item) and their
    /// total weight N (equal to cases without weights).
    std::size_t cases = 0;
    double total = 0;

    std::size_t size() const { return labels.size(); }
};

struct MatrixResult {
    std::vector<ItemSummary> items;
    /// One message per item left out (fewer than 2 categories, or more than
    /// max_categories of the model).
    std::vector<std::string> left_out;
    /// The pairs fitted, in the order of all_pairs (a shard has only its own).
    std::vector<PairResult> pairs;
    /// items x items, row-major; rho 1 and se empty on the diagonal, empty
    /// where a pair has no estimate (or was not part of this run).
    std::vector<std::optional<double>> rho;
    std::vector<std::optional<double>> se;
    /// Smallest eigenvalue of rho, when every pair has an estimate.
    std::optional<double> smallest_eigenvalue;
    /// The nearest positive-definite correlation matrix (row-major), when
    /// asked for and every pair has an estimate.
    std::optional<std::vector<double>> smoothed;
    bool cancelled = false;
    /// Whether every pair of the matrix is in `pairs` (not a shard).
    bool complete = false;
    /// Why no matrix was computed (a malformed Dataset built by hand, a
    /// progress callback that threw), or ""; the result is then empty.
    std::string error;
    /// data_fingerprint() of the data and options the pairs were fitted
    /// from: shards and parts of one matrix carry the same one.
    std::string fingerprint;
    /// The deletion the pairs were fitted with, and the cases behind them:
    /// all the cases of the data (pairwise), or those that answered every
    /// usable item (listwise).
    MissingData missing = MissingData::pairwise;
    std::size_t cases = 0;
    /// The asymptotic covariance matrix, when asked for, the run is
    /// complete and every pair has an estimate; acov_note says why not
    /// otherwise ("" when it was not asked for or is given).
    std::optional<AsymptoticCovariance> acov;
    std::string acov_note;

    std::size_t size() const { return items.size(); }
};

/// The matrix of the usable items of `data`. Never throws. A Dataset built
/// by hand is checked first (codes below each item's category count or
/// kMissingCode, one code and at most one finite non-negative weight per
/// case); a malformed one gives an empty result with MatrixResult::error
/// set. A progress callback that throws stops the run as returning false
/// does (the result is cancelled) and sets MatrixResult::error.
MatrixResult polychoric_matrix(const Dataset& data, const MatrixOptions& options);

/// What is wrong with a Dataset built by hand, or "" when it is well formed.
std::string dataset_problem(const Dataset& data);

/// A 64-bit FNV-1a hash, as 16 lower-case hex digits, of what decides the
/// pairs' results: every item's name, categories and codes, the weights,
/// and the options that change a fit (method, model, standard errors,
/// interval level, evaluation limit, fewest cases, threshold source,
/// listwise deletion and the asymptotic covariance matrix). Not
/// the file's name, the threads or the pairs chosen: the shards of one
/// matrix share it, and merge refuses shards that do not.
std::string data_fingerprint(const Dataset& data, const MatrixOptions& options);

/// Fills rho, se, the smallest eigenvalue and (when `smooth`) the smoothed
/// matrix from result.pairs; polychoric_matrix and merge_shards call it.
void finish_matrix(MatrixResult& result, bool smooth);

/// Parts of one matrix (shard files, or results of some pairs each) grouped
/// by a key they must share (a fingerprint, a model): the groups in the
/// order of their first part, and the group most parts are in. merge and
/// the Python module's combine_matrices name the odd parts from it.
struct KeyGroups {
    /// Each distinct key with the positions of the parts that have it.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    /// The index in `groups` of the largest group; groups.size() when two
    /// or more are equally large (no majority).
    std::size_t most = 0;

    bool agree() const { return groups.size() < 2; }
    bool has_majority() const { return most < groups.size(); }
};
KeyGroups group_keys(const std::vector<std::string>& keys);

/// Computes result.acov (or sets result.acov_note) for a complete result
/// fitted with MatrixOptions::acov from `data`, the data set it came from
/// (all of it: the listwise deletion is done again here). Returns an error
/// line when `data` is not that data set (another fingerprint), else "".
/// options.threads share the products; the values do not depend on their
/// number.
std::string attach_acov(MatrixResult& result, const Dataset& data, const MatrixOptions& options);

/// The labels of the statistics of the asymptotic covariance matrix of
/// `items` (see AsymptoticCovariance).
std::vector<std::string> acov_labels(const std::vector<ItemSummary>& items);

/// The smallest eigenvalue of the symmetric n x n matrix `m` (row-major).
double smallest_eigenvalue(const std::vector<double>& m, int n);
/// The nearest correlation matrix to `m` whose eigenvalues are at least
/// `min_eigenvalue`, by alternating projections with Dykstra's correction.
std::vector<double> nearest_correlation(const std::vector<double>& m, int n, double min_eigenvalue = 1e-8);

}  // namespace quorvant
