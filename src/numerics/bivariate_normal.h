#pragma once
// The bivariate standard normal distribution to near double precision, for
// any correlation in [-1, 1] and any limits (infinite ones included): the
// groundwork of a likelihood model on the exact bivariate normal. Pure
// functions, and a class that keeps what depends on the correlation alone
// for many calls at one correlation.

namespace quorvant {

/// Phi(z) = P(Z <= z) to double precision (from erfc), for the tails as well
/// as the centre. (PHI in normal.h is the program's AS 66, good to about
/// 1e-8, which its stored outputs are bound to.)
double normal_cdf(double z);

/// P(X > h, Y > k) for standard normals X, Y with correlation r, by Genz's
/// BVND: Drezner and Wesolowsky's integral over the correlation with 6, 12
/// or 20 Gauss-Legendre points by |r|, and for |r| >= 0.925 the integral
/// of the difference from the singular case. Infinite h and k are taken as
/// limits; r beyond [-1, 1] is a domain error (NaN), as is a NaN argument.
/// Accuracy against 40-digit quadrature (tests/numerics): absolute error at
/// most 2.2e-16 over h, k in [-8, 8] and r from -0.999999 to 0.999999;
/// relative error 6.9e-15 for values from 0.01 up, 2.8e-13 from 1e-5 up.
/// Smaller values (far tails) keep only the absolute bound.
double bivariate_normal_upper(double h, double k, double r);

/// Phi2(h, k; r) = P(X <= h, Y <= k).
double bivariate_normal_cdf(double h, double k, double r);

/// The same functions for one correlation r at many limits: what depends on
/// r alone (the Gauss-Legendre nodes mapped onto the correlation, their
/// sines) is computed once, on construction. upper(h, k) and cdf(h, k)
/// equal bivariate_normal_upper(h, k, r) and bivariate_normal_cdf(h, k, r)
/// bit for bit (the tests compare them), in less time when many limits
/// share r, as the corners of a table do. Allocates nothing.
class BivariateNormal {
public:
    explicit BivariateNormal(double r);
    double upper(double h, double k) const;
    double cdf(double h, double k) const { return upper(-h, -k); }
    /// cdf(h, k) given normal_cdf(h) and normal_cdf(k), which a caller that
    /// meets each limit many times (a table's thresholds) computes once.
    double cdf(double h, double k, double cdf_h, double cdf_k) const;

private:
    double upper(double h, double k, const double* upper_h, const double* upper_k) const;

    static constexpr int kMaxNodes = 20;  ///< both halves of the 20-point rule
    double r_;
    int n_ = 0;               ///< nodes of the negative half of the rule
    bool near_one_ = false;   ///< |r| >= 0.925: the integral of the difference from the singular case
    double asr_ = 0;          ///< asin(r)
    double as_ = 0, a_ = 0;   ///< 1 - r^2 and its square root
    // Per node q = 2i (the negative side) and 2i + 1 (the positive side).
    double w_[kMaxNodes / 2] = {};
    double sn_[kMaxNodes] = {}, one_minus_sn2_[kMaxNodes] = {};
    double xs_[kMaxNodes] = {}, rs_[kMaxNodes] = {};
};

/// P(a1 < X <= b1, a2 < Y <= b2), the probability of a rectangle whose
/// sides may be infinite (a cell of the model: thresholds, with -inf and
/// +inf at the ends); never negative.
double bivariate_normal_rectangle(double a1, double b1, double a2, double b2, double r);

}  // namespace quorvant
