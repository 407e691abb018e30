// The compiled half of the R package `quorvant`: it turns R's tables and
// columns of codes into the library's Table and Dataset, runs fit() or
// polychoric_matrix() and hands back plain lists of numbers. The R half
// (R/*.R) checks the arguments, raises the errors and builds the S3 objects.
//
// Only the public library API (<quorvant/quorvant.h>, <quorvant/matrix.h>,
// <quorvant/pair_columns.h>, <quorvant/polyserial.h>)
// is used. No R error is raised while a C++ object of the estimator is alive:
// an R error is a longjmp, which would skip their destructors. Interrupts are
// looked for inside R_ToplevelExec (which returns instead of jumping), the
// run is stopped through the library's callbacks, and the interrupt is raised
// again once the C++ frames have ended.

// No fused multiply-adds in this source either (see numerics/fp_contract.h).
#include "numerics/fp_contract.h"

#include <Rcpp.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorvant/matrix.h"
#include "quorvant/pair_columns.h"
#include "quorvant/polyserial.h"
#include "quorvant/quorvant.h"

namespace {

/// How often (in evaluations of G2) a running fit looks for an interrupt.
constexpr int kInterruptCheckInterval = 64;

/// A matrix shows its progress bar only once it has run this long.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);

/// Thrown out of fit()'s observer to end a fit the user interrupted.
struct Interrupted {};

void check_interrupt(void*) { R_CheckUserInterrupt(); }

/// Whether the user has asked to interrupt (Ctrl-C, or Esc in a GUI). The
/// check runs inside R_ToplevelExec, so an interrupt ends that call and not
/// ours; R forgets it then, and the caller raises it again later.
bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

double optional_value(const std::optional<double>& v) { return v ? *v : NA_REAL; }

/// A list built member by member, named as it goes; each value stays
/// protected (an RObject) until the list holds it.
class Fields {
public:
    template <class T>
    void add(const char* name, const T& value) {
        names_.push_back(name);
        values_.emplace_back(Rcpp::wrap(value));
    }
    Rcpp::List list() const {
        Rcpp::List out(values_.size());
        for (std::size_t k = 0; k < values_.size(); ++k) out[k] = values_[k];
        out.attr("names") = Rcpp::wrap(names_);
        return out;
    }

private:
    std::vector<std::string> names_;
    std::vector<Rcpp::RObject> values_;
};

Rcpp::NumericVector test_vector(const quorvant::ChiSquaredTest& t) {
    return Rcpp::NumericVector::create(Rcpp::Named("statistic") = t.statistic, Rcpp::Named("df") = t.df,
                                       Rcpp::Named("p.value") = t.p_value);
}

/// `values` (row-major) as an R matrix, which is column-major.
Rcpp::NumericMatrix r_matrix(const std::vector<double>& values, int rows, int cols) {
    Rcpp::NumericMatrix m(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) m(i, j) = values[static_cast<std::size_t>(i) * cols + j];
    return m;
}

Rcpp::NumericMatrix r_matrix(const std::vector<std::optional<double>>& values, int n) {
    Rcpp::NumericMatrix m(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m(i, j) = optional_value(values[static_cast<std::size_t>(i) * n + j]);
    return m;
}

Rcpp::NumericVector r_vector(const std::vector<std::optional<double>>& values) {
    Rcpp::NumericVector v(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) v[k] = optional_value(values[k]);
    return v;
}

SEXP interval_list(const std::optional<quorvant::Interval>& i) {
    if (!i) return R_NilValue;
    return Rcpp::List::create(Rcpp::Named("level") = i->level, Rcpp::Named("lower") = i->lower,
                              Rcpp::Named("upper") = i->upper, Rcpp::Named("lower.at.bound") = i->lower_at_bound,
                              Rcpp::Named("upper.at.bound") = i->upper_at_bound,
                              Rcpp::Named("conditional") = i->conditional_on_thresholds);
}

/// Everything in a FitResult, as a list of R values (0-based categories
/// made 1-based).
Rcpp::List fit_list(const quorvant::FitResult& r) {
    Fields f;
    f.add("status", std::string(quorvant::status_name(r.status)));
    f.add("status.text", std::string(quorvant::describe(r.status)));
    f.add("error.analysis", std::string(quorvant::status_name(r.error_analysis)));
    f.add("at.boundary", r.at_boundary);
    f.add("message", r.message);
    f.add("method", std::string(quorvant::method_name(r.method)));
    f.add("model", std::string(quorvant::status_name(r.model)));
    f.add("se.method", r.se_method ? Rcpp::wrap(std::string(quorvant::status_name(*r.se_method)))
                                        : Rcpp::wrap(NA_STRING));
    f.add("rows", r.rows);
    f.add("cols", r.cols);
    std::vector<int> dropped_rows, dropped_cols;
    for (int k : r.dropped_rows) dropped_rows.push_back(k + 1);
    for (int k : r.dropped_cols) dropped_cols.push_back(k + 1);
    f.add("dropped.rows", dropped_rows);
    f.add("dropped.cols", dropped_cols);
    f.add("rho", r.rho);
    f.add("se", optional_value(r.se));
    f.add("se.conditional", optional_value(r.se_conditional));
    f.add("thresholds1", r.thresholds1);
    f.add("thresholds2", r.thresholds2);
    f.add("thresholds1.se", r_vector(r.thresholds1_se));
    f.add("thresholds2.se", r_vector(r.thresholds2_se));
    if (r.covariance) {
        const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(r.covariance->size()))));
        f.add("covariance", r_matrix(*r.covariance, n, n));
    } else {
        f.add("covariance", R_NilValue);
    }
    f.add("parameters", r.parameters);
    f.add("g2", test_vector(r.g2));
    f.add("x2", test_vector(r.pearson_x2));
    f.add("log.likelihood", r.log_likelihood);
    f.add("independence", test_vector(r.independence));
    f.add("rho.zero.test", r.rho_zero_test ? SEXP(test_vector(*r.rho_zero_test)) : R_NilValue);
    f.add("pearson.r", r.pearson_r);
    const bool cells = r.rows > 0 && r.observed.size() == static_cast<std::size_t>(r.rows) * r.cols;
    const auto cell_matrix = [&](const std::vector<double>& v) -> SEXP {
        return cells && v.size() == r.observed.size() ? SEXP(r_matrix(v, r.rows, r.cols)) : R_NilValue;
    };
    f.add("observed", cell_matrix(r.observed));
    f.add("expected", cell_matrix(r.expected));
    f.add("adjusted.residuals", cell_matrix(r.adjusted_residuals));
    f.add("interval", interval_list(r.rho_interval));
    f.add("wald.interval", interval_list(r.wald_interval));
    f.add("corrected.cells", r.corrected_cells);
    f.add("evaluations", r.evaluations_search);
    f.add("evaluations.error.analysis", r.evaluations_error_analysis);
    return f.list();
}

