#include "fit/estimate.h"

#include "model/statistics.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "minimizer/newton.h"
#include "model/rho_profile.h"

namespace quorvant {
namespace {

constexpr double kBound = profile::kRhoBound;
/// Newton's start of rho is kept this far inside the bounds: from nearer
/// |rho| = 1 the first steps leave the region where the model is smooth.
constexpr double kNewtonStartBound = 0.95;

double start_of_rho(double rho) { return std::fmax(-kNewtonStartBound, std::fmin(kNewtonStartBound, rho)); }

/// Tells the search's observer the Newton iterations' evaluations, counted
/// on from those of the stages before.
class NewtonEvents final : public NewtonObserver {
public:
    NewtonEvents(SearchObserver& search, int offset) : search_(search), offset_(offset) {}
    void evaluated(int evaluation, double value) override { search_.evaluated(offset_ + evaluation, value); }

private:
    SearchObserver& search_;
    int offset_;
};

/// The direct search (STEPIT) with its own error analysis.
void by_direct_search(PairModel& model, const EstimateSettings& settings, SearchObserver& search, Estimate& est) {
    auto objective = [&model](std::span<const double> x) { return model.g2(x); };
    auto feasible = [&model](std::span<const double> x, int i) { return model.feasible(x, i); };
    // The model's own block, or one of the defaults. The block is large (its
    // error matrix); the driver's lives on the heap once per estimation,
    // outside the estimation loop.
    std::unique_ptr<Search> own;
    Search* m = model.search_block();
    if (m == nullptr) {
        own = std::make_unique<Search>();
        m = own.get();
    }
    m->MAXEVAL = settings.max_evaluations;
    const SearchResult result = STEPIT(*m, search, objective, feasible, settings.error_analysis);
    model.search_ended();
    est.g2 = m->OBJVAL;
    est.parameters = m->NVAR;
    est.evaluations_search = m->NITER > 0 ? m->NITER : m->NEVAL;
    est.evaluations_error_analysis = m->NITER > 0 ? m->NEVAL : 0;
    est.error_analysis = m->ERRSTATUS;
    switch (result.end) {
        case SearchEnd::limit_in_search: est.end = EstimateEnd::limit_in_search; return;
        case SearchEnd::limit_in_error_analysis: est.end = EstimateEnd::limit_in_error_analysis; return;
        case SearchEnd::converged: break;
    }
    est.end = EstimateEnd::converged;
    if (m->ERRSTATUS != ErrorStatus::Completed && m->ERRSTATUS != ErrorStatus::NegativeDefinite) return;
    const int n = m->NVAR;
    const double sign = model.rho_sign();
    est.covariance.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b) {
            const double flip = ((a == 1) != (b == 1)) ? sign : 1.0;
            est.covariance[static_cast<std::size_t>(a - 1) * n + (b - 1)] = flip * m->ERRMAT(a, b);
        }
}

/// Newton's method on the analytic derivatives: rho alone at the held
/// thresholds first (the two-step estimate, and the joint estimation's
/// start unless the caller gave one), then every parameter in joint
/// estimation. The covariance is twice the inverse of G2's Hessian (G2 is
/// -2 log L plus a constant); the analysis needs no evaluation.
void by_newton(PairModel& model, const EstimateSettings& settings, EvaluationObserver& evaluations,
               SearchObserver& search, Estimate& est) {
    auto objective = [&](std::span<const double> x, std::span<double> g, std::span<double> h) {
        evaluations.before_evaluation();
        return model.evaluate(x, g, h);
    };
    auto feasible = [&model](std::span<const double> x, int i) { return model.feasible(x, i); };
    // Default-initialised: the square workspaces are written before they
    // are read, and clearing them would cost more than a small table's fit.
    auto w = std::make_unique_for_overwrite<Newton>();
    search.search_started();

    model.set_mask({.first_stage_held = true});
    model.start_point(std::span<double>(w->x.data(), 1));
    w->n = 1;
    w->x[0] = start_of_rho(w->x[0]);
    w->lower[0] = -kBound;
    w->upper[0] = kBound;
    w->max_evaluations = settings.max_evaluations;
    // The rounding level of G2: summed in its deviance form, each cell's
    // term carries the rounding of its deviation from the expected count.
    // The deviations grow with the total count at most, and where the model
    // fits as its square root: the smaller of the two (with the total
    // itself, a table of 1e13 cases whose three smallest cells carry its
    // correlation ended 0.2 above its minimum).
    w->scale = std::min(model.total(), std::sqrt(model.total()));
    NewtonEvents first(search, 0);
    NewtonEnd end = newton(*w, objective, feasible, first);
    int evaluations_done = w->evaluations;
    if (!settings.two_step && end == NewtonEnd::converged) {
        const double two_step_rho = w->x[0];
        model.set_mask({});
        const int n = model.parameters();
        const bool given = model.start_point(std::span<double>(w->x.data(), static_cast<std::size_t>(n)));
        w->x[0] = given ? start_of_rho(w->x[0]) : two_step_rho;
        w->n = n;
        for (int i = 1; i < n; ++i) {
            w->lower[static_cast<std::size_t>(i)] = -INFINITY;
            w->upper[static_cast<std::size_t>(i)] = INFINITY;
        }
        w->max_evaluations = settings.max_evaluations - evaluations_done;
        NewtonEvents joint(search, evaluations_done);
        end = w->max_evaluations > 0 ? newton(*w, objective, feasible, joint) : NewtonEnd::limit;
        evaluations_done += w->evaluations;
    }
    const int np = w->n;
    est.parameters = np;
    // The model's quantities at the best point, with the derivatives there.
    const std::span<const double> x(w->x.data(), static_cast<std::size_t>(np));
    const std::span<double> hessian(w->hessian.data(), static_cast<std::size_t>(np * np));
    est.g2 = model.evaluate(x, std::span<double>(w->gradient.data(), static_cast<std::size_t>(np)), hessian);
    est.evaluations_search = evaluations_done;
    if (end != NewtonEnd::converged) {
        est.end = EstimateEnd::limit_in_search;
        return;
    }
    est.end = EstimateEnd::converged;
    search.search_converged(evaluations_done);
    if (settings.error_analysis) {
        const bool at_bound = std::fabs(model.rho()) >= kBound;
        std::vector<double> inverse(static_cast<std::size_t>(np * np)), work(static_cast<std::size_t>(np * np));
        const bool complete = !at_bound && invert_positive_definite(hessian, np, inverse, work);
        est.error_analysis = complete ? ErrorStatus::Completed : ErrorStatus::Singular;
        if (complete) {
            est.covariance.resize(inverse.size());
            for (std::size_t i = 0; i < inverse.size(); ++i) est.covariance[i] = 2 * inverse[i];
            std::vector<double> se(static_cast<std::size_t>(np)), row(static_cast<std::size_t>(np));
            for (int a = 0; a < np; ++a) se[static_cast<std::size_t>(a)] = std::sqrt(est.covariance[static_cast<std::size_t>(a * np + a)]);
            search.standard_errors(se);
            search.correlations_started();
            for (int a = 1; a < np; ++a) {
                for (int b = 0; b < a; ++b)
                    row[static_cast<std::size_t>(b)] = est.covariance[static_cast<std::size_t>(a * np + b)] /
                                                       (se[static_cast<std::size_t>(a)] * se[static_cast<std::size_t>(b)]);
                search.correlation_row(std::span<const double>(row.data(), static_cast<std::size_t>(a)));
            }
        } else if (!at_bound) {
            search.standard_errors_withdrawn(WithdrawReason::Singular);
        }
        search.analysis_ended(evaluations_done);
    }
    search.final_point(x, est.g2);
}

}  // namespace

