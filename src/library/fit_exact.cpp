// The exact bivariate-normal model's estimation: Newton's method on the
// analytic derivatives (model/exact_model.h, minimizer/newton.h), the
// standard errors from the analytic information, the profile likelihood of
// rho, and the results in the two forms the callers read: a FitResult for
// fit(), the model state for the file program's reports.

#include "library/fit_exact.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "library/estimate.h"
#include "library/fit_trace.h"
#include "library/two_step_se.h"
#include "minimizer/newton.h"
#include "model/exact_model.h"
#include "model/profile.h"
#include "numerics/chisq.h"
#include "numerics/normal.h"

namespace quorvant {
namespace {

constexpr double kBound = profile::kRhoBound;

/// Tells the search's observer the Newton iterations' evaluations.
class NewtonEvents final : public NewtonObserver {
public:
    NewtonEvents(SearchObserver* search, int offset) : search_(search), offset_(offset) {}
    void evaluated(int evaluation, double value) override {
        if (search_ != nullptr) search_->evaluated(offset_ + evaluation, value);
    }

private:
    SearchObserver* search_;
    int offset_;
};

/// What the estimation starts from and is asked for.
struct ExactSettings {
    int rows = 0, cols = 0;
    const double* counts = nullptr;
    bool two_step = false;
    double start_rho = 0;
    const std::vector<double>* start_t1 = nullptr;  ///< joint start thresholds, or null for the marginal ones
    const std::vector<double>* start_t2 = nullptr;
    int max_evaluations = 5000;
    bool standard_errors = true;
    const TwoStepThresholds* given = nullptr;  ///< two-step thresholds in place of the marginal ones
};

enum class ExactEnd { converged, limit };

/// The estimation's block: the model, the Newton block and the results.
/// Made once per fit (on the heap: its arrays are large); nothing in the
/// estimation allocates.
class ExactEstimation {
public:
    ExactEnd run(const ExactSettings& st, SearchObserver* search);

    /// The profile G2 at the signed rho (|rho| < 1): minimised over the
    /// thresholds (joint) or at the two-step thresholds.
    double profile(double rho);
    /// The profile with the warm start of each side's walk.
    double profile_from_estimate(double rho);
    /// The interval of rho at `level` (see FitResult::rho_interval).
    profile::RhoInterval interval(double level);
    /// Whether the fit lies at the boundary of the correlation.
    bool reaches_bound();

    ExactModel model;
    Newton newton;
    bool two_step = false;
    int rows = 0, cols = 0, np = 0;
    double marginal1[EXACT_MAXCAT]{}, marginal2[EXACT_MAXCAT]{};
    // The estimate.
    double rho = 0, g2 = 0;
    double t1[EXACT_MAXCAT]{}, t2[EXACT_MAXCAT]{};
    double expected[EXACT_MAXPAT]{};
    bool rho_at_bound = false;
    int evaluations = 0;
    // The error analysis: covariance of (rho[, t1, t2]), row-major np x np.
    bool analysed = false;
    bool complete = false;
    double covariance[EXACT_MAXPAR * EXACT_MAXPAR]{};
    double work[EXACT_MAXPAR * EXACT_MAXPAR]{};
    int profile_evaluations = 0;
    // The profile's warm start, and the side of the estimate it was carried on.
    double profile_start[EXACT_MAXPAR]{};
    int profile_side = 0;
};

ExactEnd ExactEstimation::run(const ExactSettings& st, SearchObserver* search) {
    rows = st.rows;
    cols = st.cols;
    two_step = st.two_step;
    model.set_table(rows, cols, std::span<const double>(st.counts, static_cast<std::size_t>(rows * cols)));
    // The marginal thresholds: the two-step ones and the joint start.
    std::vector<double> m1(static_cast<std::size_t>(rows), 0.0), m2(static_cast<std::size_t>(cols), 0.0);
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            m1[static_cast<std::size_t>(a)] += st.counts[a * cols + b];
            m2[static_cast<std::size_t>(b)] += st.counts[a * cols + b];
        }
    const std::vector<double> q1 = marginal_thresholds(m1), q2 = marginal_thresholds(m2);
    for (int k = 0; k < rows - 1; ++k) marginal1[k] = q1[static_cast<std::size_t>(k)];
    for (int k = 0; k < cols - 1; ++k) marginal2[k] = q2[static_cast<std::size_t>(k)];
    if (st.given != nullptr) hold_given(*st.given, marginal1, marginal2);

