#pragma once
// An independent check of the standard errors: the matrix of second
// derivatives of G2 by plain central differences with one fixed step for
// every parameter, inverted by Gauss-Jordan elimination with partial
// pivoting, doubled. It shares nothing with the minimizer's error analysis
// but the model evaluation itself. A step of 1e-4 suits the model's scale:
// below about 1e-6 the rounding of G2 shows in the differences, and steps of
// 1e-3 and more cross neighbouring thresholds that lie close together.

#include <cmath>
#include <utility>
#include <vector>

#include "model/model_state.h"
#include "model/objfun.h"

namespace quorvant::testing {

/// G2 of the 51-point model at x (the first NVAR elements of X).
inline double g2_at(const ModelState& s, const std::vector<double>& x) {
    ModelState t = s;
    for (int i = 1; i <= s.NVAR; ++i) t.X(i) = x[static_cast<std::size_t>(i - 1)];
    t.grid.objective_cache = ObjectiveCache{};
    t.grid.objective_cache.straightforward = true;
    evaluate_model(t);
    return t.G2;
}

/// Standard errors of X(1..NVAR) at the state's point: the roots of the
/// diagonal of twice the inverse of the central-difference Hessian of G2
/// with step h; NaN for a non-positive variance or a singular matrix.
inline std::vector<double> reference_standard_errors(const ModelState& s, double h) {
    const int n = s.NVAR;
    const auto N = static_cast<std::size_t>(n);
    std::vector<double> x0(N);
    for (int i = 1; i <= n; ++i) x0[static_cast<std::size_t>(i - 1)] = s.X(i);
    const double f0 = g2_at(s, x0);
    std::vector<std::vector<double>> H(N, std::vector<double>(N));
    auto f = [&](std::size_t i, double di, std::size_t j, double dj) {
        std::vector<double> x = x0;
        x[i] += di;
        x[j] += dj;
        return g2_at(s, x);
    };
    for (std::size_t i = 0; i < N; ++i) {
        H[i][i] = (f(i, h, i, 0) + f(i, -h, i, 0) - 2 * f0) / (h * h);
        for (std::size_t j = 0; j < i; ++j) {
            H[i][j] = H[j][i] = (f(i, h, j, h) - f(i, h, j, -h) - f(i, -h, j, h) + f(i, -h, j, -h)) / (4 * h * h);
        }
    }
    // Gauss-Jordan on [H | I].
    std::vector<std::vector<double>> inv(N, std::vector<double>(N));
    for (std::size_t i = 0; i < N; ++i) inv[i][i] = 1;
    for (std::size_t c = 0; c < N; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < N; ++r)
            if (std::fabs(H[r][c]) > std::fabs(H[p][c])) p = r;
        if (H[p][c] == 0) return std::vector<double>(N, std::nan(""));
        std::swap(H[p], H[c]);
        std::swap(inv[p], inv[c]);
        const double d = H[c][c];
        for (std::size_t k = 0; k < N; ++k) {
            H[c][k] /= d;
            inv[c][k] /= d;
        }
        for (std::size_t r = 0; r < N; ++r) {
            if (r == c || H[r][c] == 0) continue;
            const double m = H[r][c];
            for (std::size_t k = 0; k < N; ++k) {
                H[r][k] -= m * H[c][k];
                inv[r][k] -= m * inv[c][k];
            }
        }
    }
    std::vector<double> se(N);
    for (std::size_t i = 0; i < N; ++i) se[i] = inv[i][i] > 0 ? std::sqrt(2 * inv[i][i]) : std::nan("");
    return se;
}

}  // namespace quorvant::testing
