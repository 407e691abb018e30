// _quorvant: the compiled half of the Python package `quorvant`. It turns
// numpy arrays into the library's tables, runs the estimator with the GIL
// released, and hands back plain dicts of numbers; the package's Python half
// (quorvant/__init__.py) checks arguments, builds the result objects and
// writes the documentation users see.
//
// Only the public library API (<quorvant/*.h>) is used.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvant/matrix.h"
#include "quorvant/pair_columns.h"
#include "quorvant/polyserial.h"
#include "quorvant/quorvant.h"

namespace py = pybind11;

namespace {

/// How often (in evaluations of G2) a running fit looks for Ctrl-C.
constexpr int kSignalCheckInterval = 32;

/// Thrown out of the estimator's observer to end a fit the user interrupted.
struct Interrupted {};

/// A Python error raised while the GIL was released (by PyErr_CheckSignals),
/// kept until the GIL is held again and the error can be restored.
class PendingError {
public:
    /// Called with the GIL held: takes the current Python error.
    void take() { PyErr_Fetch(&type_, &value_, &traceback_); }
    bool pending() const { return type_ != nullptr; }
    /// Called with the GIL held: raises the kept error in C++ as
    /// error_already_set, which pybind11 turns back into the Python one.
    [[noreturn]] void raise() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        throw py::error_already_set();
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

/// With the GIL released: briefly takes it back and runs the signal handlers
/// (only the main thread runs them; elsewhere this finds nothing). Returns
/// true when a handler raised, e.g. KeyboardInterrupt for Ctrl-C.
bool signal_raised(PendingError& pending) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        pending.take();
        return true;
    }
    return false;
}

py::object optional_float(const std::optional<double>& v) { return v ? py::object(py::float_(*v)) : py::none(); }

py::dict test_dict(const quorvant::ChiSquaredTest& t) {
    py::dict d;
    d["statistic"] = t.statistic;
    d["df"] = t.df;
    d["p_value"] = t.p_value;
    return d;
}

py::array_t<double> matrix(const std::vector<double>& values, int rows, int cols) {
    py::array_t<double> a({rows, cols});
    auto m = a.mutable_unchecked<2>();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) m(i, j) = values[static_cast<std::size_t>(i) * cols + j];
    return a;
}

py::array_t<double> vector(const std::vector<double>& values) {
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

/// Standard errors of one rater's thresholds: NaN where absent.
py::array_t<double> vector(const std::vector<std::optional<double>>& values) {
    std::vector<double> v;
    for (const auto& x : values) v.push_back(x ? *x : std::nan(""));
    return vector(v);
}

bool all_present(const std::vector<std::optional<double>>& values) {
    for (const auto& x : values)
        if (!x) return false;
    return true;
}

/// Everything in a FitResult, as a dict of Python values.
py::dict result_dict(const quorvant::FitResult& r) {
    py::dict d;
    d["status"] = std::string(quorvant::status_name(r.status));
    d["status_text"] = std::string(quorvant::describe(r.status));
    d["error_analysis"] = std::string(quorvant::status_name(r.error_analysis));
    d["error_analysis_text"] = std::string(quorvant::describe(r.error_analysis));
    d["at_boundary"] = r.at_boundary;
    d["message"] = r.message;
    d["method"] = std::string(quorvant::method_name(r.method));
    d["model"] = std::string(quorvant::status_name(r.model));
    d["se_method"] = r.se_method ? py::object(py::str(std::string(quorvant::status_name(*r.se_method)))) : py::none();
    d["se_conditional"] = optional_float(r.se_conditional);
    d["rows"] = r.rows;
    d["cols"] = r.cols;
    d["dropped_rows"] = r.dropped_rows;
    d["corrected_cells"] = r.corrected_cells;
    d["dropped_cols"] = r.dropped_cols;
    d["rho"] = r.rho;
    d["se"] = optional_float(r.se);
    d["thresholds1"] = vector(r.thresholds1);
    d["thresholds2"] = vector(r.thresholds2);
    if (r.se && all_present(r.thresholds1_se) && all_present(r.thresholds2_se) && r.method == quorvant::Method::joint)
        d["threshold_se"] = py::make_tuple(vector(r.thresholds1_se), vector(r.thresholds2_se));
    else
        d["threshold_se"] = py::none();
    if (r.covariance) {
        const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(r.covariance->size()))));
        d["covariance"] = matrix(*r.covariance, n, n);
    } else {
        d["covariance"] = py::none();
    }
    d["parameters"] = r.parameters;
    d["g2"] = test_dict(r.g2);
    d["pearson_x2"] = test_dict(r.pearson_x2);
    d["log_likelihood"] = r.log_likelihood;
    d["independence"] = test_dict(r.independence);
    d["pearson_r"] = r.pearson_r;
    const bool cells = r.rows > 0 && r.observed.size() == static_cast<std::size_t>(r.rows) * r.cols;
    d["observed"] = cells ? py::object(matrix(r.observed, r.rows, r.cols)) : py::none();
    d["expected"] = cells && r.expected.size() == r.observed.size() ? py::object(matrix(r.expected, r.rows, r.cols))
                                                                    : py::none();
    d["adjusted_residuals"] = cells && r.adjusted_residuals.size() == r.observed.size()
                                  ? py::object(matrix(r.adjusted_residuals, r.rows, r.cols))
                                  : py::none();
    if (r.rho_interval) {
        py::dict i;
        i["level"] = r.rho_interval->level;
        i["lower"] = r.rho_interval->lower;
        i["upper"] = r.rho_interval->upper;
        i["lower_at_bound"] = r.rho_interval->lower_at_bound;
        i["upper_at_bound"] = r.rho_interval->upper_at_bound;
        d["interval"] = i;
    } else {
        d["interval"] = py::none();
    }
    if (r.wald_interval) {
        py::dict i;
        i["level"] = r.wald_interval->level;
        i["lower"] = r.wald_interval->lower;
        i["upper"] = r.wald_interval->upper;
        i["lower_at_bound"] = false;
        i["upper_at_bound"] = false;
        d["wald_interval"] = i;
    } else {
        d["wald_interval"] = py::none();
    }
    d["rho_zero_test"] = r.rho_zero_test ? py::object(test_dict(*r.rho_zero_test)) : py::none();
    d["evaluations"] = r.evaluations_search;
    d["evaluations_error_analysis"] = r.evaluations_error_analysis;
    return d;
}