/// The value of an enumeration R names by its identifier. R checked it;
/// a wrong one is an error (a C++ exception, which END_RCPP turns into an
/// R error after the C++ frames have ended).
template <class E>
E parsed(SEXP name, const char* what) {
    const std::optional<E> value = quorvant::parse<E>(Rcpp::as<std::string>(name));
    if (!value) Rcpp::stop(std::string("unknown ") + what + " \"" + Rcpp::as<std::string>(name) + "\"");
    return *value;
}

std::optional<double> optional_level(SEXP ci) {
    if (Rf_isNull(ci)) return std::nullopt;
    return Rcpp::as<double>(ci);
}

}  // namespace

/// fit() of one table of counts (a numeric matrix), the options as R
/// checked them. The names of the method, model and kind of standard error
/// are the library's identifiers.
extern "C" SEXP qv_fit(SEXP counts, SEXP method, SEXP model, SEXP two_step_se, SEXP ci, SEXP standard_errors,
                       SEXP max_evaluations, SEXP drop_empty, SEXP correct, SEXP correct_tables) {
    BEGIN_RCPP
    bool interrupted = false;
    Rcpp::List out;
    {
        const Rcpp::NumericMatrix m(counts);
        std::vector<double> values(static_cast<std::size_t>(m.nrow()) * m.ncol());
        for (int i = 0; i < m.nrow(); ++i)
            for (int j = 0; j < m.ncol(); ++j) values[static_cast<std::size_t>(i) * m.ncol() + j] = m(i, j);
        const quorvant::Table table(m.nrow(), m.ncol(), std::move(values));

        quorvant::FitOptions options;
        options.method = parsed<quorvant::Method>(method, "method");
        options.model = parsed<quorvant::Model>(model, "model");
        options.two_step_se = parsed<quorvant::SeMethod>(two_step_se, "kind of standard error");
        options.interval_level = optional_level(ci);
        options.standard_errors = Rcpp::as<bool>(standard_errors);
        options.max_evaluations = Rcpp::as<int>(max_evaluations);
        options.empty_categories =
            Rcpp::as<bool>(drop_empty) ? quorvant::EmptyCategories::drop : quorvant::EmptyCategories::refuse;
        options.correct = {Rcpp::as<double>(correct), parsed<quorvant::CorrectedTables>(correct_tables, "tables")};
        options.on_evaluation = [&](int evaluation, double) {
            if (evaluation % kInterruptCheckInterval == 0 && interrupt_pending()) {
                interrupted = true;
                throw Interrupted{};
            }
        };
        const quorvant::FitResult result = quorvant::fit(table, options);
        if (!interrupted) out = fit_list(result);
    }
    if (interrupted) throw Rcpp::internal::InterruptedException();
    return out;
    END_RCPP
}

