// polyserial() and pearson(): the cases checked, the polyserial model fitted
// by the one estimation driver, and its estimate turned into x's units.

#include "fit/polyserial_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "fit/estimate.h"
#include "model/pearson.h"
#include "model/rho_profile.h"
#include "model/statistics.h"
#include "model/table_statistics.h"
#include "numerics/chisq.h"

namespace quorvant {
namespace {

/// The largest |x| taken: beyond it the moments of x are not to be trusted.
constexpr double kLargestValue = 1e300;

// Overrides nothing. fit_polyserial passes it to estimate() in both observer roles, so no caller
// callbacks are involved in a polyserial fit.
struct Quiet final : EvaluationObserver, SearchObserver {};

// %.17g gives 17 significant digits, which is enough for a message to show exactly the double that
// was refused.
std::string shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Empty weights mean an unweighted fit and pass. Otherwise the checks run in order: the count must
// match the cases, each weight must be finite and at least 0, and the sum must be positive and
// finite. {0, 0} fails on its sum of 0, and {1e308, 1e308} fails on a sum that overflows to
// infinity.
std::string weights_problem(std::span<const double> weights, std::size_t cases) {
    if (weights.empty()) return {};
    if (weights.size() != cases)
        return "the weights have " + std::to_string(weights.size()) + " values for " + std::to_string(cases) +
               " cases; they need one per case";
    double total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!std::isfinite(weights[i]) || weights[i] < 0)
            return "the weight of case " + std::to_string(i + 1) + " is " + shown(weights[i]) +
                   "; weights must be finite and not negative";
        total = total + weights[i];
    }
    if (!(total > 0) || !std::isfinite(total)) return "the weights sum to " + shown(total) + "; they need a positive sum";
    return {};
}

// Returns a default-constructed result carrying only invalid_input and the message; every estimate
// field keeps its default.
template <typename Result>
Result invalid(std::string message) {
    Result r;
    r.status = FitStatus::invalid_input;
    r.message = std::move(message);
    return r;
}

}  // namespace

// The evaluation limit must be at least 1, an interval level must lie strictly inside (0, 1), and
// the two-step standard error may not be model_based.
std::string PolyserialOptions::validate() const {
    if (max_evaluations < 1) return "the evaluation limit must be at least 1";
    if (interval_level && !(*interval_level > 0 && *interval_level < 1))
        return "the interval level must lie strictly between 0 and 1";
    if (two_step_se == SeMethod::model_based) return "the two-step standard error is robust or conditional, not model_based";
    return {};
}

// Finiteness and the 1e300 bound are checked on every case, weighted or not. Variation counts only
// cases with positive weight (all cases when weights are empty). For example, x = {5, 5, 7} with
// weights {1, 1, 0} is refused as "x is constant (5 in every case)".
std::string continuous_problem(std::span<const double> x, std::span<const double> weights, const char* name) {
    const std::string who(name);
    std::size_t first = x.size();  // the first case with weight
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]))
            return who + " at case " + std::to_string(i + 1) + " is " + shown(x[i]) + "; it needs finite numbers";
        if (std::fabs(x[i]) > kLargestValue)
            return who + " at case " + std::to_string(i + 1) + " is " + shown(x[i]) +
                   "; values beyond 1e300 in size are refused";
        // first ends as the index of the first case with weight, or stays x.size() when there is
        // none.
        if (first == x.size() && (weights.empty() || weights[i] > 0)) first = i;
    }
    bool varies = false;
    // Scanning from first is enough, since earlier cases carry no weight. The loop stops at the
    // first weighted value that differs from x[first].
    for (std::size_t i = first; i < x.size() && !varies; ++i)
        varies = x[i] != x[first] && (weights.empty() || weights[i] > 0);
    if (!varies)
        return who + " is constant" + (first < x.size() ? " (" + shown(x[first]) + " in every case)" : std::string()) +
               "; a correlation needs a variable that varies";
    return {};
}

/// What is wrong with a pair of x (continuous) and a y of `y_size` values
/// with `weights`, the checks both pair fits share, or "".
static std::string pair_problem(std::span<const double> x, std::size_t y_size, std::span<const double> weights) {
    // The checks run in order: equal lengths, at least 2 cases, the weights, then x. The first
    // problem found is the one reported.
    if (x.size() != y_size)
        return "x has " + std::to_string(x.size()) + " values and y " + std::to_string(y_size) +
               "; they need one value each per case";
    if (x.size() < 2) return "there are " + std::to_string(x.size()) + " cases; a correlation needs at least 2";
    if (std::string p = weights_problem(weights, x.size()); !p.empty()) return p;
    return continuous_problem(x, weights, "x");
}

