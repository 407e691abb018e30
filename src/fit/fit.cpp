// fit(): the estimator in memory. The table is checked, unused categories
// are dropped (or refused), the model state is filled as the file program's
// input fills it, and the same estimation runs (estimate.h), told to the
// caller's observers instead of files.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "fit/estimate.h"
#include "fit/fit_state.h"
#include "fit/fit_trace.h"
#include "fit/two_step_se.h"
#include "model/exact_model.h"
#include "model/grid_model.h"
#include "model/model_state.h"
#include "model/rho_profile.h"
#include "model/statistics.h"
#include "model/table_statistics.h"
#include "numerics/chisq.h"
#include "numerics/normal.h"
#include "quorvant/quorvant.h"

namespace quorvant {

Table::Table(const std::vector<std::vector<double>>& rows) {
    rows_ = static_cast<int>(rows.size());
    cols_ = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    for (const auto& row : rows) {
        if (static_cast<int>(row.size()) != cols_) {
            ragged_ = true;
            rows_ = cols_ = 0;
            counts_.clear();
            return;
        }
        counts_.insert(counts_.end(), row.begin(), row.end());
    }
}

Table::Table(int rows, int cols, std::vector<double> counts) : rows_(rows), cols_(cols), counts_(std::move(counts)) {
    if (rows < 0 || cols < 0 || counts_.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
        ragged_ = true;
        rows_ = cols_ = 0;
        counts_.clear();
    }
}

namespace {

std::string cell_name(int r, int c) { return "row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1); }

}  // namespace

std::string Table::problem() const {
    if (ragged_) return "the rows of the table are not all of the same length";
    for (int n : {rows_, cols_}) {
        if (n < kMinCategories || n > kMaxCategories)
            return "the table is " + std::to_string(rows_) + " x " + std::to_string(cols_) +
                   "; each rater needs 2 to " + std::to_string(kMaxCategories) + " categories";
    }
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < cols_; ++c) {
            const double v = (*this)(r, c);
            if (std::isnan(v) || std::isinf(v)) return "the count in " + cell_name(r, c) + " is not a finite number";
            if (v < 0) return "the count in " + cell_name(r, c) + " is negative";
            if (v != 0 && (v < 1e-100 || v > 1e100))
                return "the count in " + cell_name(r, c) + " lies outside 1e-100..1e100";
        }
    }
    return {};
}

std::vector<double> marginal_thresholds(const std::vector<double>& counts) {
    double total = 0;
    for (double v : counts) total = total + v;
    std::vector<double> out;
    if (counts.size() < 2 || !(total > 0) || !std::isfinite(total)) return out;
    out.resize(counts.size() - 1);
    margin_thresholds(counts, out);
    return out;
}

std::string_view to_string(FitStatus status) { return describe(status); }
std::string_view to_string(ErrorAnalysisStatus status) { return describe(status); }


std::string_view version() { return QUORVANT_VERSION; }

namespace {

/// The caller's start values, when given, in place of the set-up's, and
/// the caller's two-step thresholds in place of the margins'.
class FitStart final : public GridStart {
public:
    FitStart(const std::optional<StartValues>& start, bool two_step,
             const std::optional<TwoStepThresholds>& thresholds = std::nullopt)
        : start_(start), two_step_(two_step), thresholds_(thresholds) {}

