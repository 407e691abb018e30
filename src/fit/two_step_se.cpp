/*
 * Fills in a two-step FitResult's standard error and checks a caller's given two-step thresholds.
 * set_two_step_errors first records the result's standard error as conditional. Only when robust
 * is requested and a conditional value exists does it build a TwoStepSample from the result's
 * thresholds, the counts and any counts outside the table. It then replaces the standard error,
 * covariance and influence with the robust ones, or clears them. threshold_influence wraps the
 * model routine with a range check on the number of categories.
 */
#include "fit/two_step_se.h"

#include <cmath>
#include <vector>

#include "fit/fit_state.h"
#include "model/two_step_errors.h"

namespace quorvant {

void set_two_step_errors(FitResult& r, const FitOptions& options, std::span<const double> counts,
                         std::span<const CellTerms> terms) {
    // The conditional value is kept even when a robust one replaces se below.
    r.se_conditional = r.se;
    r.se_method = SeMethod::conditional;
    // An empty se stays conditional and nothing robust is attempted.
    if (options.two_step_se != SeMethod::robust || !r.se) return;
    TwoStepSample sample;
    sample.rows = r.rows;
    sample.cols = r.cols;
    sample.counts = counts;
    sample.thresholds1 = r.thresholds1;
    sample.thresholds2 = r.thresholds2;
    if (options.two_step_thresholds) {
        sample.outside1 = options.two_step_thresholds->outside1;
        sample.outside2 = options.two_step_thresholds->outside2;
    }
    // The influence buffer has one entry per count only when it is to be kept; otherwise it is
    // empty.
    std::vector<double> influence(options.keep_influence ? counts.size() : 0);
    const std::optional<double> variance = two_step_robust_variance(sample, terms, influence);
    r.se_method = SeMethod::robust;
    if (!variance) {
        r.se.reset();
        r.covariance.reset();
        // The note is appended after any earlier message, joined by "; ".
        r.message += (r.message.empty() ? "" : "; ");
        r.message += "no robust standard error: the case-wise scores give no positive variance";
        return;
    }
    r.se = std::sqrt(*variance);
    r.covariance = std::vector<double>{*variance};
    r.influence = std::move(influence);
}

std::string check_two_step_thresholds(const TwoStepThresholds& given, int rows, int cols) {
    auto check = [](const std::vector<double>& t, const std::vector<double>& outside, int n,
                    int rater) -> std::string {
        if (std::string p = threshold_problem(t, n, rater, "two-step"); !p.empty()) return p;
        const std::string who = "rater " + std::to_string(rater);
        // Counts outside the table are optional. When given, there must be one per category (n
        // values), each finite and not negative.
        if (!outside.empty() && static_cast<int>(outside.size()) != n)
            return "the counts outside the table need " + std::to_string(n) + " values for " + who + ", found " +
                   std::to_string(outside.size());
        for (double v : outside)
            if (!std::isfinite(v) || v < 0)
                return "a count outside the table for " + who + " is negative or not a finite number";
        return {};
    };
    std::string p = check(given.thresholds1, given.outside1, rows, 1);
    // Rater 2 is checked only when rater 1 passes, so a single message names the first rater at
    // fault.
    return p.empty() ? check(given.thresholds2, given.outside2, cols, 2) : p;
}

}  // namespace quorvant

namespace quorvant {

std::vector<double> threshold_influence(const std::vector<double>& counts) {
    const std::size_t k = counts.size();
    // Fewer than 2 or more than kMaxCategories counts give an empty result. So does a failure of
    // the model routine. Otherwise the result holds k * (k - 1) values, for example 12 for k = 4.
    if (k < 2 || k > static_cast<std::size_t>(kMaxCategories)) return {};
    const std::vector<double> t = marginal_thresholds(counts);
    std::vector<double> out(k * (k - 1));
    if (!threshold_influence(counts, t, out)) return {};
    return out;
}

}  // namespace quorvant