py::object interval_object(const std::optional<quorvant::Interval>& interval) {
    if (!interval) return py::none();
    py::dict i;
    i["level"] = interval->level;
    i["lower"] = interval->lower;
    i["upper"] = interval->upper;
    i["lower_at_bound"] = interval->lower_at_bound;
    i["upper_at_bound"] = interval->upper_at_bound;
    return i;
}

/// polyserial() of one pair of columns: x (continuous) and y (integer
/// codes), the cases with a missing value already left out by the caller.
py::dict fit_polyserial(py::array_t<double, py::array::c_style | py::array::forcecast> x,
                        py::array_t<int, py::array::c_style | py::array::forcecast> y,
                        std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>> weights,
                        const std::string& method, int max_evaluations, bool standard_errors,
                        std::optional<double> interval_level, const std::string& two_step_se) {
    const std::optional<quorvant::Method> chosen = quorvant::parse<quorvant::Method>(method);
    if (!chosen) throw py::value_error("method must be \"joint\" or \"two_step\", not \"" + method + "\"");
    const std::optional<quorvant::SeMethod> se_kind = quorvant::parse<quorvant::SeMethod>(two_step_se);
    if (!se_kind || *se_kind == quorvant::SeMethod::model_based)
        throw py::value_error("two_step_se must be \"robust\" or \"conditional\", not \"" + two_step_se + "\"");
    quorvant::PolyserialOptions options;
    options.method = *chosen;
    options.two_step_se = *se_kind;
    options.max_evaluations = max_evaluations;
    options.standard_errors = standard_errors;
    options.interval_level = interval_level;
    const std::span<const double> xs(x.data(), static_cast<std::size_t>(x.size()));
    const std::span<const int> ys(y.data(), static_cast<std::size_t>(y.size()));
    std::span<const double> ws;
    if (weights) ws = std::span<const double>(weights->data(), static_cast<std::size_t>(weights->size()));
    quorvant::PolyserialResult r;
    {
        py::gil_scoped_release release;
        r = quorvant::polyserial(xs, ys, ws, options);
    }
    if (r.status == quorvant::FitStatus::invalid_input || r.status == quorvant::FitStatus::unused_category)
        throw py::value_error(r.message);
    py::dict d;
    d["status"] = std::string(quorvant::status_name(r.status));
    d["error_analysis"] = std::string(quorvant::status_name(r.error_analysis));
    d["at_boundary"] = r.at_boundary;
    d["message"] = r.message;
    d["method"] = std::string(quorvant::method_name(r.method));
    d["se_method"] = r.se_method ? py::object(py::str(std::string(quorvant::status_name(*r.se_method)))) : py::none();
    d["cases"] = r.cases;
    d["total_weight"] = r.total_weight;
    d["codes"] = r.codes;
    d["rho"] = r.rho;
    d["se"] = optional_float(r.se);
    d["se_conditional"] = optional_float(r.se_conditional);
    d["thresholds"] = vector(r.thresholds);
    d["threshold_se"] = r.se && all_present(r.thresholds_se) && r.method == quorvant::Method::joint
                            ? py::object(vector(r.thresholds_se))
                            : py::none();
    d["mean"] = r.mean;
    d["sd"] = r.sd;
    d["mean_se"] = optional_float(r.mean_se);
    d["sd_se"] = optional_float(r.sd_se);
    if (r.covariance) {
        const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(r.covariance->size()))));
        d["covariance"] = matrix(*r.covariance, n, n);
    } else {
        d["covariance"] = py::none();
    }
    d["parameters"] = r.parameters;
    d["log_likelihood"] = r.log_likelihood;
    d["rho_zero_test"] = r.rho_zero_test ? py::object(test_dict(*r.rho_zero_test)) : py::none();
    d["interval"] = interval_object(r.rho_interval);
    d["wald_interval"] = interval_object(r.wald_interval);
    d["evaluations"] = r.evaluations_search;
    d["evaluations_error_analysis"] = r.evaluations_error_analysis;
    return d;
}