/// polyserial() of a continuous column x and integer codes y (the cases with
/// a missing value left out by R), with weights (NULL: none), the options as
/// R checked them.
extern "C" SEXP qv_polyserial(SEXP x, SEXP y, SEXP weights, SEXP method, SEXP two_step_se, SEXP ci,
                              SEXP standard_errors, SEXP max_evaluations) {
    BEGIN_RCPP
    Rcpp::List out;
    {
        const std::span<const double> xs(REAL(x), static_cast<std::size_t>(Rf_xlength(x)));
        const std::span<const int> ys(INTEGER(y), static_cast<std::size_t>(Rf_xlength(y)));
        std::span<const double> ws;
        if (!Rf_isNull(weights)) ws = std::span<const double>(REAL(weights), static_cast<std::size_t>(Rf_xlength(weights)));
        quorvant::PolyserialOptions options;
        options.method = parsed<quorvant::Method>(method, "method");
        options.two_step_se = parsed<quorvant::SeMethod>(two_step_se, "kind of standard error");
        options.interval_level = optional_level(ci);
        options.standard_errors = Rcpp::as<bool>(standard_errors);
        options.max_evaluations = Rcpp::as<int>(max_evaluations);
        const quorvant::PolyserialResult r = quorvant::polyserial(xs, ys, ws, options);
        Fields f;
        f.add("status", std::string(quorvant::status_name(r.status)));
        f.add("error.analysis", std::string(quorvant::status_name(r.error_analysis)));
        f.add("at.boundary", r.at_boundary);
        f.add("message", r.message);
        f.add("method", std::string(quorvant::method_name(r.method)));
        f.add("se.method", r.se_method ? Rcpp::wrap(std::string(quorvant::status_name(*r.se_method)))
                                            : Rcpp::wrap(NA_STRING));
        f.add("cases", r.cases);
        f.add("total.weight", r.total_weight);
        f.add("codes", r.codes);
        f.add("rho", r.rho);
        f.add("se", optional_value(r.se));
        f.add("se.conditional", optional_value(r.se_conditional));
        f.add("thresholds", r.thresholds);
        f.add("thresholds.se", r_vector(r.thresholds_se));
        f.add("mean", r.mean);
        f.add("sd", r.sd);
        f.add("mean.se", optional_value(r.mean_se));
        f.add("sd.se", optional_value(r.sd_se));
        if (r.covariance) {
            const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(r.covariance->size()))));
            f.add("covariance", r_matrix(*r.covariance, n, n));
        } else {
            f.add("covariance", R_NilValue);
        }
        f.add("parameters", r.parameters);
        f.add("log.likelihood", r.log_likelihood);
        f.add("rho.zero.test", r.rho_zero_test ? SEXP(test_vector(*r.rho_zero_test)) : R_NilValue);
        f.add("interval", interval_list(r.rho_interval));
        f.add("wald.interval", interval_list(r.wald_interval));
        f.add("evaluations", r.evaluations_search);
        f.add("evaluations.error.analysis", r.evaluations_error_analysis);
        out = f.list();
    }
    return out;
    END_RCPP
}

