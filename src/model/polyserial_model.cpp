#include "model/polyserial_model.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "minimizer/newton.h"
#include "model/table_statistics.h"
#include "model/two_step_errors.h"
#include "numerics/bivariate_normal.h"

namespace quorvant {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
/// Evaluations of one profile point's minimisation.
constexpr int kProfileEvaluations = 1000;
/// The default start of rho is kept this far inside the bounds.
constexpr double kStartBound = 0.9;

/// The parameters one case's likelihood depends on, in the order of the
/// local arrays below.
enum Local { kRho = 0, kLow = 1, kHigh = 2, kMu = 3, kSigma = 4, kLocal = 5 };

/// The standard normal density; 0 at the infinities.
double density(double x) {
    if (!std::isfinite(x)) return 0.0;
    return std::exp(-0.5 * x * x) * (0.5 * std::numbers::sqrt2 * std::numbers::inv_sqrtpi);
}

/// Phi(b) - Phi(a) for a <= b, from the tail where both are smallest.
double normal_interval(double a, double b) {
    if (a >= 0) return normal_cdf(-a) - normal_cdf(-b);
    return normal_cdf(b) - normal_cdf(a);
}

/// One bound g = (t - rho u) / s of a case's conditional probability, with
/// its first and second derivatives in the local parameters (the threshold
/// t being local parameter `q`): c = 1/s, dc/drho = rho c^3, du/dmu =
/// -1/sigma, du/dsigma = -u/sigma.
struct Bound {
    double g = 0;
    double d1[kLocal]{};
    double d2[kLocal][kLocal]{};
};

void bound_terms(double t, int q, double u, double rho, double c, double sigma, bool second, Bound& b) {
    const double c3 = c * c * c;
    b.g = c * (t - rho * u);
    b.d1[kRho] = c3 * (rho * t - u);
    b.d1[kLow] = b.d1[kHigh] = 0;
    b.d1[q] = c;
    b.d1[kMu] = rho * c / sigma;
    b.d1[kSigma] = rho * c * u / sigma;
    if (!second) return;
    for (auto& row : b.d2)
        for (double& v : row) v = 0;
    b.d2[kRho][kRho] = 3 * rho * c3 * c * c * (rho * t - u) + c3 * t;
    b.d2[kRho][q] = b.d2[q][kRho] = rho * c3;
    b.d2[kRho][kMu] = b.d2[kMu][kRho] = c3 / sigma;
    b.d2[kRho][kSigma] = b.d2[kSigma][kRho] = c3 * u / sigma;
    b.d2[kMu][kSigma] = b.d2[kSigma][kMu] = -rho * c / (sigma * sigma);
    b.d2[kSigma][kSigma] = -2 * rho * c * u / (sigma * sigma);
}

/// One case's log-likelihood (less log sqrt(2 pi)) with its derivatives in
/// the local parameters.
struct CaseTerms {
    double l = 0;
    double d1[kLocal]{};
    double d2[kLocal][kLocal]{};
};

/// The terms of a case in category k at u, given the thresholds below
/// (lo) and above (hi), infinite at the ends. False where the category has
/// no probability.
bool case_terms(double lo, double hi, double u, double rho, double sigma, int derivatives, CaseTerms& out) {
    const double c = 1 / std::sqrt(1 - rho * rho);
    const double a = std::isfinite(lo) ? c * (lo - rho * u) : lo;
    const double b = std::isfinite(hi) ? c * (hi - rho * u) : hi;
    const double p = normal_interval(a, b);
    if (!(p > 0)) return false;
    out.l = -0.5 * u * u - std::log(sigma) + std::log(p);
    if (derivatives == 0) return true;
    const bool second = derivatives > 1;
    // dP and d2P from each finite bound: +phi(b) db for the upper,
    // -phi(a) da for the lower; phi' = -g phi.
    double dp[kLocal] = {0, 0, 0, 0, 0};
    double d2p[kLocal][kLocal] = {};
    Bound bd;
    for (int side = 0; side < 2; ++side) {
        const double t = side == 0 ? lo : hi;
        if (!std::isfinite(t)) continue;
        bound_terms(t, side == 0 ? kLow : kHigh, u, rho, c, sigma, second, bd);
        const double f = (side == 0 ? -1.0 : 1.0) * density(bd.g);
        for (int i = 0; i < kLocal; ++i) dp[i] = dp[i] + f * bd.d1[i];
        if (!second) continue;
        for (int i = 0; i < kLocal; ++i)
            for (int j = 0; j < kLocal; ++j) d2p[i][j] = d2p[i][j] + f * (bd.d2[i][j] - bd.g * bd.d1[i] * bd.d1[j]);
    }
    // The density part -u^2/2 - log sigma: u = (z - mu)/sigma.
    for (int i = 0; i < kLocal; ++i) out.d1[i] = dp[i] / p;
    out.d1[kMu] = out.d1[kMu] + u / sigma;
    out.d1[kSigma] = out.d1[kSigma] + (u * u - 1) / sigma;
    if (!second) return true;
    for (int i = 0; i < kLocal; ++i)
        for (int j = 0; j < kLocal; ++j) out.d2[i][j] = d2p[i][j] / p - (dp[i] / p) * (dp[j] / p);
    const double s2 = sigma * sigma;
    out.d2[kMu][kMu] = out.d2[kMu][kMu] - 1 / s2;
    out.d2[kMu][kSigma] = out.d2[kMu][kSigma] - 2 * u / s2;
    out.d2[kSigma][kMu] = out.d2[kSigma][kMu] - 2 * u / s2;
    out.d2[kSigma][kSigma] = out.d2[kSigma][kSigma] + (1 - 3 * u * u) / s2;
    return true;
}

}  // namespace

