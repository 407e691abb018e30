#pragma once
// QUORVANT as a library: the polychoric correlation of an r x c table of
// counts, fitted in memory by maximum likelihood over the 51-point latent
// grid, with each rater's thresholds, standard errors and fit tests.
//
//     quorvant::Table table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}});
//     quorvant::FitResult r = quorvant::fit(table, {});
//     if (r.usable() && r.has_standard_errors()) use(r.rho, *r.se);
//
// fit() is reentrant: everything it uses belongs to the call, it touches no
// file and no global state, and it may run in many threads at once. It never
// throws; malformed input gives FitStatus::invalid_input with a message, and
// so does a table beyond the range of count ratios the model fits right (a
// category holding fewer than 1 in 1e18 of the cases for the exact model,
// 1 in 5e6 for the grid, or a grid total above 1e13; docs/STATISTICS.md).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvant/names.h"

namespace quorvant {

inline constexpr int kMinCategories = 2;       ///< fewest categories of a rater
inline constexpr int kMaxCategories = 20;      ///< most categories of a rater (the exact model's limit)
inline constexpr int kMaxGridCategories = 10;  ///< most categories of a rater in the grid model

/// The most categories of a rater that `model` fits.
constexpr int max_categories(Model model) { return model == Model::grid ? kMaxGridCategories : kMaxCategories; }

/// An r x c table of non-negative counts: rows are rater 1's categories,
/// columns rater 2's, both in their order on the scale. Counts need not be
/// whole numbers (case weights). The constructors never throw for bad
/// contents; fit() checks the table and reports what is wrong.
class Table {
public:
    Table() = default;
    /// From rows of counts; rows of unequal length make an invalid table.
    Table(const std::vector<std::vector<double>>& rows);  // NOLINT(google-explicit-constructor): {{...}} reads naturally
    /// From `rows` x `cols` counts in row-major order.
    Table(int rows, int cols, std::vector<double> counts);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    /// The count of row r, column c (0-based).
    double operator()(int r, int c) const { return counts_[static_cast<std::size_t>(r) * cols_ + c]; }
    /// All counts, row-major.
    const std::vector<double>& counts() const { return counts_; }

    /// What makes the table unusable, or empty when it can be fitted: a size
    /// outside 2..20 (fit() holds the grid model to 2..10), ragged rows, a count that is negative, NaN or infinite,
    /// or a nonzero count outside 1e-100..1e100.
    std::string problem() const;

private:
    int rows_ = 0;
    int cols_ = 0;
    std::vector<double> counts_;
    bool ragged_ = false;
};

/// What fit() does with a category that no case uses.
enum class EmptyCategories {
    drop,    ///< leave it out of the fit and name it in FitResult::dropped_rows / dropped_cols
    refuse,  ///< end with FitStatus::unused_category, as the file program does
};

/// Start values: the signed correlation and, for joint estimation, each
/// rater's increasing thresholds (rows - 1 and cols - 1 values, after any
/// dropped category is removed). Two-step estimation reads only rho.
struct StartValues {
    double rho = 0;
    std::vector<double> thresholds1;
    std::vector<double> thresholds2;
};

/// Two-step thresholds the caller holds in place of those of the table's
/// margins, e.g. each item's thresholds from every case that answered it.
struct TwoStepThresholds {
    /// Rater 1's rows - 1 and rater 2's cols - 1 thresholds, finite and
    /// strictly increasing, for the table as given (every category used).
    std::vector<double> thresholds1;
    std::vector<double> thresholds2;
    /// The cases that gave the thresholds beyond those of the table, for the
    /// robust standard error: the weighted count of each of rater 1's rows
    /// categories among the cases that rated with rater 1 alone (empty:
    /// none), and of rater 2's cols categories among those that rated with
    /// rater 2 alone. Their threshold scores enter the sandwich.
    std::vector<double> outside1;
    std::vector<double> outside2;
};

/// A zero-cell correction: a count C added to empty cells of a table
/// before it is fitted, so that no observed proportion is zero, as some
/// programs do by default. None (C = 0) by default.
///
///     ZeroCellCorrection{0.5}                                // psych's form
///     ZeroCellCorrection{0.5, CorrectedTables::two_by_two}   // lavaan's
struct ZeroCellCorrection {
    double add = 0;  ///< C; 0: no correction
    CorrectedTables tables = CorrectedTables::all;