namespace {

/// A text progress bar on standard error, drawn once the run has lasted
/// kProgressDelay and redrawn when the share done moves by a percent.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}
    void update(std::size_t done, std::size_t total) {
        if (!shown_ || total == 0) return;
        if (!drawn_ && std::chrono::steady_clock::now() - start_ < kProgressDelay) return;
        const int percent = static_cast<int>(100 * done / total);
        if (percent == percent_) return;
        percent_ = percent;
        constexpr int kWidth = 30;
        const int filled = kWidth * percent / 100;
        std::string bar(static_cast<std::size_t>(filled), '=');
        bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
        REprintf("\rpairs %zu/%zu [%s] %3d%%", done, total, bar.c_str(), percent);
        drawn_ = true;
    }
    /// Clears the bar's line.
    void finish() {
        if (drawn_) REprintf("\r%*s\r", 60, "");
    }

private:
    bool shown_;
    bool drawn_ = false;
    int percent_ = -1;
    std::chrono::steady_clock::time_point start_;
};

/// A column of R codes (integer, or double holding whole numbers, NA for a
/// missing response) as the library's item.
quorvant::DataItem item_of(const std::string& name, SEXP column) {
    std::vector<std::optional<long long>> values(static_cast<std::size_t>(Rf_xlength(column)));
    if (TYPEOF(column) == INTSXP) {
        const int* x = INTEGER(column);
        for (std::size_t i = 0; i < values.size(); ++i)
            if (x[i] != NA_INTEGER) values[i] = x[i];
    } else {
        const double* x = REAL(column);
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!std::isnan(x[i])) values[i] = static_cast<long long>(x[i]);
    }
    return quorvant::code_item(name, values);
}

Rcpp::List items_list(const std::vector<quorvant::ItemSummary>& items) {
    Rcpp::List out(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const quorvant::ItemSummary& it = items[k];
        std::vector<double> categories(it.categories.begin(), it.categories.end());
        out[k] = Rcpp::List::create(Rcpp::Named("name") = it.name, Rcpp::Named("categories") = categories,
                                    Rcpp::Named("counts") = it.counts,
                                    Rcpp::Named("cases") = static_cast<double>(it.cases),
                                    Rcpp::Named("thresholds") = it.thresholds);
    }
    return out;
}