struct PolyserialModel::Profile {
    Newton newton;
    bool saved = false;  ///< the estimate below is set
    double rho = 0, mu = 0, sigma = 1;
    std::array<double, POLYSERIAL_MAXCAT> tau{};
};

PolyserialModel::PolyserialModel() = default;
PolyserialModel::~PolyserialModel() = default;

void PolyserialModel::set_data(std::span<const double> x, std::span<const int> y, int categories,
                               std::span<const double> weights, bool two_step, std::optional<double> start_rho) {
    const std::size_t n = x.size();
    z_.assign(x.begin(), x.end());
    y_.assign(y.begin(), y.end());
    if (weights.empty())
        w_.assign(n, 1.0);
    else
        w_.assign(weights.begin(), weights.end());
    categories_ = categories;
    two_step_ = two_step;
    start_rho_ = start_rho;
    if (profile_) profile_->saved = false;
}

UnusedLevel PolyserialModel::prepare() {
    const std::size_t n = z_.size();
    // Scale x by a power of two (exact) so that no square overflows, then
    // standardise: the mean corrected once for rounding, the variance with
    // divisor the total weight.
    double largest = 0;
    for (double v : z_) largest = std::fmax(largest, std::fabs(v));
    int exponent = 0;
    std::frexp(largest, &exponent);
    double total = 0, sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        z_[i] = std::ldexp(z_[i], -exponent);
        total = total + w_[i];
        sum = sum + w_[i] * z_[i];
    }
    double mean = sum / total;
    double correction = 0;
    for (std::size_t i = 0; i < n; ++i) correction = correction + w_[i] * (z_[i] - mean);
    mean = mean + correction / total;
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i) squares = squares + w_[i] * (z_[i] - mean) * (z_[i] - mean);
    const double spread = std::sqrt(squares / total);
    for (std::size_t i = 0; i < n; ++i) z_[i] = (z_[i] - mean) / spread;
    total_ = total;
    centre_ = std::ldexp(mean, exponent);
    spread_ = std::ldexp(spread, exponent);
    log_spread_ = std::log(spread) + exponent * std::numbers::ln2;

    // The margin of the ordinal and its thresholds (the first stage).
    for (int k = 0; k < categories_; ++k) margin_[static_cast<std::size_t>(k)] = 0;
    double zy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        margin_[static_cast<std::size_t>(y_[i])] = margin_[static_cast<std::size_t>(y_[i])] + w_[i];
        zy = zy + w_[i] * z_[i] * y_[i];
    }
    for (int k = 0; k < categories_; ++k)
        if (!(margin_[static_cast<std::size_t>(k)] > 0)) return UnusedLevel{2, k + 1};
    const std::span<const double> margin(margin_.data(), static_cast<std::size_t>(categories_));
    margin_thresholds(margin, std::span<double>(held_tau_.data(), static_cast<std::size_t>(categories_ - 1)));

    // The default start of rho: the ad hoc estimate, the covariance of z
    // with the category numbers over the sum of the normal densities at the
    // thresholds.
    double densities = 0;
    for (int k = 0; k + 1 < categories_; ++k) densities = densities + density(held_tau_[static_cast<std::size_t>(k)]);
    // z has mean 0 and variance 1: its covariance with y is the mean of z y.
    const double adhoc = (zy / total) / densities;
    default_rho_ = std::isfinite(adhoc) ? std::fmax(-kStartBound, std::fmin(kStartBound, adhoc)) : 0.0;

    if (!profile_) profile_ = std::make_unique<Profile>();
    profile_->saved = false;
    rho_ = 0;
    mu_ = 0;
    sigma_ = 1;
    tau_ = held_tau_;
    set_mask({.first_stage_held = two_step_});
    return {};
}