/// fit() of one table of counts. The table has been checked for shape and
/// type by the caller; the library checks the counts.
/// The zero-cell correction of the arguments correct and correct_tables.
quorvant::ZeroCellCorrection correction(double add, const std::string& tables) {
    if (!(std::isfinite(add) && add >= 0))
        throw py::value_error("correct must be a finite number of at least 0");
    const std::optional<quorvant::CorrectedTables> chosen = quorvant::parse<quorvant::CorrectedTables>(tables);
    if (!chosen) throw py::value_error("correct_tables must be \"all\" or \"2x2\", not \"" + tables + "\"");
    return {add, *chosen};
}

py::dict fit_table(py::array_t<double, py::array::c_style | py::array::forcecast> counts, const std::string& method,
                   int max_evaluations, std::optional<double> start_rho,
                   std::optional<std::vector<double>> start_thresholds1,
                   std::optional<std::vector<double>> start_thresholds2, bool drop_empty, bool standard_errors,
                   std::optional<double> interval_level, const std::string& model, const std::string& two_step_se,
                   double correct, const std::string& correct_tables) {
    if (counts.ndim() != 2) throw py::value_error("the table must be 2-dimensional");
    const std::optional<quorvant::Model> chosen_model = quorvant::parse<quorvant::Model>(model);
    if (!chosen_model) throw py::value_error("model must be \"grid\" or \"exact\", not \"" + model + "\"");
    const std::optional<quorvant::SeMethod> se_kind = quorvant::parse<quorvant::SeMethod>(two_step_se);
    if (!se_kind || *se_kind == quorvant::SeMethod::model_based)
        throw py::value_error("two_step_se must be \"robust\" or \"conditional\", not \"" + two_step_se + "\"");
    const auto rows = counts.shape(0), cols = counts.shape(1);
    const int most = quorvant::max_categories(*chosen_model);
    if (rows < quorvant::kMinCategories || rows > most || cols < quorvant::kMinCategories || cols > most)
        throw py::value_error("the table is " + std::to_string(rows) + " x " + std::to_string(cols) +
                              "; each rater needs 2 to " + std::to_string(most) + " categories" +
                              (*chosen_model == quorvant::Model::grid && rows <= quorvant::kMaxCategories &&
                                       cols <= quorvant::kMaxCategories
                                   ? " with the grid model (model=\"exact\" takes up to " +
                                         std::to_string(quorvant::kMaxCategories) + ")"
                                   : std::string()));
    std::vector<double> values(counts.data(), counts.data() + rows * cols);
    const quorvant::Table table(static_cast<int>(rows), static_cast<int>(cols), std::move(values));
    if (std::string p = table.problem(); !p.empty()) throw py::value_error(p);

    const std::optional<quorvant::Method> chosen = quorvant::parse<quorvant::Method>(method);
    if (!chosen) throw py::value_error("method must be \"joint\" or \"two_step\", not \"" + method + "\"");
    const bool two_step = *chosen == quorvant::Method::two_step;
    quorvant::FitOptions options;
    options.method = *chosen;
    options.model = *chosen_model;
    options.two_step_se = *se_kind;
    options.max_evaluations = max_evaluations;
    options.standard_errors = standard_errors;
    options.empty_categories = drop_empty ? quorvant::EmptyCategories::drop : quorvant::EmptyCategories::refuse;
    options.interval_level = interval_level;
    options.correct = correction(correct, correct_tables);
    if (start_rho) {
        quorvant::StartValues start;
        start.rho = *start_rho;
        if (!two_step) {
            if (start_thresholds1 && start_thresholds2) {
                start.thresholds1 = *start_thresholds1;
                start.thresholds2 = *start_thresholds2;
            } else {
                // rho alone: the thresholds start where the default start
                // puts them, at the marginal proportions of the categories
                // that are fitted.
                std::vector<double> m1, m2;
                for (py::ssize_t i = 0; i < rows; ++i) {
                    double s = 0;
                    for (py::ssize_t j = 0; j < cols; ++j) s += table(static_cast<int>(i), static_cast<int>(j));
                    if (s > 0 || !drop_empty) m1.push_back(s);
                }
                for (py::ssize_t j = 0; j < cols; ++j) {
                    double s = 0;
                    for (py::ssize_t i = 0; i < rows; ++i) s += table(static_cast<int>(i), static_cast<int>(j));
                    if (s > 0 || !drop_empty) m2.push_back(s);
                }
                start.thresholds1 = quorvant::marginal_thresholds(m1);
                start.thresholds2 = quorvant::marginal_thresholds(m2);
            }
        }
        options.start = std::move(start);
    }

    PendingError pending;
    bool interrupted = false;
    quorvant::FitResult result;
    {
        py::gil_scoped_release release;
        options.on_evaluation = [&](int evaluation, double) {
            if (evaluation % kSignalCheckInterval == 0 && signal_raised(pending)) {
                interrupted = true;
                throw Interrupted{};
            }
        };
        result = quorvant::fit(table, options);
    }
    if (interrupted && pending.pending()) pending.raise();
    if (result.status == quorvant::FitStatus::invalid_input) throw py::value_error(result.message);
    if (result.status == quorvant::FitStatus::unused_category) throw py::value_error(result.message);
    return result_dict(result);
}