    void start_values(ModelState& s) override {
        if (two_step_ && thresholds_) {
            for (std::size_t k = 0; k < thresholds_->thresholds1.size(); ++k)
                s.THR(1, static_cast<int>(k) + 2) = thresholds_->thresholds1[k];
            for (std::size_t k = 0; k < thresholds_->thresholds2.size(); ++k)
                s.THR(2, static_cast<int>(k) + 2) = thresholds_->thresholds2[k];
        }
        if (!start_) return;
        const StartValues& v = *start_;
        s.NEGCOR = v.rho < 0 ? 1 : 0;
        s.X(1) = std::fabs(v.rho);
        if (!two_step_) {
            int next = 2;
            for (double t : v.thresholds1) s.X(next++) = t;
            for (double t : v.thresholds2) s.X(next++) = t;
        }
    }

private:
    const std::optional<StartValues>& start_;
    bool two_step_;
    const std::optional<TwoStepThresholds>& thresholds_;
};

/// The smallest total of a table the grid model fits: far enough above its
/// floor of 1e-10 on each expected count for the floor not to matter.
constexpr double kMinGridTotal = 1e-5;

/// The largest G2 at the estimate for which the profile interval is given:
/// G2 is good to about 1e-15 of itself, so above 1e12 its rounding is no
/// longer small beside the cut-off it is compared with (3.84 at 95%), and
/// the interval's ends are lost in it (a table of 4e17 cases that the
/// model does not fit, with a G2 of 3e16, had an interval of width 0).
constexpr double kIntervalG2 = 1e12;

FitResult invalid(std::string message) {
    FitResult r;
    r.status = FitStatus::invalid_input;
    r.message = std::move(message);
    return r;
}

/// How the error analysis of an estimate ended, as FitResult reports it.
ErrorAnalysisStatus analysis_status(const Estimate& est, const PairModel& model, bool asked) {
    if (!est.converged() || !asked) return ErrorAnalysisStatus::not_run;
    const int n = est.parameters;
    return classify_error_analysis(est.at_boundary || model.rho_clamped(), est.error_analysis, n,
                                   [&est, n](int k) { return est.covariance[static_cast<std::size_t>(k * n + k)]; });
}

std::string check_start(const StartValues& start, int rows, int cols, bool two_step) {
    if (!std::isfinite(start.rho) || start.rho <= -1 || start.rho >= 1)
        return "the start value of rho must lie strictly between -1 and 1";
    if (two_step) return {};
    std::string p = threshold_problem(start.thresholds1, rows, 1, "start");
    return p.empty() ? threshold_problem(start.thresholds2, cols, 2, "start") : p;
}

}  // namespace

std::string FitOptions::validate() const {
    if (max_evaluations < 1) return "the evaluation limit must be at least 1";
    if (interval_level && !(*interval_level > 0 && *interval_level < 1))
        return "the interval level must lie strictly between 0 and 1";
    if (two_step_se == SeMethod::model_based) return "the two-step standard error is robust or conditional, not model_based";
    if (two_step_thresholds && method != Method::two_step) return "given two-step thresholds need two-step estimation";
    if (!(std::isfinite(correct.add) && correct.add >= 0))
        return "the zero-cell correction must be a finite number of at least 0";
    return {};
}

FitOptions fit_options_like(Peer peer) {
    FitOptions o;
    o.method = Method::two_step;
    o.model = Model::exact;
    switch (peer) {
    case Peer::lavaan:
        o.correct = {0.5, CorrectedTables::two_by_two};
        o.standard_errors = false;
        break;
    case Peer::psych:
        o.correct = {0.5, CorrectedTables::all};
        o.standard_errors = false;
        break;
    case Peer::polycor:
        o.two_step_se = SeMethod::conditional;
        break;
    }
    return o;
}

namespace {

/// `table` corrected as `c` says; `filled` counts the empty cells it filled.
Table corrected(const Table& table, const ZeroCellCorrection& c, int& filled) {
    filled = 0;
    std::vector<double> counts = table.counts();
    if (c.tables == CorrectedTables::all) {
        for (double& v : counts)
            if (v == 0) {
                v = c.add;
                ++filled;
            }
        return Table(table.rows(), table.cols(), std::move(counts));
    }
    if (table.rows() != 2 || table.cols() != 2 || std::count(counts.begin(), counts.end(), 0.0) != 1) return table;
    // Cells 0 and 3 are one diagonal, 1 and 2 the other.
    const std::size_t empty = static_cast<std::size_t>(std::find(counts.begin(), counts.end(), 0.0) - counts.begin());
    const std::size_t partner = 3 - empty;
    const std::size_t other1 = empty == 0 || empty == 3 ? 1 : 0, other2 = 3 - other1;
    counts[empty] = c.add;
    filled = 1;
    if (counts[other1] >= c.add && counts[other2] >= c.add) {
        counts[partner] += c.add;
        counts[other1] -= c.add;
        counts[other2] -= c.add;
    }
    return Table(2, 2, std::move(counts));
}

}  // namespace

std::string threshold_problem(const std::vector<double>& t, int n, int rater, const std::string& kind) {
    const std::string who = "rater " + std::to_string(rater);
    if (static_cast<int>(t.size()) != n - 1)
        return "the " + kind + " values need " + std::to_string(n - 1) + (n == 2 ? " threshold" : " thresholds") +
               " for " + who + ", found " + std::to_string(t.size());
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (!std::isfinite(t[k])) return "a " + kind + " threshold of " + who + " is not a finite number";
        if (k > 0 && !(t[k] > t[k - 1])) return "the " + kind + " thresholds of " + who + " must increase";
    }
    return {};
}