void PolyserialModel::set_mask(ParameterMask mask) {
    rho_free_ = true;
    first_free_ = !mask.first_stage_held;
    if (mask.first_stage_held) {
        tau_ = held_tau_;
        mu_ = 0;
        sigma_ = 1;
    }
}

int PolyserialModel::parameters() const { return (rho_free_ ? 1 : 0) + (first_free_ ? categories_ + 1 : 0); }

bool PolyserialModel::start_point(std::span<double> x) const {
    std::size_t next = 0;
    if (rho_free_) x[next++] = start_rho_ ? *start_rho_ : default_rho_;
    if (first_free_) {
        for (int k = 0; k + 1 < categories_; ++k) x[next++] = held_tau_[static_cast<std::size_t>(k)];
        x[next++] = 0;
        x[next++] = 1;
    }
    return start_rho_.has_value();
}

bool PolyserialModel::feasible(std::span<const double> x, int i) const {
    const int first = rho_free_ ? 1 : 0;
    if (rho_free_ && (i == 0 || i == 1) && !(std::fabs(x[0]) < 1)) return false;
    if (!first_free_) return true;
    const int thresholds = categories_ - 1;
    const int n = static_cast<int>(x.size());
    for (int k = first; k < n; ++k) {
        if (i != 0 && k != i - 1) continue;
        const double v = x[static_cast<std::size_t>(k)];
        if (!std::isfinite(v)) return false;
        if (k == first + thresholds + 1 && !(v > 0)) return false;  // sigma
        if (k >= first + thresholds) continue;                      // mu, sigma
        if (k > first && !(x[static_cast<std::size_t>(k - 1)] < v)) return false;
        if (k < first + thresholds - 1 && !(v < x[static_cast<std::size_t>(k + 1)])) return false;
    }
    return true;
}

void PolyserialModel::place(std::span<const double> x) {
    std::size_t next = 0;
    if (rho_free_) rho_ = x[next++];
    if (first_free_) {
        for (int k = 0; k + 1 < categories_; ++k) tau_[static_cast<std::size_t>(k)] = x[next++];
        mu_ = x[next++];
        sigma_ = x[next++];
    }
}