py::object optional_array(const std::vector<std::optional<double>>& values, std::size_t n) {
    py::array_t<double> a({n, n});
    auto m = a.mutable_unchecked<2>();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const auto& v = values[i * n + j];
            m(i, j) = v ? *v : std::nan("");
        }
    return a;
}

/// The entries of the table of identifiers of E (quorvant/names.h) as
/// (identifier, words) pairs, in the table's order.
template <class E>
py::list identifier_list() {
    py::list out;
    for (const auto& e : quorvant::names::table_of(E{})) out.append(py::make_tuple(std::string(e.name), std::string(e.words)));
    return out;
}

/// A cell of the table of pairs as a Python value (None when empty).
py::object cell_object(const quorvant::PairCell& cell) {
    return std::visit(
        [](const auto& v) -> py::object {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) return py::none();
            else return py::cast(v);
        },
        cell);
}

py::dict pair_dict(const quorvant::MatrixResult& m, const quorvant::PairResult& p) {
    py::dict d;
    // The pair's row of the table of pairs, in the order of pair_columns.
    py::list row;
    for (std::size_t c = 0; c < quorvant::kPairColumns.size(); ++c) row.append(cell_object(quorvant::pair_cell(m, p, c)));
    d["row"] = row;
    d["item1"] = p.item1;
    d["item2"] = p.item2;
    d["cases"] = p.cases;
    d["categories1"] = p.categories1;
    d["categories2"] = p.categories2;
    d["notes"] = p.notes;
    d["status"] = p.status;
    d["rho"] = optional_float(p.rho);
    d["se"] = optional_float(p.se);
    d["fit"] = p.fit ? py::object(result_dict(*p.fit)) : py::none();
    // The influence table of the asymptotic covariance matrix (a list, so
    // that a part pickles and combine_matrices hands back the same doubles).
    d["influence"] = p.influence.empty() ? py::object(py::none()) : py::object(py::cast(p.influence));
    return d;
}

/// The data set of the columns of `values` (cases x items; NaN for a
/// missing response, whole numbers otherwise, as checked by the caller).
quorvant::Dataset dataset_of(const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                             const std::vector<std::string>& names, std::optional<std::vector<double>> weights) {
    if (values.ndim() != 2) throw py::value_error("the data must be 2-dimensional (cases x items)");
    const auto cases = static_cast<std::size_t>(values.shape(0));
    const auto items = static_cast<std::size_t>(values.shape(1));
    if (names.size() != items) throw py::value_error("one name is needed per item");
    quorvant::Dataset data;
    data.cases = cases;
    const auto v = values.unchecked<2>();
    std::vector<std::optional<long long>> column(cases);
    for (std::size_t k = 0; k < items; ++k) {
        for (std::size_t i = 0; i < cases; ++i) {
            const double x = v(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(k));
            column[i] = std::isnan(x) ? std::nullopt : std::optional<long long>(static_cast<long long>(x));
        }
        data.items.push_back(quorvant::code_item(names[k], column));
    }
    if (weights) {
        if (weights->size() != cases) throw py::value_error("one weight is needed per case");
        data.weights = std::move(*weights);
    }
    return data;
}