    auto objective = [this](std::span<const double> x, std::span<double> g, std::span<double> h) {
        return model.evaluate(x, g, h);
    };
    auto feasible = [this](std::span<const double> x, int i) { return model.feasible(x, i); };
    if (search != nullptr) search->search_started();

    // rho alone at the marginal thresholds: the two-step estimate, and the
    // joint estimation's start.
    const double start = std::fmax(-0.95, std::fmin(0.95, st.start_rho));
    model.set_free(true, false);
    model.hold_thresholds(std::span<const double>(marginal1, static_cast<std::size_t>(rows - 1)),
                          std::span<const double>(marginal2, static_cast<std::size_t>(cols - 1)));
    Newton& w = newton;
    w.n = 1;
    w.x[0] = start;
    w.lower[0] = -kBound;
    w.upper[0] = kBound;
    w.max_evaluations = st.max_evaluations;
    // G2 grows with the total count: the search's rounding level with it.
    w.scale = model.total();
    NewtonEvents events(search, 0);
    NewtonEnd end = quorvant::newton(w, objective, feasible, events);
    evaluations = w.evaluations;
    if (!st.two_step && end == NewtonEnd::converged) {
        model.set_free(true, true);
        const int n = 1 + (rows - 1) + (cols - 1);
        w.n = n;
        // From the two-step estimate, unless the caller gave a start.
        w.x[0] = st.start_t1 != nullptr ? std::fmax(-0.95, std::fmin(0.95, st.start_rho)) : w.x[0];
        for (int k = 0; k < rows - 1; ++k)
            w.x[static_cast<std::size_t>(1 + k)] = st.start_t1 != nullptr ? (*st.start_t1)[static_cast<std::size_t>(k)] : marginal1[k];
        for (int k = 0; k < cols - 1; ++k)
            w.x[static_cast<std::size_t>(rows + k)] =
                st.start_t2 != nullptr ? (*st.start_t2)[static_cast<std::size_t>(k)] : marginal2[k];
        for (int i = 1; i < n; ++i) {
            w.lower[static_cast<std::size_t>(i)] = -INFINITY;
            w.upper[static_cast<std::size_t>(i)] = INFINITY;
        }
        w.max_evaluations = st.max_evaluations - evaluations;
        NewtonEvents joint_events(search, evaluations);
        end = w.max_evaluations > 0 ? quorvant::newton(w, objective, feasible, joint_events) : NewtonEnd::limit;
        evaluations += w.evaluations;
    }
    np = w.n;
    // The model's quantities at the best point.
    const std::span<const double> x(w.x.data(), static_cast<std::size_t>(np));
    g2 = model.evaluate(x, std::span<double>(w.gradient.data(), static_cast<std::size_t>(np)),
                        std::span<double>(w.hessian.data(), static_cast<std::size_t>(np * np)));
    rho = model.rho();
    for (int k = 0; k < rows - 1; ++k) t1[k] = model.thresholds1()[static_cast<std::size_t>(k)];
    for (int k = 0; k < cols - 1; ++k) t2[k] = model.thresholds2()[static_cast<std::size_t>(k)];
    for (int j = 0; j < rows * cols; ++j) expected[j] = model.expected()[static_cast<std::size_t>(j)];
    rho_at_bound = std::fabs(rho) >= kBound;
    if (end != NewtonEnd::converged) return ExactEnd::limit;
    if (search != nullptr) search->search_converged(evaluations);