PolyserialResult fit_polyserial(PolyserialModel& model, std::span<const double> x, std::span<const int> y,
                                std::span<const double> weights, const PolyserialOptions& options) {
    using R = PolyserialResult;
    if (std::string p = pair_problem(x, y.size(), weights); !p.empty()) return invalid<R>(p);
    if (std::string p = options.validate(); !p.empty()) return invalid<R>(p);

    // The categories: the distinct codes of the cases with weight.
    std::vector<int> codes;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (weights.empty() || weights[i] > 0) codes.push_back(y[i]);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    // The number of distinct codes must lie between 2 and POLYSERIAL_MAXCAT. A single code is
    // named in the message.
    if (codes.size() < 2 || codes.size() > static_cast<std::size_t>(POLYSERIAL_MAXCAT)) {
        std::string m = "y has " + std::to_string(codes.size()) + (codes.size() == 1 ? " code" : " codes");
        if (codes.size() == 1) m += " (" + std::to_string(codes.front()) + ")";
        return invalid<R>(m + "; the ordinal variable needs 2 to " + std::to_string(POLYSERIAL_MAXCAT) + " categories");
    }
    std::vector<int> category(y.size(), 0);
    for (std::size_t i = 0; i < y.size(); ++i) {
        // Each code maps to its 0-based rank in the sorted codes: with codes {1, 3}, y = 3 becomes
        // category 1. A code absent from codes can only belong to a zero-weight case, and it is
        // mapped to 0.
        const auto at = std::lower_bound(codes.begin(), codes.end(), y[i]);
        category[i] = at != codes.end() && *at == y[i] ? static_cast<int>(at - codes.begin()) : 0;  // weight 0 if not found
    }

    const bool two_step = options.method == Method::two_step;
    // The model is given the category indices, not y's codes, plus the number of categories. The
    // two-step flag decides which parameters are free.
    model.set_data(x, category, static_cast<int>(codes.size()), weights, two_step);
    Quiet quiet;
    // The search runs with both observer roles silenced by Quiet.
    const Estimate est = estimate(model, {two_step, options.max_evaluations, options.standard_errors}, quiet, quiet);

    R r;
    r.method = options.method;
    r.codes = std::move(codes);
    r.cases = static_cast<int>(x.size());
    r.total_weight = model.total();
    // An unused level returns early: the codes, cases and total weight are filled, but no estimate
    // fields.
    if (est.end == EstimateEnd::unused_level) {
        r.status = FitStatus::unused_category;
        r.message = "a category of y has no weight";
        return r;
    }
    r.status = fit_status(est.end);
    const int k = model.categories();
    // Two-step frees rho alone. Otherwise the k + 2 parameters are rho, the k - 1 thresholds, mu
    // and sigma, which is the order sd_of reads below: index 0 for rho, 1 to k - 1 for thresholds,
    // n - 2 for mu, n - 1 for sigma.
    r.parameters = two_step ? 1 : k + 2;
    r.evaluations_search = est.evaluations_search;
    // The comparison turns a negative zero into +0.0, so the result never shows -0.
    r.rho = model.rho() == 0 ? 0.0 : model.rho();
    r.thresholds.assign(model.thresholds().begin(), model.thresholds().end());
    r.thresholds_se.assign(r.thresholds.size(), std::nullopt);
    const double spread = model.spread();
    // The model's mu and sigma are in standardised units and are mapped back through centre and
    // spread. For example, centre 10, spread 2 and mu 0.5 give a mean of 11, and sigma 0.8 gives
    // an sd of 1.6.
    r.mean = model.centre() + spread * model.mu();
    r.sd = spread * model.sigma();
    r.log_likelihood = model.log_likelihood(est.g2);

    r.at_boundary = est.at_boundary;
    // The error analysis is classified only for a converged search with standard errors requested;
    // it uses the covariance's diagonal.
    if (est.converged() && options.standard_errors) {
        const int n = est.parameters;
        r.error_analysis = classify_error_analysis(est.at_boundary, est.error_analysis, n, [&est, n](int j) {
            return est.covariance[static_cast<std::size_t>(j * n + j)];
        });
    }
    if (r.error_analysis == ErrorAnalysisStatus::complete) {
        const int n = est.parameters;
        std::vector<double> cov = est.covariance;
        if (two_step) {
            // The conditional standard error is the square root of the one-by-one covariance.
            r.se_conditional = std::sqrt(cov[0]);
            r.se = r.se_conditional;
            r.se_method = SeMethod::conditional;
            if (options.two_step_se == SeMethod::robust) {
                r.se_method = SeMethod::robust;
                // The robust variance replaces the covariance's only entry. When none is positive,
                // se is cleared and so no covariance is returned.
                if (const std::optional<double> v = model.two_step_robust_variance()) {
                    r.se = std::sqrt(*v);
                    cov[0] = *v;
                } else {
                    r.se.reset();
                    r.message = "no robust standard error: the case-wise scores give no positive variance";
                }
            }
            if (r.se) r.covariance = std::move(cov);
        } else {
            // mu and sigma of z into x's units: rows and columns times spread.
            for (int a = n - 2; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    cov[static_cast<std::size_t>(a * n + b)] = cov[static_cast<std::size_t>(a * n + b)] * spread;
                    cov[static_cast<std::size_t>(b * n + a)] = cov[static_cast<std::size_t>(b * n + a)] * spread;
                }
            auto sd_of = [&cov, n](int j) { return std::sqrt(cov[static_cast<std::size_t>(j * n + j)]); };
            r.se = sd_of(0);
            r.se_method = SeMethod::model_based;
            // Threshold standard errors come from indices 1 to k - 1 and are not rescaled, so they
            // stay in the model's threshold units.
            for (int j = 0; j + 1 < k; ++j) r.thresholds_se[static_cast<std::size_t>(j)] = sd_of(j + 1);
            r.mean_se = sd_of(n - 2);
            r.sd_se = sd_of(n - 1);
            r.covariance = std::move(cov);
        }
    }
    if (r.status == FitStatus::converged) {
        // Likelihood-ratio test of rho = 0 on 1 degree of freedom: the profile G2 at 0 minus the
        // fitted G2, clamped at 0 so rounding cannot make it negative.
        const double lr = std::fmax(0.0, model.profile_g2(0.0) - est.g2);
        r.rho_zero_test = ChiSquaredTest{lr, 1, CHISIG(lr, 1.0)};
        if (options.interval_level) {
            auto g2_at = [&model](double rho) { return model.profile_g2(rho); };
            // The profile interval is sought around the estimate on the same profile G2. The
            // two_step flag is stored with the interval.
            const profile::RhoInterval ci = profile::interval_around(g2_at, r.rho, *options.interval_level);
            r.rho_interval = Interval{ci.level, ci.lower, ci.upper, ci.lower_at_bound, ci.upper_at_bound, two_step};
        }
        // The Wald interval is built from r.se, which may be empty when the robust variance failed
        // or no error analysis completed.
        r.wald_interval = wald_interval_of(r.rho, r.se, options.interval_level, r.se_method);
    }
    return r;
}