/// The options of a matrix from the arguments of the package's functions.
quorvant::MatrixOptions options_of(const std::string& method, bool standard_errors,
                                   std::optional<double> interval_level, int max_evaluations, std::size_t min_cases,
                                   unsigned threads, bool smooth, const std::string& model,
                                   const std::string& thresholds, bool acov, const std::optional<std::string>& missing,
                                   const std::string& two_step_se, double correct,
                                   const std::string& correct_tables) {
    const std::optional<quorvant::Method> chosen = quorvant::parse<quorvant::Method>(method);
    if (!chosen) throw py::value_error("method must be \"joint\" or \"two_step\", not \"" + method + "\"");
    const std::optional<quorvant::Model> chosen_model = quorvant::parse<quorvant::Model>(model);
    if (!chosen_model) throw py::value_error("model must be \"grid\" or \"exact\", not \"" + model + "\"");
    quorvant::MatrixOptions options;
    options.method = *chosen;
    options.model = *chosen_model;
    options.standard_errors = standard_errors;
    options.interval_level = interval_level;
    options.max_evaluations = max_evaluations;
    options.min_cases = min_cases;
    options.threads = threads;
    options.smooth = smooth;
    // Where each pair's two-step thresholds come from.
    const std::optional<quorvant::ThresholdSource> source = quorvant::parse<quorvant::ThresholdSource>(thresholds);
    if (!source) throw py::value_error("thresholds must be \"pair\" or \"item\", not \"" + thresholds + "\"");
    options.thresholds = *source;
    if (missing) {
        const std::optional<quorvant::MissingData> deletion = quorvant::parse<quorvant::MissingData>(*missing);
        if (!deletion) throw py::value_error("missing must be \"pairwise\" or \"listwise\", not \"" + *missing + "\"");
        options.missing = *deletion;
    }
    options.acov = acov;
    const std::optional<quorvant::SeMethod> se_kind = quorvant::parse<quorvant::SeMethod>(two_step_se);
    if (!se_kind || *se_kind == quorvant::SeMethod::model_based)
        throw py::value_error("two_step_se must be \"robust\" or \"conditional\", not \"" + two_step_se + "\"");
    options.two_step_se = *se_kind;
    options.correct = correction(correct, correct_tables);
    // The options' own rules, in the words of the package's arguments.
    switch (options.check()) {
    case quorvant::MatrixOptionsProblem::none: break;
    case quorvant::MatrixOptionsProblem::max_evaluations: throw py::value_error("max_evaluations must be at least 1");
    case quorvant::MatrixOptionsProblem::interval_level: throw py::value_error("ci must lie strictly between 0 and 1");
    case quorvant::MatrixOptionsProblem::threads: throw py::value_error("jobs must be at least 1");
    case quorvant::MatrixOptionsProblem::item_thresholds_with_joint:
        throw py::value_error("thresholds=\"item\" is for two-step estimation; joint estimation fits the thresholds");
    case quorvant::MatrixOptionsProblem::acov_with_joint:
        throw py::value_error("acov=True is the asymptotic covariance matrix of two-step estimates: not with "
                              "method=\"joint\"");
    case quorvant::MatrixOptionsProblem::acov_with_pairwise:
        throw py::value_error("acov=True needs one sample for every pair (listwise deletion): not with "
                              "missing=\"pairwise\"");
    case quorvant::MatrixOptionsProblem::acov_with_conditional_se:
        throw py::value_error("acov=True is made of the robust standard errors' influences: not with "
                              "two_step_se=\"conditional\"");
    case quorvant::MatrixOptionsProblem::correct:
        throw py::value_error("correct must be a finite number of at least 0");
    }
    return options;
}

/// rho, se, the smallest eigenvalue and the smoothed matrix of `m`, as the
/// dict entries of a result.
void put_matrices(py::dict& d, const quorvant::MatrixResult& m) {
    d["rho"] = optional_array(m.rho, m.size());
    d["se"] = optional_array(m.se, m.size());
    d["smallest_eigenvalue"] = optional_float(m.smallest_eigenvalue);
    const auto n = static_cast<int>(m.size());
    d["smoothed"] = m.smoothed ? py::object(matrix(*m.smoothed, n, n)) : py::object(py::none());
}

/// The asymptotic covariance matrix of `m`, as the dict entries of a result.
void put_acov(py::dict& d, const quorvant::MatrixResult& m) {
    d["missing"] = std::string(quorvant::status_name(m.missing));
    d["cases"] = m.cases;
    if (m.acov) {
        const int n = static_cast<int>(m.acov->size());
        d["acov"] = matrix(m.acov->values, n, n);
        d["acov_labels"] = m.acov->labels;
        d["acov_cases"] = m.acov->cases;
        d["acov_total"] = m.acov->total;
    } else {
        d["acov"] = py::none();
        d["acov_labels"] = py::none();
        d["acov_cases"] = py::none();
        d["acov_total"] = py::none();
    }
    d["acov_note"] = m.acov_note;
}

/// The polychoric matrix of the columns of `values` (cases x items; NaN
/// for a missing response, whole numbers otherwise, as checked by the
/// caller). `pairs` are indices into the usable items.
py::dict matrix_of(py::array_t<double, py::array::c_style | py::array::forcecast> values,
                   const std::vector<std::string>& names, std::optional<std::vector<double>> weights, const std::string& method,
                   bool standard_errors, std::optional<double> interval_level, int max_evaluations,
                   std::size_t min_cases, unsigned threads, std::optional<std::vector<std::pair<int, int>>> pairs,
                   bool smooth, const std::string& model, const std::string& thresholds, bool acov,
                   std::optional<std::string> missing, const std::string& two_step_se, double correct,
                   const std::string& correct_tables) {
    quorvant::Dataset data = dataset_of(values, names, std::move(weights));
    quorvant::MatrixOptions options = options_of(method, standard_errors, interval_level, max_evaluations, min_cases,
                                                 threads, smooth, model, thresholds, acov, missing, two_step_se, correct,
                                                 correct_tables);
    if (pairs) {
        std::vector<quorvant::ItemPair> chosen;
        for (auto [a, b] : *pairs) chosen.push_back({a, b});
        options.pairs = std::move(chosen);
    }

    PendingError pending;
    quorvant::MatrixResult m;
    {
        py::gil_scoped_release release;
        // Called on this thread at least every 100 ms while the pairs are
        // fitted in worker threads: a Ctrl-C stops the run.
        options.progress = [&](std::size_t, std::size_t) { return !signal_raised(pending); };
        m = quorvant::polychoric_matrix(data, options);
    }
    if (pending.pending()) pending.raise();
    if (!m.error.empty()) throw py::value_error(m.error);
    if (m.cancelled) throw std::runtime_error("the matrix computation failed");

    py::dict d;
    py::list item_list;
    for (const auto& item : m.items) {
        py::dict i;
        i["name"] = item.name;
        i["categories"] = item.categories;
        i["counts"] = vector(item.counts);
        i["cases"] = item.cases;
        i["thresholds"] = vector(item.thresholds);
        item_list.append(i);
    }
    d["items"] = item_list;
    d["left_out"] = m.left_out;
    py::list pair_list;
    for (const auto& p : m.pairs) pair_list.append(pair_dict(m, p));
    d["pairs"] = pair_list;
    put_matrices(d, m);
    d["complete"] = m.complete;
    d["threshold_source"] = std::string(quorvant::status_name(options.thresholds));
    // The data's and options' fingerprint, compared by combine_matrices.
    d["fingerprint"] = m.fingerprint;
    put_acov(d, m);
    return d;
}