    // The error analysis: G2 is -2 log L plus a constant, so the
    // information is half its Hessian and the covariance twice its inverse.
    if (st.standard_errors) {
        analysed = true;
        complete = !rho_at_bound && invert_positive_definite(std::span<const double>(w.hessian.data(), static_cast<std::size_t>(np * np)), np,
                                                             std::span<double>(covariance, static_cast<std::size_t>(np * np)),
                                                             std::span<double>(work, static_cast<std::size_t>(np * np)));
        if (complete)
            for (int i = 0; i < np * np; ++i) covariance[i] = 2 * covariance[i];
    }
    return ExactEnd::converged;
}

double ExactEstimation::profile(double r) {
    ++profile_evaluations;
    if (two_step) {
        model.set_free(false, false);
        model.hold_rho(r);
        model.hold_thresholds(std::span<const double>(t1, static_cast<std::size_t>(rows - 1)),
                              std::span<const double>(t2, static_cast<std::size_t>(cols - 1)));
        return model.evaluate({}, {}, {});
    }
    model.set_free(false, true);
    model.hold_rho(r);
    Newton& w = newton;
    const int n = rows + cols - 2;
    w.n = n;
    for (int i = 0; i < n; ++i) {
        w.x[static_cast<std::size_t>(i)] = profile_start[i];
        w.lower[static_cast<std::size_t>(i)] = -INFINITY;
        w.upper[static_cast<std::size_t>(i)] = INFINITY;
    }
    w.max_evaluations = 1000;
    w.scale = model.total();
    auto objective = [this](std::span<const double> x, std::span<double> g, std::span<double> h) {
        return model.evaluate(x, g, h);
    };
    auto feasible = [this](std::span<const double> x, int i) { return model.feasible(x, i); };
    NewtonEvents quiet(nullptr, 0);
    quorvant::newton(w, objective, feasible, quiet);
    for (int i = 0; i < n; ++i) profile_start[i] = w.x[static_cast<std::size_t>(i)];
    return w.value;
}

/// The profile as the interval and the boundary check see it: each side's
/// walk starts its threshold minimisations from the estimate's thresholds
/// and carries them on from point to point outward.
double ExactEstimation::profile_from_estimate(double r) {
    const int side = r >= rho ? 1 : -1;
    if (side != profile_side) {
        for (int k = 0; k < rows - 1; ++k) profile_start[k] = t1[k];
        for (int k = 0; k < cols - 1; ++k) profile_start[rows - 1 + k] = t2[k];
        profile_side = side;
    }
    return profile(r);
}

profile::RhoInterval ExactEstimation::interval(double level) {
    profile_side = 0;
    const double estimate = std::fmax(-kBound, std::fmin(kBound, rho));
    auto g2_at = [this](double r) { return profile_from_estimate(r); };
    const double minimum = profile_from_estimate(estimate);
    return profile::interval(g2_at, estimate, minimum, level);
}

bool ExactEstimation::reaches_bound() {
    profile_side = 0;
    auto g2_at = [this](double r) { return profile_from_estimate(r); };
    return profile::at_boundary(g2_at, rho, complete ? covariance[0] : 0.0);
}

/// The Pearson correlation of the category numbers.
double pearson(int rows, int cols, const double* n) {
    double total = 0, ma = 0, mb = 0;
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            total += n[a * cols + b];
            ma += (a + 1) * n[a * cols + b];
            mb += (b + 1) * n[a * cols + b];
        }
    ma /= total;
    mb /= total;
    double c = 0, s1 = 0, s2 = 0;
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            const double v = n[a * cols + b];
            c += v * (a + 1 - ma) * (b + 1 - mb);
            s1 += v * (a + 1 - ma) * (a + 1 - ma);
            s2 += v * (b + 1 - mb) * (b + 1 - mb);
        }
    return s1 > 0 && s2 > 0 ? c / std::sqrt(s1 * s2) : 0.0;
}

}  // namespace