/// The table of pairs (quorvant/pair_columns.h), one R vector per column
/// under the library's column names: an empty cell is NA, the codes of a
/// pair's categories a list column.
Rcpp::List pairs_list(const quorvant::MatrixResult& m) {
    const std::size_t n = m.pairs.size();
    const std::size_t columns = quorvant::kPairColumns.size();
    Rcpp::List out(columns);
    std::vector<std::string> names;
    for (std::size_t c = 0; c < columns; ++c) {
        names.emplace_back(quorvant::kPairColumns[c].name);
        // The column as `vector`, each cell turned into its element by `value`.
        const auto fill = [&](auto vector, auto value) {
            for (std::size_t k = 0; k < n; ++k) vector[k] = value(quorvant::pair_cell(m, m.pairs[k], c));
            out[c] = vector;
        };
        using quorvant::PairCell;
        switch (quorvant::kPairColumns[c].kind) {
        case quorvant::PairColumnKind::item:
        case quorvant::PairColumnKind::text:
            fill(Rcpp::CharacterVector(n), [](const PairCell& x) {
                return std::holds_alternative<std::string>(x) ? Rcpp::String(std::get<std::string>(x))
                                                              : Rcpp::String(NA_STRING);
            });
            break;
        case quorvant::PairColumnKind::count:
        case quorvant::PairColumnKind::real:
            // Counts of cases as doubles: they may pass R's integer range.
            fill(Rcpp::NumericVector(n), [](const PairCell& x) {
                return std::holds_alternative<double>(x)      ? std::get<double>(x)
                       : std::holds_alternative<long long>(x) ? static_cast<double>(std::get<long long>(x))
                                                              : NA_REAL;
            });
            break;
        case quorvant::PairColumnKind::integer:
            fill(Rcpp::IntegerVector(n), [](const PairCell& x) {
                return std::holds_alternative<long long>(x) ? static_cast<int>(std::get<long long>(x)) : NA_INTEGER;
            });
            break;
        case quorvant::PairColumnKind::flag:
            fill(Rcpp::LogicalVector(n), [](const PairCell& x) {
                return std::holds_alternative<bool>(x) ? static_cast<int>(std::get<bool>(x)) : NA_LOGICAL;
            });
            break;
        case quorvant::PairColumnKind::codes:
            fill(Rcpp::List(n), [](const PairCell& x) {
                const auto& codes = std::get<std::vector<long long>>(x);
                return Rcpp::NumericVector(codes.begin(), codes.end());
            });
            break;
        }
    }
    out.attr("names") = Rcpp::wrap(names);
    return out;
}

SEXP acov_list(const quorvant::MatrixResult& m) {
    if (!m.acov) return R_NilValue;
    const auto n = static_cast<int>(m.acov->size());
    return Rcpp::List::create(Rcpp::Named("labels") = m.acov->labels,
                              Rcpp::Named("values") = r_matrix(m.acov->values, n, n),
                              Rcpp::Named("cases") = static_cast<double>(m.acov->cases),
                              Rcpp::Named("total") = m.acov->total);
}

}  // namespace