double PolyserialModel::evaluate(std::span<const double> x, std::span<double> gradient, std::span<double> hessian) {
    place(x);
    const bool derivatives = !gradient.empty();
    const int np = parameters();
    if (derivatives) {
        for (int i = 0; i < np; ++i) gradient[static_cast<std::size_t>(i)] = 0;
        for (int i = 0; i < np * np; ++i) hessian[static_cast<std::size_t>(i)] = 0;
    }
    const int first = rho_free_ ? 1 : 0;
    const int mu_slot = first + categories_ - 1;
    double loglik = 0;
    CaseTerms t;
    for (std::size_t i = 0; i < z_.size(); ++i) {
        const double w = w_[i];
        if (w == 0) continue;
        const int k = y_[i];
        const double lo = k == 0 ? -kInf : tau_[static_cast<std::size_t>(k - 1)];
        const double hi = k + 1 == categories_ ? kInf : tau_[static_cast<std::size_t>(k)];
        const double u = (z_[i] - mu_) / sigma_;
        if (!case_terms(lo, hi, u, rho_, sigma_, derivatives ? 2 : 0, t)) return kInf;
        loglik = loglik + w * t.l;
        if (!derivatives) continue;
        // Where each local parameter stands in x (-1: held or absent).
        int index[kLocal] = {rho_free_ ? 0 : -1, -1, -1, -1, -1};
        if (first_free_) {
            index[kLow] = k > 0 ? first + k - 1 : -1;
            index[kHigh] = k + 1 < categories_ ? first + k : -1;
            index[kMu] = mu_slot;
            index[kSigma] = mu_slot + 1;
        }
        for (int a = 0; a < kLocal; ++a) {
            if (index[a] < 0) continue;
            double& g = gradient[static_cast<std::size_t>(index[a])];
            g = g - 2 * w * t.d1[a];
            for (int b = 0; b < kLocal; ++b) {
                if (index[b] < 0) continue;
                double& h = hessian[static_cast<std::size_t>(index[a] * np + index[b])];
                h = h - 2 * w * t.d2[a][b];
            }
        }
    }
    return -2 * loglik;
}

double PolyserialModel::log_likelihood(double value) const {
    // The objective left out W log(2 pi); x = centre + spread z adds
    // -W log(spread).
    return -0.5 * value - total_ * (0.5 * std::log(2 * std::numbers::pi)) - total_ * log_spread_;
}

double PolyserialModel::profile_g2(double rho) {
    Profile& p = *profile_;
    if (!p.saved) {
        p.rho = rho_;
        p.mu = mu_;
        p.sigma = sigma_;
        p.tau = tau_;
        p.saved = true;
    }
    const bool rho_free = rho_free_, first_free = first_free_;
    double value = 0;
    rho_free_ = false;
    rho_ = rho;
    if (two_step_) {
        first_free_ = false;
        tau_ = p.tau;
        mu_ = p.mu;
        sigma_ = p.sigma;
        value = evaluate({}, {}, {});
    } else {
        first_free_ = true;
        Newton& w = p.newton;
        const int n = categories_ + 1;
        w.n = n;
        for (int k = 0; k + 1 < categories_; ++k) w.x[static_cast<std::size_t>(k)] = p.tau[static_cast<std::size_t>(k)];
        w.x[static_cast<std::size_t>(n - 2)] = p.mu;
        w.x[static_cast<std::size_t>(n - 1)] = p.sigma;
        for (int i = 0; i < n; ++i) {
            w.lower[static_cast<std::size_t>(i)] = -INFINITY;
            w.upper[static_cast<std::size_t>(i)] = INFINITY;
        }
        w.max_evaluations = kProfileEvaluations;
        w.scale = total_;
        auto objective = [this](std::span<const double> x, std::span<double> g, std::span<double> h) {
            return evaluate(x, g, h);
        };
        auto feasible = [this](std::span<const double> x, int i) { return this->feasible(x, i); };
        struct Quiet final : NewtonObserver {} quiet;
        newton(w, objective, feasible, quiet);
        value = w.value;
    }
    // Back to the estimate.
    rho_free_ = rho_free;
    first_free_ = first_free;
    rho_ = p.rho;
    tau_ = p.tau;
    mu_ = p.mu;
    sigma_ = p.sigma;
    return value;
}