void fit_exact(int rows, int cols, const std::vector<double>& counts, const FitOptions& options, FitResult& r) {
    const bool two_step = r.method == Method::two_step;
    auto e = std::make_unique<ExactEstimation>();
    ExactSettings st;
    st.rows = rows;
    st.cols = cols;
    st.counts = counts.data();
    st.two_step = two_step;
    r.pearson_r = pearson(rows, cols, counts.data());
    st.start_rho = options.start ? options.start->rho : r.pearson_r;
    if (options.start && !two_step) {
        st.start_t1 = &options.start->thresholds1;
        st.start_t2 = &options.start->thresholds2;
    }
    st.max_evaluations = options.max_evaluations;
    st.standard_errors = options.standard_errors;
    if (two_step && options.two_step_thresholds) st.given = &*options.two_step_thresholds;
    // The caller's observers hear every evaluation, as in the grid's search.
    FitTrace trace(options.on_evaluation, options.on_trace);
    const ExactEnd end = e->run(st, &trace);

    const int cells = rows * cols;
    double total = 0;
    for (double v : counts) total += v;
    r.status = end == ExactEnd::converged ? FitStatus::converged : FitStatus::limit_in_search;
    r.parameters = (rows - 1) + (cols - 1) + 1;
    r.evaluations_search = e->evaluations;
    r.evaluations_error_analysis = 0;
    r.rho = e->rho == 0 ? 0.0 : e->rho;
    r.thresholds1.assign(e->t1, e->t1 + rows - 1);
    r.thresholds2.assign(e->t2, e->t2 + cols - 1);
    r.thresholds1_se.assign(r.thresholds1.size(), std::nullopt);
    r.thresholds2_se.assign(r.thresholds2.size(), std::nullopt);

    // The fit tests, as the grid's report computes them.
    const int df = cells - r.parameters - 1;
    double x2 = 0, loglik = 0, sum_expected = 0;
    r.expected.assign(e->expected, e->expected + cells);
    for (int j = 0; j < cells; ++j) {
        const double o = counts[static_cast<std::size_t>(j)], x = e->expected[j];
        if (o != 0) loglik = loglik + o * std::log(x / total);
        if (x > 0) x2 = x2 + (o - x) * (o - x) / x;
        sum_expected = sum_expected + x;
    }
    x2 = x2 + total - sum_expected;
    r.g2 = {e->g2, df, CHISIG(e->g2, df)};
    r.pearson_x2 = {x2, df, CHISIG(x2, df)};
    r.log_likelihood = loglik;
    // Independence and the residuals, from the observed margins.
    std::vector<double> m1(static_cast<std::size_t>(rows), 0.0), m2(static_cast<std::size_t>(cols), 0.0);
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            m1[static_cast<std::size_t>(a)] += counts[static_cast<std::size_t>(a * cols + b)];
            m2[static_cast<std::size_t>(b)] += counts[static_cast<std::size_t>(a * cols + b)];
        }
    double g2ind = 0;
    r.adjusted_residuals.reserve(static_cast<std::size_t>(cells));
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            const double o = counts[static_cast<std::size_t>(a * cols + b)];
            const double ind = m1[static_cast<std::size_t>(a)] * m2[static_cast<std::size_t>(b)] / total;
            if (o != 0) g2ind = g2ind - 2 * o * std::log(ind / o);
            const double pr = m1[static_cast<std::size_t>(a)] / total, pc = m2[static_cast<std::size_t>(b)] / total;
            const double x = e->expected[a * cols + b];
            const double denom = std::sqrt(x * (1 - pr) * (1 - pc));
            r.adjusted_residuals.push_back(denom > 0 ? (o - x) / denom : 0.0);
        }
    const int dfind = (rows - 1) * (cols - 1);
    r.independence = {g2ind, dfind, CHISIG(g2ind, static_cast<double>(dfind))};
    if (r.status != FitStatus::converged) {
        r.error_analysis = ErrorAnalysisStatus::not_run;
        return;
    }

    r.at_boundary = e->reaches_bound();
    if (!options.standard_errors) {
        r.error_analysis = ErrorAnalysisStatus::not_run;
    } else if (r.at_boundary) {
        r.error_analysis = ErrorAnalysisStatus::rho_at_bound;
    } else if (!e->complete) {
        r.error_analysis = ErrorAnalysisStatus::singular;
    } else {
        r.error_analysis = ErrorAnalysisStatus::complete;
        const int np = e->np;
        r.covariance.emplace(e->covariance, e->covariance + np * np);
        r.se = std::sqrt(e->covariance[0]);
        r.se_method = two_step ? SeMethod::conditional : SeMethod::model_based;
        if (two_step) r.se_conditional = r.se;
        if (two_step) set_exact_two_step_errors(r, options, counts);
        if (!two_step) {
            int k = 0;
            for (auto& se : r.thresholds1_se) ++k, se = std::sqrt(e->covariance[k * np + k]);
            for (auto& se : r.thresholds2_se) ++k, se = std::sqrt(e->covariance[k * np + k]);
        }
    }
    const double lr = g2ind - e->g2;
    r.rho_zero_test = ChiSquaredTest{lr > 0 ? lr : 0.0, 1, CHISIG(lr > 0 ? lr : 0.0, 1.0)};
    if (options.interval_level) {
        const profile::RhoInterval ci = e->interval(*options.interval_level);
        r.rho_interval = Interval{ci.level, ci.lower, ci.upper, ci.lower_at_bound, ci.upper_at_bound, two_step};
    }
}