/// A result of the items and pairs of parts (as matrix_of gave them; the
/// pairs of every part, in the order of a whole run), as the shard files
/// give them back to the merge. With `options`, each fitted pair gets the
/// fit that the asymptotic covariance matrix reads.
quorvant::MatrixResult parts_result(const py::list& items, const py::list& pairs,
                                    const quorvant::MatrixOptions* options) {
    quorvant::MatrixResult m;
    for (const py::handle h : items) {
        const py::dict it = py::reinterpret_borrow<py::dict>(h);
        quorvant::ItemSummary s;
        s.name = it["name"].cast<std::string>();
        s.categories = it["categories"].cast<std::vector<long long>>();
        s.counts = it["counts"].cast<std::vector<double>>();
        s.cases = it["cases"].cast<std::size_t>();
        s.thresholds = it["thresholds"].cast<std::vector<double>>();
        m.items.push_back(std::move(s));
    }
    for (const py::handle h : pairs) {
        const py::dict pd = py::reinterpret_borrow<py::dict>(h);
        quorvant::PairResult p;
        p.item1 = pd["item1"].cast<int>();
        p.item2 = pd["item2"].cast<int>();
        p.cases = pd["cases"].cast<std::size_t>();
        p.categories1 = pd["categories1"].cast<std::vector<long long>>();
        p.categories2 = pd["categories2"].cast<std::vector<long long>>();
        p.notes = pd["notes"].cast<std::vector<std::string>>();
        p.status = pd["status"].cast<std::string>();
        p.rho = pd["rho"].cast<std::optional<double>>();
        p.se = pd["se"].cast<std::optional<double>>();
        if (!pd["influence"].is_none()) p.influence = pd["influence"].cast<std::vector<double>>();
        const std::optional<quorvant::FitStatus> fitted = quorvant::parse<quorvant::FitStatus>(p.status);
        if (options && fitted) {
            quorvant::FitResult r;
            r.status = *fitted;
            r.method = options->method;
            r.model = options->model;
            r.rows = static_cast<int>(p.categories1.size());
            r.cols = static_cast<int>(p.categories2.size());
            r.rho = p.rho.value_or(0);
            r.se = p.se;
            p.fit = std::move(r);
        }
        m.pairs.push_back(std::move(p));
    }
    return m;
}

/// The matrices of a whole matrix combined from parts, as merge finishes
/// the shards' (finish_matrix): `items` and `pairs` as parts_result takes
/// them; `complete` when the pairs are all the matrix's.
py::dict finish_parts(const py::list& items, const py::list& pairs, bool complete, bool smooth) {
    quorvant::MatrixResult m = parts_result(items, pairs, nullptr);
    m.complete = complete;
    quorvant::finish_matrix(m, smooth);
    py::dict d;
    put_matrices(d, m);
    return d;
}

/// The parts with the same key, in the order of their first part, and the
/// position of the group most parts are in (None without a majority).
py::tuple group_keys(const std::vector<std::string>& keys) {
    const quorvant::KeyGroups g = quorvant::group_keys(keys);
    py::list groups;
    for (const auto& [key, parts] : g.groups) groups.append(py::make_tuple(key, parts));
    return py::make_tuple(groups, g.has_majority() ? py::object(py::int_(g.most)) : py::object(py::none()));
}