/// polychoric_matrix() of a list of columns of codes, the options as R
/// checked them. `missing` is "" for the library's default.
extern "C" SEXP qv_matrix(SEXP columns, SEXP names, SEXP weights, SEXP method, SEXP model, SEXP missing,
                          SEXP thresholds, SEXP standard_errors, SEXP ci, SEXP max_evaluations, SEXP min_cases,
                          SEXP jobs, SEXP smooth, SEXP acov, SEXP progress, SEXP two_step_se, SEXP correct,
                          SEXP correct_tables) {
    BEGIN_RCPP
    bool interrupted = false;
    Rcpp::List out;
    {
        const Rcpp::List cols(columns);
        const Rcpp::CharacterVector item_names(names);
        quorvant::Dataset data;
        data.cases = cols.size() > 0 ? static_cast<std::size_t>(Rf_xlength(cols[0])) : 0;
        for (R_xlen_t k = 0; k < cols.size(); ++k)
            data.items.push_back(item_of(Rcpp::as<std::string>(item_names[k]), cols[k]));
        if (!Rf_isNull(weights)) data.weights = Rcpp::as<std::vector<double>>(weights);

        quorvant::MatrixOptions options;
        options.method = parsed<quorvant::Method>(method, "method");
        options.model = parsed<quorvant::Model>(model, "model");
        if (!Rcpp::as<std::string>(missing).empty())
            options.missing = parsed<quorvant::MissingData>(missing, "deletion");
        options.thresholds = parsed<quorvant::ThresholdSource>(thresholds, "threshold source");
        options.standard_errors = Rcpp::as<bool>(standard_errors);
        options.interval_level = optional_level(ci);
        options.max_evaluations = Rcpp::as<int>(max_evaluations);
        options.min_cases = static_cast<std::size_t>(Rcpp::as<double>(min_cases));
        options.threads = static_cast<unsigned>(Rcpp::as<int>(jobs));
        options.smooth = Rcpp::as<bool>(smooth);
        options.acov = Rcpp::as<bool>(acov);
        options.two_step_se = parsed<quorvant::SeMethod>(two_step_se, "kind of standard error");
        options.correct = {Rcpp::as<double>(correct), parsed<quorvant::CorrectedTables>(correct_tables, "tables")};
        // The options' own rules, in the words of the R arguments (the
        // counts and the level R checked as it read them).
        std::string problem;
        switch (options.check()) {
        case quorvant::MatrixOptionsProblem::none: break;
        case quorvant::MatrixOptionsProblem::item_thresholds_with_joint:
            problem = "thresholds = \"item\" is for two-step estimation; joint estimation fits the thresholds";
            break;
        case quorvant::MatrixOptionsProblem::acov_with_conditional_se:
            problem = "acov = TRUE is made of the robust standard errors' influences: not with two.step.se = "
                      "\"conditional\"";
            break;
        default: problem = options.validate();
        }
        if (!problem.empty()) {
            Fields f;
            f.add("error", problem);
            return f.list();
        }
        ProgressBar bar(Rcpp::as<bool>(progress));
        // Called on this thread after each pair and at least every 100 ms.
        options.progress = [&](std::size_t done, std::size_t total) {
            if (interrupt_pending()) {
                interrupted = true;
                return false;
            }
            bar.update(done, total);
            return true;
        };
        const quorvant::MatrixResult m = quorvant::polychoric_matrix(data, options);
        bar.finish();
        if (!interrupted) {
            const auto n = static_cast<int>(m.size());
            Fields f;
            f.add("error", m.error);
            f.add("cancelled", m.cancelled);
            f.add("complete", m.complete);
            f.add("items", items_list(m.items));
            f.add("left.out", m.left_out);
            f.add("pairs", pairs_list(m));
            f.add("rho", r_matrix(m.rho, n));
            f.add("se", r_matrix(m.se, n));
            f.add("smallest.eigenvalue", optional_value(m.smallest_eigenvalue));
            f.add("smoothed", m.smoothed ? SEXP(r_matrix(*m.smoothed, n, n)) : R_NilValue);
            f.add("missing", std::string(quorvant::status_name(m.missing)));
            f.add("cases", static_cast<double>(m.cases));
            f.add("acov", acov_list(m));
            f.add("acov.note", m.acov_note);
            f.add("fingerprint", m.fingerprint);
            out = f.list();
        }
    }
    if (interrupted) throw Rcpp::internal::InterruptedException();
    return out;
    END_RCPP
}

namespace {

/// The table of identifiers of E (quorvant/names.h) as a character vector
/// of their words named by the identifiers, in the table's order.
template <class E>
Rcpp::CharacterVector identifier_vector() {
    std::vector<std::string> names, words;
    for (const auto& e : quorvant::names::table_of(E{})) {
        names.emplace_back(e.name);
        words.emplace_back(e.words);
    }
    Rcpp::CharacterVector out = Rcpp::wrap(words);
    out.attr("names") = Rcpp::wrap(names);
    return out;
}

}  // namespace

/// The cross-tabulation of two columns of codes (doubles, NA for a missing
/// one): the counts (empty when a column has no case or more categories
/// than any model takes, `most`) and the codes of each column among the
/// cases with both.
extern "C" SEXP qv_cross_table(SEXP x, SEXP y) {
    BEGIN_RCPP
    const quorvant::CodeTable t =
        quorvant::cross_table(Rcpp::as<std::vector<double>>(x), Rcpp::as<std::vector<double>>(y));
    return Rcpp::List::create(Rcpp::Named("counts") = r_matrix(t.table.counts(), t.table.rows(), t.table.cols()),
                              Rcpp::Named("codes1") = t.codes1, Rcpp::Named("codes2") = t.codes2,
                              Rcpp::Named("cases") = static_cast<double>(t.cases),
                              Rcpp::Named("most") = quorvant::kMaxCategories);
    END_RCPP
}