std::vector<ProfilePoint> exact_profile(const Table& table, const FitResult& fitted, const std::vector<double>& rhos) {
    std::vector<ProfilePoint> out;
    if (fitted.status != FitStatus::converged) return out;
    // The table fitted: the categories it used.
    std::vector<double> counts;
    for (int a = 0; a < table.rows(); ++a) {
        if (std::find(fitted.dropped_rows.begin(), fitted.dropped_rows.end(), a) != fitted.dropped_rows.end()) continue;
        for (int b = 0; b < table.cols(); ++b)
            if (std::find(fitted.dropped_cols.begin(), fitted.dropped_cols.end(), b) == fitted.dropped_cols.end())
                counts.push_back(table(a, b));
    }
    auto e = std::make_unique<ExactEstimation>();
    e->rows = fitted.rows;
    e->cols = fitted.cols;
    e->two_step = fitted.method == Method::two_step;
    e->model.set_table(fitted.rows, fitted.cols, counts);
    e->rho = fitted.rho;
    e->g2 = fitted.g2.statistic;
    for (int k = 0; k < fitted.rows - 1; ++k) e->t1[k] = fitted.thresholds1[static_cast<std::size_t>(k)];
    for (int k = 0; k < fitted.cols - 1; ++k) e->t2[k] = fitted.thresholds2[static_cast<std::size_t>(k)];
    out.reserve(rhos.size());
    for (double rho : rhos) {
        if (!(rho > -1 && rho < 1)) continue;
        // Each point from the estimate's thresholds, so that a point does
        // not depend on the ones before it.
        for (int k = 0; k < fitted.rows - 1; ++k) e->profile_start[k] = e->t1[k];
        for (int k = 0; k < fitted.cols - 1; ++k) e->profile_start[fitted.rows - 1 + k] = e->t2[k];
        out.push_back({rho, e->profile(rho)});
    }
    return out;
}