FitResult fit_checked(const Table& given, const FitOptions& options, std::unique_ptr<FittedTable>* fitted) {
    // The zero-cell correction comes first: the table fitted is the
    // corrected one (a correction validate() refuses is not applied).
    int filled = 0;
    std::optional<Table> with_correction;
    if (options.correct.add > 0 && std::isfinite(options.correct.add) && given.problem().empty())
        with_correction = corrected(given, options.correct, filled);
    const Table& table = with_correction ? *with_correction : given;
    // The size in the words of the model asked for: the grid takes fewer
    // categories than the table itself allows.
    const bool sized = table.rows() > 0 || table.cols() > 0;  // not ragged
    const int most = max_categories(options.model);
    if (sized && (std::min(table.rows(), table.cols()) < kMinCategories || std::max(table.rows(), table.cols()) > most)) {
        const std::string shape = "the table is " + std::to_string(table.rows()) + " x " + std::to_string(table.cols());
        if (options.model == Model::grid)
            return invalid(shape + "; the grid model takes 2 to 10 categories per rater, the exact model (model = "
                                   "exact) up to " + std::to_string(kMaxCategories));
        return invalid(shape + "; each rater needs 2 to " + std::to_string(most) + " categories");
    }
    if (std::string p = table.problem(); !p.empty()) return invalid(p);
    if (std::string p = options.validate(); !p.empty()) return invalid(p);
    const bool two_step = options.method == Method::two_step;
    if (options.two_step_thresholds) {
        if (std::string p = check_two_step_thresholds(*options.two_step_thresholds, table.rows(), table.cols());
            !p.empty())
            return invalid(p);
    }
    FitResult r;
    r.method = options.method;
    r.model = options.model;
    r.corrected_cells = filled;

    // Categories that no case uses.
    std::vector<double> row_sum(table.rows(), 0.0), col_sum(table.cols(), 0.0);
    for (int i = 0; i < table.rows(); ++i)
        for (int j = 0; j < table.cols(); ++j) {
            row_sum[i] += table(i, j);
            col_sum[j] += table(i, j);
        }
    std::vector<int> keep_rows, keep_cols;
    for (int i = 0; i < table.rows(); ++i) (row_sum[i] > 0 ? keep_rows : r.dropped_rows).push_back(i);
    for (int j = 0; j < table.cols(); ++j) (col_sum[j] > 0 ? keep_cols : r.dropped_cols).push_back(j);
    auto name_dropped = [](const std::vector<int>& v, const char* rater) {
        std::string s;
        for (int k : v) s += (s.empty() ? "" : ", ") + std::to_string(k + 1);
        return std::string("category ") + s + " of " + rater + " is used by no case";
    };
    if (!r.dropped_rows.empty() || !r.dropped_cols.empty()) {
        std::string why;
        if (!r.dropped_rows.empty()) why = name_dropped(r.dropped_rows, "rater 1");
        if (!r.dropped_cols.empty())
            why += (why.empty() ? "" : "; ") + name_dropped(r.dropped_cols, "rater 2");
        if (options.two_step_thresholds) {
            r.status = FitStatus::unused_category;
            r.message = why + "; given two-step thresholds need every category used";
            return r;
        }
        if (options.empty_categories == EmptyCategories::refuse) {
            r.status = FitStatus::unused_category;
            r.message = why;
            return r;
        }
        if (keep_rows.size() < 2 || keep_cols.size() < 2) {
            r.status = FitStatus::unused_category;
            r.message = why + "; fewer than 2 categories of a rater are left";
            return r;
        }
        r.message = why + " (left out)";
    }
    const int nrow = static_cast<int>(keep_rows.size());
    const int ncol = static_cast<int>(keep_cols.size());
    r.rows = nrow;
    r.cols = ncol;
    if (options.start) {
        if (std::string p = check_start(*options.start, nrow, ncol, two_step); !p.empty()) return invalid(p);
    }
    r.observed.reserve(keep_rows.size() * keep_cols.size());
    double total = 0;
    for (int a : keep_rows)
        for (int b : keep_cols) {
            r.observed.push_back(table(a, b));
            total = total + table(a, b);
        }
    const std::vector<double>& counts = r.observed;
    {
        // Categories so rare against the total that the model's cells lose
        // their precision in the tails: refused rather than fitted wrong.
        std::vector<double> rows_used(static_cast<std::size_t>(nrow)), cols_used(static_cast<std::size_t>(ncol));
        table_margins(counts, nrow, ncol, rows_used, cols_used);
        if (std::string p = count_range_problem(rows_used, cols_used, total, options.model == Model::exact); !p.empty())
            return invalid(p);
    }

    // The grid model floors every expected count at 1e-10; with a table
    // whose total is not far above it, the floor outweighs the cells and the
    // search ends at a wrong point it takes for a minimum. The estimate does
    // not depend on the total, so the caller can scale the counts.
    if (options.model == Model::grid && total < kMinGridTotal) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.6g", total);
        return invalid(std::string("the counts total ") + shown + "; the grid model needs a total of at least " +
                       "1e-5 (multiply the counts by a constant: the estimate does not depend on their total)");
    }

    // The model of the table, set up as the method and the caller's start
    // and thresholds ask.
    auto fitted_table = std::make_unique<FittedTable>();
    FittedTable& f = *fitted_table;
    FitStart start(options.start, two_step, options.two_step_thresholds);
    FitTrace trace(options.on_evaluation, options.on_trace);
    if (options.model == Model::grid) {
        f.state = std::make_unique<ModelState>();
        ModelState& s = *f.state;
        s.NCATR(1) = nrow;
        s.NCATR(2) = ncol;
        s.NPAT = nrow * ncol;
        s.TWOSTEP = two_step ? 1 : 0;
        s.MAXEVAL = options.max_evaluations;
        for (int j = 1; j <= s.NPAT; ++j) s.OBS(j) = counts[static_cast<std::size_t>(j - 1)];
        s.NTOT = total;
        f.grid = std::make_unique<GridModel>(s, start, trace);
    } else {
        ExactSetup setup;
        setup.two_step = two_step;
        if (options.start) {
            setup.start_rho = options.start->rho;
            setup.start1 = options.start->thresholds1;
            setup.start2 = options.start->thresholds2;
        }
        if (two_step && options.two_step_thresholds) {
            setup.held1 = options.two_step_thresholds->thresholds1;
            setup.held2 = options.two_step_thresholds->thresholds2;
        }
        f.exact = std::make_unique<ExactModel>();
        f.exact->set_table(nrow, ncol, counts, setup);
    }
    TableModel& model = f.model();
    const Estimate est = estimate(model, {two_step, options.max_evaluations, options.standard_errors}, trace, trace);
    if (est.end == EstimateEnd::unused_level) {
        // Every category is used here: the unused ones were dropped above.
        r.status = FitStatus::unused_category;
        r.message = "a category is used by no case";
        return r;
    }
    r.status = fit_status(est.end);
    r.parameters = (nrow - 1) + (ncol - 1) + 1;
    r.evaluations_search = est.evaluations_search;
    r.evaluations_error_analysis = est.evaluations_error_analysis;

    // The estimate, and what the table and the expected counts give.
    r.rho = model.rho() == 0 ? 0.0 : model.rho();
    r.thresholds1.assign(model.thresholds1().begin(), model.thresholds1().end());
    r.thresholds2.assign(model.thresholds2().begin(), model.thresholds2().end());
    r.thresholds1_se.assign(r.thresholds1.size(), std::nullopt);
    r.thresholds2_se.assign(r.thresholds2.size(), std::nullopt);
    r.expected.assign(model.expected().begin(), model.expected().end());
    std::vector<double> row_sums(static_cast<std::size_t>(nrow)), col_sums(static_cast<std::size_t>(ncol));
    table_margins(counts, nrow, ncol, row_sums, col_sums);
    const int df = nrow * ncol - r.parameters - 1;
    const FitMeasures m = fit_measures(counts, r.expected, total);
    r.g2 = {est.g2, df, CHISIG(est.g2, df)};
    r.pearson_x2 = {m.x2, df, CHISIG(m.x2, df)};
    r.log_likelihood = m.log_likelihood;
    // The exact model's G2 is summed in the deviance form; the G2 of
    // independence the test of rho = 0 subtracts it from is summed alike.
    const double g2ind = options.model == Model::exact
                             ? independence_deviance(counts, row_sums, col_sums, total)
                             : independence_g2(counts, row_sums, col_sums, total, model.expected_floor());
    const int dfind = (nrow - 1) * (ncol - 1);
    r.independence = {g2ind, dfind, CHISIG(g2ind, static_cast<double>(dfind))};
    r.pearson_r = category_correlation(counts, row_sums, col_sums, total);
    r.adjusted_residuals.reserve(counts.size());
    for (std::size_t j = 0; j < counts.size(); ++j)
        r.adjusted_residuals.push_back(adjusted_residual(counts[j], r.expected[j], row_sums[j / ncol],
                                                         col_sums[j % ncol], total));

    // The error analysis.
    r.at_boundary = est.at_boundary;
    r.error_analysis = analysis_status(est, model, options.standard_errors);
    if (r.error_analysis == ErrorAnalysisStatus::complete) {
        const int n = est.parameters;
        r.covariance = est.covariance;
        r.se = std::sqrt(est.covariance[0]);
        r.se_method = two_step ? SeMethod::conditional : SeMethod::model_based;
        if (two_step) {
            std::vector<CellTerms> terms(counts.size());
            if (options.two_step_se == SeMethod::robust) model.cell_terms(terms);
            set_two_step_errors(r, options, counts, terms);
        } else {
            int k = 0;
            for (auto& se : r.thresholds1_se) ++k, se = std::sqrt(est.covariance[static_cast<std::size_t>(k * n + k)]);
            for (auto& se : r.thresholds2_se) ++k, se = std::sqrt(est.covariance[static_cast<std::size_t>(k * n + k)]);
        }
    }
    if (r.status == FitStatus::converged) {
        const double lr = rho_zero_statistic(g2ind, est.g2);
        r.rho_zero_test = ChiSquaredTest{lr, 1, CHISIG(lr, 1.0)};
        if (options.interval_level && est.g2 > kIntervalG2) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.6g", est.g2);
            const std::string note = std::string("no profile interval: at a G2 of ") + shown +
                                     " its rounding is not small beside the chi-squared cut-off";
            r.message = r.message.empty() ? note : r.message + "; " + note;
        } else if (options.interval_level) {
            auto g2_at = [&model](double rho) { return model.profile_g2(rho); };
            const profile::RhoInterval ci = profile::interval_around(g2_at, r.rho, *options.interval_level);
            r.rho_interval = Interval{ci.level, ci.lower, ci.upper, ci.lower_at_bound, ci.upper_at_bound, two_step};
        }
    }
    if (fitted != nullptr) *fitted = std::move(fitted_table);
    return r;
}

