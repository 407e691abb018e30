#pragma once
// The correlation of a continuous variable with an ordinal one (polyserial;
// biserial with two categories) and of two continuous variables (Pearson),
// from the cases themselves.
//
//     std::vector<double> age = ...;
//     std::vector<int> answer = ...;   // ordinal codes, any integers in order
//     quorvant::PolyserialResult r = quorvant::polyserial(age, answer, {});
//     if (r.usable() && r.has_standard_errors()) use(r.rho, *r.se);
//
// The polyserial model takes x as normal and the ordinal as the categories
// of a latent standard normal variable, correlated rho with x, cut at its
// thresholds; it is fitted by maximum likelihood with Newton's method on
// the analytic derivatives, jointly (rho, thresholds, mean and standard
// deviation of x) or in two steps (the thresholds from the ordinal's margin,
// the mean and the ML variance of x fixed; rho alone estimated). The
// estimate does not depend on x's units: x is standardised before the fit.
//
// Both functions are reentrant and never throw; bad input gives
// FitStatus::invalid_input with a message naming the position.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvant/quorvant.h"

namespace quorvant {

struct PolyserialOptions {
    /// Joint estimation of rho, the thresholds, the mean and the standard
    /// deviation of x, or two-step: the thresholds from the ordinal's
    /// marginal proportions and x's mean and ML standard deviation held, rho
    /// alone estimated.
    Method method = Method::joint;
    /// The standard error of a two-step rho: robust (the default), a
    /// sandwich of the case-wise scores that counts the first stage's
    /// uncertainty (thresholds, mean, variance), or conditional (the first
    /// stage taken as known). Joint estimation is always model_based.
    SeMethod two_step_se = SeMethod::robust;
    /// Most evaluations of the likelihood in the search.
    int max_evaluations = 5000;
    /// Run the error analysis (standard errors and covariance matrix).
    bool standard_errors = true;
    /// Confidence level of the profile-likelihood interval of rho; none
    /// when empty.
    std::optional<double> interval_level = 0.95;

    /// Why these options cannot be used, or "" when they can (the rules of
    /// FitOptions::validate that apply). Never throws.
    std::string validate() const;
};

struct PolyserialResult {
    FitStatus status = FitStatus::invalid_input;
    ErrorAnalysisStatus error_analysis = ErrorAnalysisStatus::not_run;
    /// The 95% profile interval reaches |rho| = 0.999999 on the estimate's
    /// side: no standard error (as FitResult::at_boundary).
    bool at_boundary = false;
    /// Why the fit failed, or notes on one that ended.
    std::string message;
    Method method = Method::joint;

    /// The cases fitted and their total weight.
    int cases = 0;
    double total_weight = 0;
    /// The ordinal's codes that were used, increasing: category k is codes[k].
    std::vector<int> codes;

    /// The signed polyserial correlation.
    double rho = 0;
    /// Its standard error (a complete error analysis only), of the kind
    /// se_method names; for two-step estimation the conditional one beside it.
    std::optional<double> se;
    std::optional<SeMethod> se_method;
    std::optional<double> se_conditional;
    /// The ordinal's thresholds (categories - 1, increasing) and, for joint
    /// estimation, their standard errors.
    std::vector<double> thresholds;
    std::vector<std::optional<double>> thresholds_se;
    /// The mean and standard deviation of x in its own units (ML: divisor
    /// the total weight) and, for joint estimation, their standard errors.
    double mean = 0;
    double sd = 0;
    std::optional<double> mean_se;
    std::optional<double> sd_se;
    /// Covariance matrix of the estimates, row-major: joint estimation, in
    /// the order rho, thresholds, mean, sd (x's units); two-step, 1 x 1 (the
    /// square of `se`, of its kind). Complete analyses only.
    std::optional<std::vector<double>> covariance;
    /// Parameters estimated by the search.
    int parameters = 0;

    /// The log-likelihood of the data at the estimate (x's density in its
    /// own units times the ordinal's conditional probabilities).
    double log_likelihood = 0;
    /// Likelihood-ratio test of rho = 0 on 1 df.
    std::optional<ChiSquaredTest> rho_zero_test;
    /// Profile-likelihood interval of rho (interval_level set, the search
    /// converged); for two-step estimation conditional on the first stage.
    std::optional<Interval> rho_interval;
    /// Wald interval on Fisher's z scale, with `se` (FitResult::wald_interval).
    std::optional<Interval> wald_interval;

    /// Evaluations of the likelihood in the search (the error analysis
    /// needs none: the derivatives are analytic).
    int evaluations_search = 0;
    int evaluations_error_analysis = 0;

    bool usable() const { return status == FitStatus::converged; }
    bool has_standard_errors() const { return error_analysis == ErrorAnalysisStatus::complete && se.has_value(); }
};

/// The polyserial correlation of the continuous `x` and the ordinal `y`
/// (integer codes; the distinct codes in increasing order are its
/// categories, 2 to 20), case by case, with case weights `weights` (empty:
/// 1 each; else one per case, finite and not negative). Refused with
/// FitStatus::invalid_input: lengths that differ, fewer than 2 cases, a
/// value of x that is not finite or beyond 1e300 in size, x constant, fewer
/// than 2 or more than 20 codes of y. Never throws.
PolyserialResult polyserial(std::span<const double> x, std::span<const int> y, std::span<const double> weights,
                            const PolyserialOptions& options);
PolyserialResult polyserial(std::span<const double> x, std::span<const int> y, const PolyserialOptions& options);

/// The Pearson correlation of two continuous variables with its standard
/// error under bivariate normality.
struct PearsonResult {
    FitStatus status = FitStatus::invalid_input;  ///< converged, or invalid_input
    std::string message;
    int cases = 0;
    double total_weight = 0;
    double rho = 0;
    /// (1 - r^2) / sqrt(N), N the total weight: the square root of the
    /// asymptotic variance (1 - rho^2)^2 / N of r under bivariate normality.
    std::optional<double> se;
    /// Means and ML standard deviations (divisor N) of x and y.
    double mean_x = 0, mean_y = 0, sd_x = 0, sd_y = 0;
    /// Wald interval on Fisher's z scale: tanh(atanh(r) -+ q / sqrt(N)).
    std::optional<Interval> wald_interval;

    bool usable() const { return status == FitStatus::converged; }
};

/// The Pearson correlation of `x` and `y` with weights (empty: 1 each),
/// refused as polyserial() refuses x. Never throws.
PearsonResult pearson(std::span<const double> x, std::span<const double> y, std::span<const double> weights = {},
                      std::optional<double> interval_level = 0.95);

}  // namespace quorvant
