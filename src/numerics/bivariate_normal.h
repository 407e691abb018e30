#pragma once
// The bivariate standard normal distribution to near double precision, for
// any correlation in [-1, 1] and any limits (infinite ones included): the
// groundwork of a likelihood model on the exact bivariate normal. Pure
// functions; nothing is kept between calls.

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

/// P(a1 < X <= b1, a2 < Y <= b2), the probability of a rectangle whose
/// sides may be infinite (a cell of the model: thresholds, with -inf and
/// +inf at the ends); never negative.
double bivariate_normal_rectangle(double a1, double b1, double a2, double b2, double r);

}  // namespace quorvant