EstimateOutcome estimate_exact(ModelState& s, EstimateHooks& hooks, SearchObserver& search, bool error_analysis) {
    if (const UnusedLevel unused = INIT(s)) return {EstimateEnd::unused_level, unused};
    hooks.start_values(s);
    INIT2(s);
    const int rows = s.NCATR(1), cols = s.NCATR(2);
    const bool two_step = s.TWOSTEP == 1;
    // Cells are row by row in the state as in the model.
    double counts[EXACT_MAXPAT];
    for (int j = 1; j <= s.NPAT; ++j) counts[j - 1] = s.OBS(j);
    // START.qv's values when read; otherwise the same start as fit()'s.
    const bool given = s.ISTART == 1;
    std::vector<double> start1, start2;
    if (!two_step && given) {
        for (int k = 2; k <= rows; ++k) start1.push_back(s.X(k));
        for (int k = 2; k <= cols; ++k) start2.push_back(s.X(rows + k - 1));
    }
    auto e = std::make_unique<ExactEstimation>();
    ExactSettings st;
    st.rows = rows;
    st.cols = cols;
    st.counts = counts;
    st.two_step = two_step;
    st.start_rho = given ? signed_correlation(s, s.X(1)) : pearson(rows, cols, counts);
    if (!two_step && given) {
        st.start_t1 = &start1;
        st.start_t2 = &start2;
    }
    st.max_evaluations = s.MAXEVAL;
    st.standard_errors = error_analysis;
    const ExactEnd end = e->run(st, &search);

    // The estimate in the state's terms: X(1) in NEGCOR's orientation.
    const double sign = s.NEGCOR == 1 ? -1.0 : 1.0;
    const int n = e->np;
    s.X(1) = sign * e->rho;
    s.RHO(1) = s.X(1);
    for (int k = 2; k <= rows; ++k) s.THR(1, k) = e->t1[k - 2];
    for (int k = 2; k <= cols; ++k) s.THR(2, k) = e->t2[k - 2];
    if (!two_step) {
        for (int k = 2; k <= rows; ++k) s.X(k) = e->t1[k - 2];
        for (int k = 2; k <= cols; ++k) s.X(rows + k - 1) = e->t2[k - 2];
    }
    for (int j = 1; j <= s.NPAT; ++j) s.EXPF(j) = e->expected[j - 1];
    s.G2 = e->g2;
    s.OBJVAL = e->g2;
    if (end == ExactEnd::limit) {
        s.NEVAL = e->evaluations;
        s.NITER = 0;
        s.ERRSTATUS = ErrorStatus::NotRun;
        return {EstimateEnd::limit_in_search, {}};
    }
    // The analysis needs no evaluation: the information is analytic.
    s.NITER = e->evaluations;
    s.NEVAL = 0;
    s.AT_BOUNDARY = e->reaches_bound();
    s.ERRSTATUS = ErrorStatus::NotRun;
    if (error_analysis) {
        s.ERRSTATUS = e->complete ? ErrorStatus::Completed : ErrorStatus::Singular;
        double se[EXACT_MAXPAR];
        for (int a = 1; a <= n; ++a) {
            for (int b = 1; b <= n; ++b) {
                // rho's covariances with the thresholds change sign with
                // the orientation.
                const double flip = ((a == 1) != (b == 1)) ? sign : 1.0;
                s.ERRMAT(a, b) = e->complete ? flip * e->covariance[(a - 1) * n + (b - 1)] : NAN;
            }
            se[a - 1] = std::sqrt(s.ERRMAT(a, a));
        }
        if (e->complete) {
            search.standard_errors(std::span<const double>(se, static_cast<std::size_t>(n)));
            search.correlations_started();
            double row[EXACT_MAXPAR];
            for (int a = 2; a <= n; ++a) {
                for (int b = 1; b < a; ++b) row[b - 1] = s.ERRMAT(a, b) / (se[a - 1] * se[b - 1]);
                search.correlation_row(std::span<const double>(row, static_cast<std::size_t>(a - 1)));
            }
        } else if (!e->rho_at_bound) {
            search.standard_errors_withdrawn(WithdrawReason::Singular);
        }
        search.analysis_ended(e->evaluations);
    }
    search.final_point(std::span<const double>(s.X.data(), static_cast<std::size_t>(n)), s.G2);
    return {EstimateEnd::converged, {}};
}

}  // namespace quorvant
