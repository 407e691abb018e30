#pragma once
// The polyserial model of a continuous variable x and an ordinal variable y
// (Olsson, Drasgow and Dorans 1982; the biserial correlation is its case of
// two categories): x is normal with mean mu and standard deviation sigma,
// and y is category j where a latent standard normal, correlated rho with
// x, lies between the thresholds tau_{j-1} and tau_j. A case's likelihood
// is the density of x times the conditional probability of its category,
//
//     P(y = j | x) = Phi((tau_j - rho u) / s) - Phi((tau_{j-1} - rho u) / s),
//     u = (x - mu) / sigma,  s = sqrt(1 - rho^2),
//
// with tau_0 = -infinity and tau_K = +infinity.
//
// The model works on x standardised once, z = (x - m) / d with m the
// weighted mean and d the square root of the weighted variance with divisor
// the total weight (the ML estimates), so that the estimate depends on z
// alone: a linear change of x's scale changes nothing but the rounding of
// m, d and z. Its mu and sigma are those of z (0 and 1 in two-step
// estimation, the first stage's mean and variance of x); the mean and
// standard deviation of x are m + d mu and d sigma.
//
// The parameters are rho (signed), the K - 1 thresholds, mu and sigma, the
// held ones left out: two-step estimation holds the first stage (the
// thresholds of the ordinal's margin, mu = 0, sigma = 1), the profile of
// rho holds rho. The objective is -2 log L of z less the constant
// W log(2 pi) (W the total weight), with its analytic gradient and Hessian,
// so that the driver fits it by Newton's method.
//
// The cases are copied into storage that is kept: a model reused for many
// pairs (one per thread) allocates only when a pair has more cases than
// any before. An evaluation allocates nothing.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model/pair_model.h"

namespace quorvant {

inline constexpr int POLYSERIAL_MAXCAT = 20;                           ///< most categories of the ordinal
inline constexpr int POLYSERIAL_MAXPAR = 1 + (POLYSERIAL_MAXCAT - 1) + 2;  ///< rho, thresholds, mu, sigma

class PolyserialModel final : public PairModel {
public:
    PolyserialModel();
    ~PolyserialModel() override;
    PolyserialModel(const PolyserialModel&) = delete;
    PolyserialModel& operator=(const PolyserialModel&) = delete;

    /// The cases: x (finite, not all equal), y the ordinal's category of
    /// each (0 .. categories - 1; categories 2 .. POLYSERIAL_MAXCAT), and
    /// `weights` (empty: 1 each; finite, not negative). The caller checks
    /// them. `start_rho`: the caller's start value of rho, if any.
    void set_data(std::span<const double> x, std::span<const int> y, int categories,
                  std::span<const double> weights, bool two_step, std::optional<double> start_rho = std::nullopt);

    bool has_derivatives() const override { return true; }
    /// The standardisation of x (in place: once after each set_data()),
    /// the first stage (the thresholds of the ordinal's margin) and the
    /// start point. A category without weight stops it (variable 2, that
    /// category).
    UnusedLevel prepare() override;
    void set_mask(ParameterMask mask) override;
    int parameters() const override;
    bool start_point(std::span<double> x) const override;
    double total() const override { return total_; }
    /// |rho| < 1, thresholds finite and strictly increasing, mu finite and
    /// sigma positive and finite.
    bool feasible(std::span<const double> x, int i) const override;
    double g2(std::span<const double> x) override { return evaluate(x, {}, {}); }
    /// The objective at x, and when `gradient` and `hessian` are not empty
    /// (parameters() and its square, row-major) its gradient and Hessian.
    /// +infinity where a case has no probability.
    double evaluate(std::span<const double> x, std::span<double> gradient, std::span<double> hessian) override;

    double rho() const override { return rho_; }
    /// The profile of rho: each point minimised by Newton's method over the
    /// thresholds, mu and sigma from the estimate's values (joint), or the
    /// objective at the first stage (two-step). The model's quantities are
    /// left at the estimate.
    double profile_g2(double rho) override;

    // The model's quantities at its latest evaluation (or the estimate,
    // after the profile).
    int categories() const { return categories_; }
    std::span<const double> thresholds() const {
        return {tau_.data(), static_cast<std::size_t>(categories_ - 1)};
    }
    /// mu and sigma of z.
    double mu() const { return mu_; }
    double sigma() const { return sigma_; }
    /// The standardisation: z = (x - centre()) / spread().
    double centre() const { return centre_; }
    double spread() const { return spread_; }
    /// The number of cases and the weight of each category.
    std::size_t cases() const { return z_.size(); }
    std::span<const double> category_weights() const {
        return {margin_.data(), static_cast<std::size_t>(categories_)};
    }
    /// log L of the data in x's units at the objective `value`.
    double log_likelihood(double value) const;

    /// The robust variance of a two-step rho at the estimate: the sandwich
    /// of the case-wise scores of rho, counting the influence of the first
    /// stage (the thresholds of the margin, the mean and the variance of x).
    /// nullopt when it cannot be formed.
    std::optional<double> two_step_robust_variance() const;

private:
    void place(std::span<const double> x);

    // The data.
    std::vector<double> z_, w_;
    std::vector<int> y_;
    int categories_ = 0;
    double total_ = 0;
    double centre_ = 0, spread_ = 1;
    /// log of spread_, for the log-likelihood in x's units.
    double log_spread_ = 0;
    std::array<double, POLYSERIAL_MAXCAT> margin_{};
    std::array<double, POLYSERIAL_MAXCAT> held_tau_{};  ///< the first stage's thresholds
    bool two_step_ = false;
    std::optional<double> start_rho_;
    double default_rho_ = 0;

    // The point.
    bool rho_free_ = true, first_free_ = true;
    double rho_ = 0, mu_ = 0, sigma_ = 1;
    std::array<double, POLYSERIAL_MAXCAT> tau_{};

    // The profile: the estimate's point and Newton's block, made once.
    struct Profile;
    std::unique_ptr<Profile> profile_;
};

}  // namespace quorvant
