#pragma once
// Upper-tail probability of a chi-squared statistic through the incomplete
// gamma integral GAMMAD (Applied Statistics algorithm AS 239) and the
// log-gamma function ALOGAM (CACM algorithm 291). Pure functions with the
// published interfaces.

namespace quorvant {

/// P(chi-squared with df degrees of freedom > x) = 1 - GAMMAD(x/2, df/2):
/// 1 for x <= 0 or df <= 0, 0 for x = +infinity, NaN when x or df is NaN.
double CHISIG(double x, double df);

/// Regularised lower incomplete gamma integral P(p, x). `fault` is 1 when
/// p <= 0 or x < 0 or either is NaN (result 0), else 0; x = +infinity gives
/// 1, p = +infinity 0.
double GAMMAD(double x, double p, int& fault);

/// ln Gamma(x) for x > 0 (fault 0; +infinity for +infinity); 0 with fault 1
/// for x <= 0 and NaN.
double ALOGAM(double x, int& fault);

}  // namespace quorvant
