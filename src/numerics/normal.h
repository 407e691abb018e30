#pragma once
// The standard normal distribution: the tail area ALNORM (Applied Statistics
// algorithm AS 66), its lower-tail face PHI, and the inverse PPND16 (AS 241,
// 16-digit version). Pure functions with the published interfaces.

namespace quorvant {

/// Tail area of the standard normal: P(Z > x) when `upper`, else P(Z <= x).
/// Infinite x gives 0 or 1; NaN gives NaN.
double ALNORM(double x, bool upper);

/// Phi(z) = P(Z <= z): 0 at -infinity, 1 at +infinity, NaN for NaN.
double PHI(double z);

/// The normal deviate z with Phi(z) = p. `fault` is 0, or 1 when p <= 0 or
/// p >= 1 or p is NaN (the result is then 0).
double PPND16(double p, int& fault);

}  // namespace quorvant