namespace {

/// Whether a search from the caller's start thresholds ended at a point
/// that is plainly not a minimum: the same fit from the marginal thresholds
/// (the default start, with the caller's rho) reaches a G2 lower by more than
/// rounding. Start thresholds far outside the data put every grid point in
/// one category, where the objective is flat and the search stops at once.
/// Then the restarted fit is the result, with a note in its message.
void restart_if_stuck(const Table& table, const FitOptions& options, FitResult& r) {
    if (!options.start || options.method != Method::joint || r.status != FitStatus::converged) return;
    FitOptions again = options;
    again.start->thresholds1.clear();
    again.start->thresholds2.clear();
    std::vector<double> rows(static_cast<std::size_t>(table.rows()), 0.0), cols(static_cast<std::size_t>(table.cols()), 0.0);
    for (int i = 0; i < table.rows(); ++i)
        for (int j = 0; j < table.cols(); ++j) {
            rows[static_cast<std::size_t>(i)] += table(i, j);
            cols[static_cast<std::size_t>(j)] += table(i, j);
        }
    std::erase(rows, 0.0);
    std::erase(cols, 0.0);
    again.start->thresholds1 = marginal_thresholds(rows);
    again.start->thresholds2 = marginal_thresholds(cols);
    if (again.start->thresholds1 == options.start->thresholds1 && again.start->thresholds2 == options.start->thresholds2)
        return;
    FitResult other = fit_checked(table, again, nullptr);
    if (other.status != FitStatus::converged) return;
    const double given = r.g2.statistic, from_margins = other.g2.statistic;
    if (!(from_margins < given - std::max(1e-6, 1e-6 * std::fabs(given)))) return;
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.6g", given);
    std::string note = std::string("the search from the start values given ended at G2 ") + shown +
                       ", not a minimum; restarted from the thresholds of the margins";
    other.message = other.message.empty() ? note : other.message + "; " + note;
    r = std::move(other);
}

}  // namespace

FitResult fit(const Table& table, const FitOptions& options) {
    try {
        FitResult r = fit_checked(table, options, nullptr);
        restart_if_stuck(table, options, r);
        r.wald_interval = wald_interval_of(r.rho, r.se, options.interval_level, r.se_method);
        return r;
    } catch (const CallbackFailed& e) {
        return invalid(std::string("the ") + e.callback + " callback threw an exception" +
                       (e.what.empty() ? std::string() : ": " + e.what) + "; the fit was stopped");
    } catch (const std::exception& e) {
        return invalid(std::string("the fit failed: ") + e.what());
    } catch (...) {
        return invalid("the fit failed");
    }
}

}  // namespace quorvant