/// The options a peer's preset sets (fit_options_like, or with `matrix`
/// matrix_options_like), under the names of the R arguments.
extern "C" SEXP qv_preset(SEXP peer, SEXP matrix) {
    BEGIN_RCPP
    const auto chosen = parsed<quorvant::Peer>(peer, "program");
    const auto common = [](const auto& o) {
        return Rcpp::List::create(
            Rcpp::Named("method") = std::string(o.method == quorvant::Method::two_step ? "two.step" : "joint"),
            Rcpp::Named("model") = std::string(quorvant::status_name(o.model)),
            Rcpp::Named("std.err") = o.standard_errors,
            Rcpp::Named("two.step.se") = std::string(quorvant::status_name(o.two_step_se)),
            Rcpp::Named("correct") = o.correct.add,
            Rcpp::Named("correct.tables") = std::string(quorvant::status_name(o.correct.tables)));
    };
    if (!Rcpp::as<bool>(matrix)) return common(quorvant::fit_options_like(chosen));
    const quorvant::MatrixOptions o = quorvant::matrix_options_like(chosen);
    Rcpp::List out = common(o);
    out["thresholds"] = std::string(quorvant::status_name(o.thresholds));
    out["missing"] = std::string(quorvant::status_name(quorvant::chosen_missing(o)));
    out["smooth"] = o.smooth;
    return out;
    END_RCPP
}

/// The library's identifiers by table, each a named vector of words.
extern "C" SEXP qv_identifiers() {
    BEGIN_RCPP
    return Rcpp::List::create(Rcpp::Named("methods") = identifier_vector<quorvant::Method>(),
                              Rcpp::Named("models") = identifier_vector<quorvant::Model>(),
                              Rcpp::Named("se.methods") = identifier_vector<quorvant::SeMethod>(),
                              Rcpp::Named("threshold.sources") = identifier_vector<quorvant::ThresholdSource>(),
                              Rcpp::Named("missing.data") = identifier_vector<quorvant::MissingData>(),
                              Rcpp::Named("peers") = identifier_vector<quorvant::Peer>(),
                              Rcpp::Named("fit.statuses") = identifier_vector<quorvant::FitStatus>(),
                              Rcpp::Named("error.analysis.statuses") =
                                  identifier_vector<quorvant::ErrorAnalysisStatus>());
    END_RCPP
}

/// The most categories of an item each model takes, named by model.
extern "C" SEXP qv_max_categories() {
    BEGIN_RCPP
    Rcpp::IntegerVector most(2);
    Rcpp::CharacterVector names(2);
    const quorvant::Model models[] = {quorvant::Model::grid, quorvant::Model::exact};
    for (int k = 0; k < 2; ++k) {
        most[k] = quorvant::max_categories(models[k]);
        names[k] = std::string(quorvant::status_name(models[k]));
    }
    most.attr("names") = names;
    return most;
    END_RCPP
}

extern "C" SEXP qv_version() {
    BEGIN_RCPP
    return Rcpp::wrap(std::string(quorvant::version()));
    END_RCPP
}

namespace {

const R_CallMethodDef kCallMethods[] = {
    {"qv_fit", reinterpret_cast<DL_FUNC>(&qv_fit), 10},
    {"qv_polyserial", reinterpret_cast<DL_FUNC>(&qv_polyserial), 8},
    {"qv_matrix", reinterpret_cast<DL_FUNC>(&qv_matrix), 18},
    {"qv_preset", reinterpret_cast<DL_FUNC>(&qv_preset), 2},
    {"qv_version", reinterpret_cast<DL_FUNC>(&qv_version), 0},
    {"qv_max_categories", reinterpret_cast<DL_FUNC>(&qv_max_categories), 0},
    {"qv_identifiers", reinterpret_cast<DL_FUNC>(&qv_identifiers), 0},
    {"qv_cross_table", reinterpret_cast<DL_FUNC>(&qv_cross_table), 2},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_quorvant(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