std::optional<double> PolyserialModel::two_step_robust_variance() const {
    const int nt = categories_ - 1;
    // Each category's threshold influence: row k is A11^-1 s(k).
    std::array<double, POLYSERIAL_MAXCAT * (POLYSERIAL_MAXCAT - 1)> influence{};
    const std::span<double> rows(influence.data(), static_cast<std::size_t>(categories_ * nt));
    if (!threshold_influence(std::span<const double>(margin_.data(), static_cast<std::size_t>(categories_)),
                             thresholds(), rows))
        return std::nullopt;
    // A22 and A21: the cross products of rho's score with itself and with
    // the scores of the first stage (nt, mu, the variance v =
    // sigma^2: d/dv = d/dsigma / (2 sigma)).
    std::array<double, POLYSERIAL_MAXPAR> a21{};
    double a22 = 0;
    CaseTerms t;
    auto terms_of = [&](std::size_t i) {
        const int k = y_[i];
        const double lo = k == 0 ? -kInf : tau_[static_cast<std::size_t>(k - 1)];
        const double hi = k + 1 == categories_ ? kInf : tau_[static_cast<std::size_t>(k)];
        return case_terms(lo, hi, (z_[i] - mu_) / sigma_, rho_, sigma_, 1, t);
    };
    for (std::size_t i = 0; i < z_.size(); ++i) {
        const double w = w_[i];
        if (w == 0) continue;
        if (!terms_of(i)) return std::nullopt;
        const int k = y_[i];
        const double s = t.d1[kRho];
        a22 = a22 + w * s * s;
        if (k > 0) a21[static_cast<std::size_t>(k - 1)] = a21[static_cast<std::size_t>(k - 1)] + w * s * t.d1[kLow];
        if (k < nt) a21[static_cast<std::size_t>(k)] = a21[static_cast<std::size_t>(k)] + w * s * t.d1[kHigh];
        a21[static_cast<std::size_t>(nt)] = a21[static_cast<std::size_t>(nt)] + w * s * t.d1[kMu];
        a21[static_cast<std::size_t>(nt + 1)] =
            a21[static_cast<std::size_t>(nt + 1)] + w * s * t.d1[kSigma] / (2 * sigma_);
    }
    if (!(a22 > 0) || !(total_ > 1)) return std::nullopt;
    // Each case's influence (over the total weight) on rho: its score less
    // the part the first stage carries, over A22. The first stage's: the
    // nt' A11^-1 s(k), the mean's (z - mu) / W, the variance's
    // ((z - mu)^2 - v) / W.
    double sum = 0;
    for (std::size_t i = 0; i < z_.size(); ++i) {
        const double w = w_[i];
        if (w == 0) continue;
        terms_of(i);
        const int k = y_[i];
        const double d = z_[i] - mu_;
        double first = a21[static_cast<std::size_t>(nt)] * d / total_ +
                       a21[static_cast<std::size_t>(nt + 1)] * (d * d - sigma_ * sigma_) / total_;
        for (int j = 0; j < nt; ++j)
            first = first + a21[static_cast<std::size_t>(j)] * influence[static_cast<std::size_t>(k * nt + j)];
        const double v = (t.d1[kRho] - first) / a22;
        sum = sum + w * v * v;
    }
    const double variance = sum * (total_ / (total_ - 1));
    if (!(variance > 0) || !std::isfinite(variance)) return std::nullopt;
    return variance;
}

}  // namespace quorvant