/// The asymptotic covariance matrix of a whole matrix combined from parts
/// computed with acov: `items` and `pairs` as matrix_of gave them (the
/// pairs of every part, in the order of a whole run), the data and the
/// options they were computed with. Returns the entries put_acov gives;
/// data that are not the parts' data (another fingerprint) are a
/// ValueError.
py::dict acov_of(py::array_t<double, py::array::c_style | py::array::forcecast> values,
                 const std::vector<std::string>& names, std::optional<std::vector<double>> weights,
                 const std::string& method, bool standard_errors, std::optional<double> interval_level,
                 int max_evaluations, std::size_t min_cases, unsigned threads, bool smooth, const std::string& model,
                 const std::string& thresholds, std::optional<std::string> missing, const py::list& items,
                 const py::list& pairs, const std::string& fingerprint, const std::string& two_step_se,
                 double correct, const std::string& correct_tables) {
    const quorvant::Dataset data = dataset_of(values, names, std::move(weights));
    const quorvant::MatrixOptions options = options_of(method, standard_errors, interval_level, max_evaluations,
                                                       min_cases, threads, smooth, model, thresholds, true, missing,
                                                       two_step_se, correct, correct_tables);
    quorvant::MatrixResult m = parts_result(items, pairs, &options);
    m.fingerprint = fingerprint;
    m.missing = quorvant::chosen_missing(options);
    m.complete = true;
    quorvant::finish_matrix(m, false);
    std::string error;
    PendingError pending;
    {
        py::gil_scoped_release release;
        // Asked between blocks of cases: a Ctrl-C stops the products.
        quorvant::MatrixOptions asked = options;
        asked.progress = [&](std::size_t, std::size_t) { return !signal_raised(pending); };
        error = quorvant::attach_acov(m, data, asked);
    }
    if (pending.pending()) pending.raise();
    if (!error.empty()) throw py::value_error(error);
    py::dict d;
    put_acov(d, m);
    return d;
}

/// The smallest eigenvalue of a symmetric matrix, as the matrix mode computes it.
double smallest_eigenvalue(py::array_t<double, py::array::c_style | py::array::forcecast> m) {
    if (m.ndim() != 2 || m.shape(0) != m.shape(1)) throw py::value_error("a square matrix is needed");
    const int n = static_cast<int>(m.shape(0));
    std::vector<double> values(m.data(), m.data() + static_cast<std::size_t>(n) * n);
    py::gil_scoped_release release;
    return quorvant::smallest_eigenvalue(values, n);
}

/// The nearest positive-definite correlation matrix, as the matrix mode computes it.
/// The cross-tabulation of two columns of codes (NaN for a missing one):
/// (counts, codes of x, codes of y, cases with both), the counts empty when
/// a column has no case or more categories than any model takes.
py::tuple cross_table(const py::array_t<double, py::array::c_style | py::array::forcecast>& x,
                      const py::array_t<double, py::array::c_style | py::array::forcecast>& y) {
    const auto column = [](const auto& a) { return std::vector<double>(a.data(), a.data() + a.size()); };
    const quorvant::CodeTable t = quorvant::cross_table(column(x), column(y));
    return py::make_tuple(matrix(t.table.counts(), t.table.rows(), t.table.cols()), vector(t.codes1),
                          vector(t.codes2), t.cases);
}

py::array_t<double> nearest_correlation(py::array_t<double, py::array::c_style | py::array::forcecast> m) {
    if (m.ndim() != 2 || m.shape(0) != m.shape(1)) throw py::value_error("a square matrix is needed");
    const int n = static_cast<int>(m.shape(0));
    std::vector<double> values(m.data(), m.data() + static_cast<std::size_t>(n) * n);
    std::vector<double> out;
    {
        py::gil_scoped_release release;
        out = quorvant::nearest_correlation(values, n);
    }
    return matrix(out, n, n);
}

/// Share `shard` (1..shards) of the pairs of `items` items, as --shard K/N takes it.
std::vector<std::pair<int, int>> shard_pairs(int items, int shard, int shards) {
    std::vector<std::pair<int, int>> out;
    for (const auto& p : quorvant::shard_pairs(items, shard, shards)) out.emplace_back(p.first, p.second);
    return out;
}

/// Thresholds of one rater from its marginal counts.
std::vector<double> marginal_thresholds(const std::vector<double>& counts) {
    return quorvant::marginal_thresholds(counts);
}

/// The options a peer's preset sets, under the names of the arguments of
/// polychoric_matrix (`matrix`) or polychoric: method, model, standard_errors,
/// two_step_se, correct, correct_tables, and for a matrix thresholds,
/// missing and smooth.
py::dict preset(const std::string& peer, bool matrix) {
    const std::optional<quorvant::Peer> chosen = quorvant::parse<quorvant::Peer>(peer);
    if (!chosen) throw py::value_error("like must be \"lavaan\", \"psych\" or \"polycor\", not \"" + peer + "\"");
    py::dict d;
    auto put_common = [&](const auto& o) {
        d["method"] = std::string(quorvant::status_name(o.method));
        d["model"] = std::string(quorvant::status_name(o.model));
        d["standard_errors"] = o.standard_errors;
        d["two_step_se"] = std::string(quorvant::status_name(o.two_step_se));
        d["correct"] = o.correct.add;
        d["correct_tables"] = std::string(quorvant::status_name(o.correct.tables));
    };
    if (matrix) {
        const quorvant::MatrixOptions o = quorvant::matrix_options_like(*chosen);
        put_common(o);
        d["thresholds"] = std::string(quorvant::status_name(o.thresholds));
        d["missing"] = std::string(quorvant::status_name(quorvant::chosen_missing(o)));
        d["smooth"] = o.smooth;
    } else {
        put_common(quorvant::fit_options_like(*chosen));
    }
    return d;
}

}  // namespace

