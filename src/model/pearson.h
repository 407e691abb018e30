#pragma once
// The Pearson correlation of two continuous variables with its standard
// error under bivariate normality: the asymptotic variance of r is
// (1 - rho^2)^2 / N, so se = (1 - r^2) / sqrt(N), N the total weight of the
// cases. A closed form: no likelihood is searched.

#include <span>

namespace quorvant {

struct PearsonEstimate {
    double r = 0;
    double se = 0;
    double mean_x = 0, mean_y = 0;
    double sd_x = 0, sd_y = 0;  ///< divisor N (the ML estimates)
    double total = 0;           ///< N
};

/// The weighted moments of x and y (weights empty: 1 each). Each variable is
/// first scaled by a power of two (exactly) so that no square overflows, and
/// its mean is corrected once for rounding; r is clamped to [-1, 1]. The
/// caller checks the data (finite, neither variable constant, a total weight
/// above 0).
PearsonEstimate pearson_correlation(std::span<const double> x, std::span<const double> y,
                                    std::span<const double> weights);

}  // namespace quorvant