    constexpr bool none() const { return add == 0; }
    friend constexpr bool operator==(const ZeroCellCorrection&, const ZeroCellCorrection&) = default;
};

struct FitOptions {
    /// Joint estimation of rho and all thresholds (the default for one
    /// table), or two-step: thresholds fixed from the marginal proportions,
    /// only rho estimated.
    Method method = Method::joint;
    /// The likelihood model: the exact bivariate normal (the default), which
    /// takes up to 20 categories per rater and stays right as |rho| nears 1,
    /// or the 51-point latent grid that the file program fits (2 to 10
    /// categories; its results match the file program's digit by digit).
    Model model = Model::exact;
    /// The standard error of a two-step rho: robust (the default), a
    /// sandwich of the table's case-wise scores that counts the uncertainty
    /// of the marginal thresholds, or conditional, the thresholds taken as
    /// known. Joint estimation is always model_based.
    SeMethod two_step_se = SeMethod::robust;
    /// Two-step estimation: hold these thresholds instead of those of the
    /// table's margins (FitStatus::invalid_input with joint estimation, with
    /// thresholds out of order, or with a category of the table unused).
    std::optional<TwoStepThresholds> two_step_thresholds;
    /// Most evaluations of G2 for the search, and again for the error analysis.
    int max_evaluations = 5000;
    /// Start values; by default the Pearson correlation of the category
    /// numbers and the thresholds of the marginal proportions.
    std::optional<StartValues> start;
    /// Run the error analysis (standard errors and covariance matrix).
    bool standard_errors = true;
    /// Two-step estimation with the robust standard error: keep the
    /// case-wise influences it is made of in FitResult::influence.
    bool keep_influence = false;
    EmptyCategories empty_categories = EmptyCategories::drop;
    /// A zero-cell correction of the table as given, before anything else
    /// (with CorrectedTables::all a category no case uses gets C in each of
    /// its cells and is fitted, not dropped). The two-step thresholds of the
    /// table's margins come from the corrected counts; thresholds given in
    /// two_step_thresholds are held as they are. The counts fitted (G2, the
    /// tests, FitResult::observed) are the corrected ones. None by default.
    ZeroCellCorrection correct;
    /// Confidence level of the profile-likelihood interval of rho; no
    /// interval is computed when empty.
    std::optional<double> interval_level = 0.95;

    /// Called after each evaluation of G2 with its number (counted from 1 in
    /// the search, and again from 1 in the error analysis) and its value.
    std::function<void(int evaluation, double g2)> on_evaluation;
    /// Called with one line of plain text (no line end) for each event of
    /// the search and the error analysis, in order: "search started",
    /// "search converged after N evaluations", "increments: ...", "second
    /// derivatives, row i: ...", "determinant D, decimal logarithm L",
    /// "standard errors: ...", "correlations, row i: ...", "error analysis
    /// ended after N evaluations in all", "final point: x ...; G2 v", and the
    /// lines of trouble ("no standard errors: ...", ...). Numbers are written
    /// in the shortest form that reads back as the same double; the values
    /// of a row are the parameters in the order rho, thresholds of rater 1,
    /// thresholds of rater 2 (the grid searches |rho| in the orientation of
    /// its start; the exact model the signed rho). Both models tell every
    /// evaluation and the events of their search. The lines are for people
    /// and logs; the results are in FitResult.
    std::function<void(std::string_view line)> on_trace;

