#pragma once
// Upper-tail probability of a chi-squared statistic through the incomplete
// gamma integral GAMMAD (Applied Statistics algorithm AS 239) and the
// log-gamma function ALOGAM (CACM algorithm 291). Pure functions with the
// published interfaces.

namespace quorvant {

/// P(chi-squared with df degrees of freedom > x) = 1 - GAMMAD(x/2, df/2).
double CHISIG(double x, double df);

/// Regularised lower incomplete gamma integral P(p, x). `fault` is 1 when
/// p <= 0 or x < 0 (result 0), else 0.
double GAMMAD(double x, double p, int& fault);

/// ln Gamma(x) for x > 0 (fault 0); 0 with fault 1 for x <= 0.
double ALOGAM(double x, int& fault);

}  // namespace quorvant
