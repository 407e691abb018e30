/*
 * Computes the weighted Pearson correlation of x and y with its standard error, means and standard
 * deviations in three passes over the cases: totals and scaled means, a correction of each mean,
 * then centred second moments. Each variable is worked on after scaling by its own power of two,
 * and the results are scaled back.
 */
#include "model/pearson.h"

#include <cmath>
#include <cstddef>

namespace quorvant {
namespace {

/// The power of two that brings the largest |v| into [0.5, 1).
int exponent_of(std::span<const double> v) {
    double largest = 0;
    for (double a : v) largest = std::fmax(largest, std::fabs(a));
    int e = 0;
    // frexp gives largest = m * 2^e with m in [0.5, 1); for 6, e = 3 (0.75 * 8); all-zero data
    // gives e = 0.
    std::frexp(largest, &e);
    return e;
}

}  // namespace

PearsonEstimate pearson_correlation(std::span<const double> x, std::span<const double> y,
                                    std::span<const double> weights) {
    const std::size_t n = x.size();
    auto w = [&weights](std::size_t i) { return weights.empty() ? 1.0 : weights[i]; };
    const int ex = exponent_of(x), ey = exponent_of(y);
    auto sx = [&](std::size_t i) { return std::ldexp(x[i], -ex); };
    auto sy = [&](std::size_t i) { return std::ldexp(y[i], -ey); };
    double total = 0, sum_x = 0, sum_y = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total = total + w(i);
        sum_x = sum_x + w(i) * sx(i);
        sum_y = sum_y + w(i) * sy(i);
    }
    double mx = sum_x / total, my = sum_y / total;
    double cx = 0, cy = 0;
    // These residual sums would be zero in exact arithmetic, so they carry only the rounding of
    // the first mean.
    for (std::size_t i = 0; i < n; ++i) {
        cx = cx + w(i) * (sx(i) - mx);
        cy = cy + w(i) * (sy(i) - my);
    }
    mx = mx + cx / total;
    my = my + cy / total;
    double vx = 0, vy = 0, cxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = sx(i) - mx, dy = sy(i) - my;
        vx = vx + w(i) * dx * dx;
        vy = vy + w(i) * dy * dy;
        cxy = cxy + w(i) * dx * dy;
    }
    PearsonEstimate e;
    e.total = total;
    // Rounding can push the ratio just past 1 in magnitude.
    e.r = std::fmax(-1.0, std::fmin(1.0, cxy / (std::sqrt(vx) * std::sqrt(vy))));
    e.se = (1 - e.r * e.r) / std::sqrt(total);
    // Standard deviations scale with the data, so the same exponent restores them.
    e.mean_x = std::ldexp(mx, ex);
    e.mean_y = std::ldexp(my, ey);
    e.sd_x = std::ldexp(std::sqrt(vx / total), ex);
    e.sd_y = std::ldexp(std::sqrt(vy / total), ey);
    return e;
}

}  // namespace quorvant