    /// Why these options cannot be used for any table, in the library's
    /// words, or "" when they can: an evaluation limit below 1, an interval
    /// level outside (0, 1), a model-based two-step standard error, two-step
    /// thresholds with joint estimation, a zero-cell correction that is
    /// negative or not finite. fit() refuses such options with
    /// FitStatus::invalid_input and this message; the rules that depend on
    /// the table (its size for the model, the thresholds' count) are
    /// fit()'s. Never throws.
    std::string validate() const;
};

/// A chi-squared test: statistic, degrees of freedom, upper tail probability.
struct ChiSquaredTest {
    double statistic = 0;
    int df = 0;
    double p_value = 0;
};

/// A confidence interval of rho from the profile likelihood. A side that
/// reaches the bound of the correlation (-1 or 1) is flagged and holds it.
struct Interval {
    double level = 0;
    double lower = 0;
    double upper = 0;
    bool lower_at_bound = false;
    bool upper_at_bound = false;
    /// Two-step estimation: the profile holds the thresholds at their
    /// two-step values, so the interval is conditional on them (it does not
    /// count their uncertainty, as the robust standard error does).
    bool conditional_on_thresholds = false;
};

struct FitResult {
    FitStatus status = FitStatus::invalid_input;
    ErrorAnalysisStatus error_analysis = ErrorAnalysisStatus::not_run;
    /// The fit lies at the boundary of the correlation: its 95% profile
    /// interval reaches |rho| = 0.999999 (the search's bound, on the
    /// estimate's side), the profile G2 never rising 3.84 (chi-squared on 1
    /// df, 95%) above its minimum on the way, so the likelihood does not
    /// exclude |rho| = 1. The error analysis then ends as rho_at_bound and
    /// no standard error is given. (Not examined when the error analysis
    /// puts the bound more than 3 standard errors away.)
    bool at_boundary = false;
    /// Why the fit failed, or notes on a fit that ended (e.g. dropped categories).
    std::string message;
    Method method = Method::joint;
    /// The likelihood model fitted.
    Model model = Model::exact;

    /// Empty cells of the table that the zero-cell correction filled
    /// (FitOptions::correct); 0 without one.
    int corrected_cells = 0;

    /// Size of the table fitted (after dropping unused categories).
    int rows = 0;
    int cols = 0;
    /// Categories (0-based, of the table given) left out because no case uses them.
    std::vector<int> dropped_rows;
    std::vector<int> dropped_cols;

    /// The signed polychoric correlation.
    double rho = 0;
    /// Its standard error (a complete error analysis only), of the kind
    /// se_method names.
    std::optional<double> se;
    /// What `se` stands for: model_based (joint), robust or conditional
    /// (two-step, FitOptions::two_step_se); set with `se`.
    std::optional<SeMethod> se_method;
    /// Two-step estimation: the conditional standard error (thresholds taken
    /// as known) beside a robust `se`; the same as `se` when that is
    /// conditional.
    std::optional<double> se_conditional;
    /// Rater 1's rows - 1 and rater 2's cols - 1 thresholds, increasing.
    std::vector<double> thresholds1;
    std::vector<double> thresholds2;
    /// Their standard errors (joint estimation with a complete error
    /// analysis only; two-step thresholds are not estimated by the search).
    std::vector<std::optional<double>> thresholds1_se;
    std::vector<std::optional<double>> thresholds2_se;
    /// Covariance matrix of the estimates, row-major, of size
    /// parameters x parameters in the order rho, thresholds1, thresholds2
    /// (1 x 1 in two-step estimation: the square of `se`, of its kind);
    /// complete analyses only.
    std::optional<std::vector<double>> covariance;
    /// Number of estimated parameters (as the file program counts them).
    int parameters = 0;

    /// Likelihood-ratio chi-squared of the model, df = cells - parameters - 1.
    ChiSquaredTest g2;
    /// Pearson chi-squared of the model, same df.
    ChiSquaredTest pearson_x2;
    double log_likelihood = 0;
    /// Likelihood-ratio chi-squared of independence on (rows-1)(cols-1) df.
    ChiSquaredTest independence;
    /// Pearson correlation of the category numbers.
    double pearson_r = 0;

    /// The table fitted and its expected counts, row-major, rows x cols.
    std::vector<double> observed;
    std::vector<double> expected;
    /// Adjusted residuals (O - E) / sqrt(E (1 - p_row)(1 - p_col)), row-major.
    std::vector<double> adjusted_residuals;

    /// Profile-likelihood interval of rho (FitOptions::interval_level set and
    /// the search converged): the values of rho where the profile G2 (see
    /// profile_curve) exceeds its minimum by the chi-squared quantile of 1 df
    /// at the level. A side that stays under it up to |rho| = 0.999999, the
    /// search's bound, holds -1 or 1 and is flagged.
    std::optional<Interval> rho_interval;
    /// Wald interval of rho at the same level, on Fisher's z scale:
    /// tanh(atanh(rho) -+ q se / (1 - rho^2)), q the normal quantile of
    /// (1 + level) / 2; given with `se` (conditional_on_thresholds when `se`
    /// is the conditional one). Unlike rho -+ q se it stays inside (-1, 1)
    /// and keeps its coverage near |rho| = 1 (docs/ACCURACY.md).
    std::optional<Interval> wald_interval;
    /// Likelihood-ratio test of rho = 0 on 1 df (independence G2 minus the model's).
    std::optional<ChiSquaredTest> rho_zero_test;