Estimate estimate(PairModel& model, const EstimateSettings& settings, EvaluationObserver& evaluations,
                  SearchObserver& search) {
    Estimate est;
    if (const UnusedLevel unused = model.prepare()) {
        est.end = EstimateEnd::unused_level;
        est.unused = unused;
        return est;
    }
    if (model.has_derivatives())
        by_newton(model, settings, evaluations, search, est);
    else
        by_direct_search(model, settings, search, est);
    if (!est.converged()) return est;
    // Whether the likelihood excludes |rho| = 1 at all: where it does not,
    // the error analysis does not describe the estimate.
    const double variance = est.error_analysis == ErrorStatus::Completed ? est.covariance.front() : 0.0;
    est.at_boundary = profile::at_boundary([&model](double rho) { return model.profile_g2(rho); }, model.rho(), variance);
    return est;
}

std::optional<Interval> wald_interval_of(double rho, std::optional<double> se, std::optional<double> level,
                                         std::optional<SeMethod> se_method) {
    Interval wald;
    if (!se || !level || !wald_interval(rho, *se, *level, wald.lower, wald.upper)) return std::nullopt;
    wald.level = *level;
    wald.conditional_on_thresholds = se_method == SeMethod::conditional;
    return wald;
}

}  // namespace quorvant