PolyserialResult polyserial(std::span<const double> x, std::span<const int> y, std::span<const double> weights,
                            const PolyserialOptions& options) {
    try {
        // The model is local to this call, so its storage is not reused as it is with
        // fit_polyserial.
        PolyserialModel model;
        return fit_polyserial(model, x, y, weights, options);
    } catch (const std::exception& e) {
        return invalid<PolyserialResult>(std::string("the fit failed: ") + e.what());
    } catch (...) {
        return invalid<PolyserialResult>("the fit failed");
    }
}

// An empty span of weights means an unweighted fit.
PolyserialResult polyserial(std::span<const double> x, std::span<const int> y, const PolyserialOptions& options) {
    return polyserial(x, y, {}, options);
}

PearsonResult pearson(std::span<const double> x, std::span<const double> y, std::span<const double> weights,
                      std::optional<double> interval_level) {
    using R = PearsonResult;
    try {
        if (std::string p = pair_problem(x, y.size(), weights); !p.empty()) return invalid<R>(p);
        // Unlike polyserial, y must also be a varying continuous variable among the weighted
        // cases.
        if (std::string p = continuous_problem(y, weights, "y"); !p.empty()) return invalid<R>(p);
        if (interval_level && !(*interval_level > 0 && *interval_level < 1))
            return invalid<R>("the interval level must lie strictly between 0 and 1");
        const PearsonEstimate e = pearson_correlation(x, y, weights);
        R r;
        r.status = FitStatus::converged;
        r.cases = static_cast<int>(x.size());
        r.total_weight = e.total;
        // This maps a negative zero correlation to +0.0, as in the polyserial result.
        r.rho = e.r == 0 ? 0.0 : e.r;
        r.mean_x = e.mean_x;
        r.mean_y = e.mean_y;
        r.sd_x = e.sd_x;
        r.sd_y = e.sd_y;
        // The standard error is kept only when it is positive and finite; otherwise it stays empty
        // and the Wald interval gets no standard error.
        if (e.se > 0 && std::isfinite(e.se)) r.se = e.se;
        r.wald_interval = wald_interval_of(r.rho, r.se, interval_level, std::nullopt);
        return r;
    } catch (const std::exception& e) {
        return invalid<R>(std::string("the correlation failed: ") + e.what());
    } catch (...) {
        return invalid<R>("the correlation failed");
    }
}

}  // namespace quorvant