PYBIND11_MODULE(_quorvant, m) {
    m.doc() = "The compiled part of quorvant; use the functions of the quorvant package.";
    m.def("fit_table", &fit_table, py::arg("counts"), py::arg("method"), py::arg("max_evaluations"),
          py::arg("start_rho"), py::arg("start_thresholds1"), py::arg("start_thresholds2"), py::arg("drop_empty"),
          py::arg("standard_errors"), py::arg("interval_level"), py::arg("model") = "exact",
          py::arg("two_step_se") = "robust", py::arg("correct") = 0.0, py::arg("correct_tables") = "all",
          "Fits one table of counts; returns a dict of the results.");
    m.def("polyserial", &fit_polyserial, py::arg("x"), py::arg("y"), py::arg("weights"), py::arg("method"),
          py::arg("max_evaluations"), py::arg("standard_errors"), py::arg("interval_level"), py::arg("two_step_se"),
          "Fits the polyserial correlation of one pair of columns; returns a dict of the results.");
    m.def("preset", &preset, py::arg("peer"), py::arg("matrix"),
          "The options of a peer's conventions (fit_options_like / matrix_options_like) as a dict.");
    m.def("cross_table", &cross_table, py::arg("x"), py::arg("y"),
          "The table of two columns of codes from the cases that have both.");
    m.def("marginal_thresholds", &marginal_thresholds, py::arg("counts"),
          "Thresholds of one rater from its marginal counts.");
    m.def("matrix", &matrix_of, py::arg("values"), py::arg("names"), py::arg("weights"), py::arg("method"),
          py::arg("standard_errors"), py::arg("interval_level"), py::arg("max_evaluations"), py::arg("min_cases"),
          py::arg("threads"), py::arg("pairs"), py::arg("smooth"), py::arg("model") = "exact",
          py::arg("thresholds") = "pair", py::arg("acov") = false, py::arg("missing") = py::none(),
          py::arg("two_step_se") = "robust", py::arg("correct") = 0.0, py::arg("correct_tables") = "all",
          "The polychoric matrix of the columns of a 2-D array; returns a dict of the results.");
    m.def("acov", &acov_of, py::arg("values"), py::arg("names"), py::arg("weights"), py::arg("method"),
          py::arg("standard_errors"), py::arg("interval_level"), py::arg("max_evaluations"), py::arg("min_cases"),
          py::arg("threads"), py::arg("smooth"), py::arg("model"), py::arg("thresholds"), py::arg("missing"),
          py::arg("items"), py::arg("pairs"), py::arg("fingerprint"), py::arg("two_step_se") = "robust",
          py::arg("correct") = 0.0, py::arg("correct_tables") = "all",
          "The asymptotic covariance matrix of a matrix combined from parts, from their data.");
    m.def("finish_parts", &finish_parts, py::arg("items"), py::arg("pairs"), py::arg("complete"), py::arg("smooth"),
          "rho, se, the smallest eigenvalue and the smoothed matrix of parts combined, as merge gives them.");
    m.def("group_keys", &group_keys, py::arg("keys"),
          "The parts grouped by a key they must share, and the group most are in (None without a majority).");
    m.def("smallest_eigenvalue", &smallest_eigenvalue, py::arg("matrix"));
    m.def("nearest_correlation", &nearest_correlation, py::arg("matrix"));
    m.def("shard_pairs", &shard_pairs, py::arg("items"), py::arg("shard"), py::arg("shards"));
    m.attr("library_version") = std::string(quorvant::version());
    {
        // The identifiers of quorvant/names.h, by table: (identifier, words).
        py::dict ids;
        ids["methods"] = identifier_list<quorvant::Method>();
        ids["models"] = identifier_list<quorvant::Model>();
        ids["se_methods"] = identifier_list<quorvant::SeMethod>();
        ids["threshold_sources"] = identifier_list<quorvant::ThresholdSource>();
        ids["missing_data"] = identifier_list<quorvant::MissingData>();
        ids["peers"] = identifier_list<quorvant::Peer>();
        ids["corrected_tables"] = identifier_list<quorvant::CorrectedTables>();
        ids["fit_statuses"] = identifier_list<quorvant::FitStatus>();
        ids["error_analysis_statuses"] = identifier_list<quorvant::ErrorAnalysisStatus>();
        m.attr("identifiers") = ids;
    }
    {
        py::list columns;
        for (const quorvant::PairColumn& c : quorvant::kPairColumns) columns.append(std::string(c.name));
        m.attr("pair_columns") = columns;
    }
    // The most categories of a rater with any model (the exact model's), and
    // with the grid.
    m.attr("max_categories") = quorvant::kMaxCategories;
    m.attr("max_grid_categories") = quorvant::kMaxGridCategories;
    m.attr("min_categories") = quorvant::kMinCategories;
}