    /// Evaluations of G2 in the search and in the error analysis.
    int evaluations_search = 0;
    int evaluations_error_analysis = 0;

    /// With FitOptions::keep_influence and a robust two-step `se`: the
    /// influence of one case on rho, for a case in each cell (rows x cols,
    /// row-major): its score for rho less the part its thresholds' scores
    /// carry, over the information of rho. The robust variance is the sum
    /// of count x influence^2 over the cells (and the cases outside the
    /// table, FitOptions::two_step_thresholds), times N / (N - 1). Empty
    /// otherwise.
    std::vector<double> influence;

    /// Whether the estimate may be used: the search converged.
    bool usable() const { return status == FitStatus::converged; }
    /// Whether the error analysis gave standard errors that describe the
    /// estimate (se and covariance are then set).
    bool has_standard_errors() const { return error_analysis == ErrorAnalysisStatus::complete && se.has_value(); }
};

/// Fits the polychoric correlation of `table`. Never throws. A table whose
/// rarest category (either rater's) holds fewer than 1 in 1e18 of its cases
/// (exact model) or 1 in 5e6 (grid), or a grid table of more than 1e13
/// cases, ends with FitStatus::invalid_input and a message that begins "the
/// counts range over more than" or "the counts total": beyond, the model's
/// cells and G2 lose the precision the fit needs. A fit whose G2 exceeds
/// 1e12 gets no profile interval (its message says why).
FitResult fit(const Table& table, const FitOptions& options);

/// The options with which fit() estimates a table as `peer` does by
/// default: two-step estimation over the exact bivariate normal, the
/// peer's zero-cell correction (lavaan: 0.5 in a 2 x 2 table's empty cell,
/// margins kept; psych: 0.5 in every empty cell, as its polychoric() does
/// for a table; polycor: none) and its standard error (polycor's
/// conditional one; none from lavaan and psych, which give none by
/// default). Options set after it override it. docs/PEERS.md.
FitOptions fit_options_like(Peer peer);

/// One point of the profile likelihood of rho.
struct ProfilePoint {
    double rho = 0;  ///< the signed correlation held
    double g2 = 0;   ///< the profile G2 there
};

/// The profile G2 of rho at each of `rhos` for the fit of `table` with
/// `options`: G2 minimised over the thresholds with rho held (joint
/// estimation) or at the two-step thresholds (two-step estimation); rho = 0
/// gives the G2 of independence. Values outside (-1, 1) are skipped. Empty
/// when the fit does not converge. The interval in FitResult::rho_interval
/// is where this curve crosses the minimum G2 plus the chi-squared quantile
/// of 1 df at the interval's level. Never throws.
std::vector<ProfilePoint> profile_curve(const Table& table, const FitOptions& options, const std::vector<double>& rhos);

/// Thresholds of one rater from its marginal counts: the inverse normal of
/// the cumulative proportions (counts.size() - 1 values). Empty categories
/// are kept (their thresholds coincide); an empty or all-zero vector gives
/// an empty result.
std::vector<double> marginal_thresholds(const std::vector<double>& counts);

/// The influence of one case on each of marginal_thresholds(counts), for a
/// case in each category: counts.size() rows of counts.size() - 1 values,
/// row-major. Row c is A^-1 s(c), s(c) the scores d log P(c) / d threshold
/// of a case in category c and A the sum of count x s s' over the
/// categories; the covariance of the thresholds is the sum of count x
/// row row' over the categories, times N / (N - 1). Empty when a category
/// is empty or there are fewer than 2.
std::vector<double> threshold_influence(const std::vector<double>& counts);

/// Words for a status, for people: describe(status). Its identifier, as
/// JSON, CSV and Python show it, is status_name(status) (quorvant/names.h).
std::string_view to_string(FitStatus status);
std::string_view to_string(ErrorAnalysisStatus status);

/// The version of the library, e.g. "1.0.0".
std::string_view version();

}  // namespace quorvant
