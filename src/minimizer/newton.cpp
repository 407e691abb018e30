#include "minimizer/newton.h"

#include <algorithm>
#include <cmath>

namespace quorvant {
namespace {

/// Cholesky factor L (lower, row-major) of the m x m matrix a + shift I
/// restricted to the elements `free` lists; false when not positive definite.
bool cholesky(std::span<const double> a, int n, const int* free, int m, double shift, std::span<double> l) {
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = a[static_cast<std::size_t>(free[i] * n + free[j])];
            if (i == j) sum = sum + shift;
            for (int k = 0; k < j; ++k)
                sum = sum - l[static_cast<std::size_t>(i * m + k)] * l[static_cast<std::size_t>(j * m + k)];
            if (i == j) {
                if (!(sum > 0) || !std::isfinite(sum)) return false;
                l[static_cast<std::size_t>(i * m + i)] = std::sqrt(sum);
            } else {
                l[static_cast<std::size_t>(i * m + j)] = sum / l[static_cast<std::size_t>(j * m + j)];
            }
        }
    }
    return true;
}

/// Solves L L^T y = b in place.
void solve(std::span<const double> l, int m, double* b) {
    for (int i = 0; i < m; ++i) {
        double sum = b[i];
        for (int k = 0; k < i; ++k) sum = sum - l[static_cast<std::size_t>(i * m + k)] * b[k];
        b[i] = sum / l[static_cast<std::size_t>(i * m + i)];
    }
    for (int i = m - 1; i >= 0; --i) {
        double sum = b[i];
        for (int k = i + 1; k < m; ++k) sum = sum - l[static_cast<std::size_t>(k * m + i)] * b[k];
        b[i] = sum / l[static_cast<std::size_t>(i * m + i)];
    }
}

}  // namespace

bool invert_positive_definite(std::span<const double> a, int n, std::span<double> inverse, std::span<double> work) {
    int free[NEWTON_MAXPAR] = {};
    for (int i = 0; i < n; ++i) free[i] = i;
    if (!cholesky(a, n, free, n, 0.0, work)) return false;
    double column[NEWTON_MAXPAR];
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) column[i] = i == j ? 1.0 : 0.0;
        solve(work, n, column);
        for (int i = 0; i < n; ++i) inverse[static_cast<std::size_t>(i * n + j)] = column[i];
    }
    // Symmetric to the last bit.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            const double v = 0.5 * (inverse[static_cast<std::size_t>(i * n + j)] + inverse[static_cast<std::size_t>(j * n + i)]);
            inverse[static_cast<std::size_t>(i * n + j)] = inverse[static_cast<std::size_t>(j * n + i)] = v;
        }
    return true;
}

NewtonEnd newton(Newton& w, DerivativeObjective f, Feasibility feasible, NewtonObserver& observer) {
    const int n = w.n;
    const auto sz = static_cast<std::size_t>(n);
    auto evaluate = [&](std::span<const double> x, std::span<double> g, std::span<double> h) {
        const double v = f(x, g, h);
        ++w.evaluations;
        observer.evaluated(w.evaluations, v);
        return v;
    };
    w.evaluations = 0;
    w.iterations = 0;
    w.value = evaluate(std::span<const double>(w.x.data(), sz), std::span<double>(w.gradient.data(), sz),
                       std::span<double>(w.hessian.data(), sz * sz));
    if (!std::isfinite(w.value)) return NewtonEnd::undefined;
    while (true) {
        // Elements held at a bound: the gradient would take them outside.
        int free[NEWTON_MAXPAR] = {};
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const double g = w.gradient[static_cast<std::size_t>(i)];
            const double x = w.x[static_cast<std::size_t>(i)];
            w.held[static_cast<std::size_t>(i)] = (x >= w.upper[static_cast<std::size_t>(i)] && g < 0) ||
                                                  (x <= w.lower[static_cast<std::size_t>(i)] && g > 0);
            if (!w.held[static_cast<std::size_t>(i)]) free[m++] = i;
        }
        // The Newton step, shifted toward steepest descent while the
        // Hessian is not positive definite.
        double shift = 0;
        double largest = 0;
        for (int i = 0; i < m; ++i)
            largest = std::max(largest, std::fabs(w.hessian[static_cast<std::size_t>(free[i] * n + free[i])]));
        auto factorise = [&](double sh) {
            return cholesky(std::span<const double>(w.hessian.data(), sz * sz), n, free, m, sh,
                            std::span<double>(w.factor.data(), w.factor.size()));
        };
        if (!factorise(0)) {
            // The smallest shift of the sequence that makes the matrix
            // positive definite may leave it nearly singular: twice that.
            shift = std::max(largest, 1e-300) * 1e-4;
            while (!factorise(shift)) {
                shift = shift * 10;
                if (!std::isfinite(shift)) return NewtonEnd::converged;
            }
            shift = shift * 2;
            factorise(shift);
        }
        double d[NEWTON_MAXPAR];
        for (int i = 0; i < m; ++i) d[i] = -w.gradient[static_cast<std::size_t>(free[i])];
        solve(std::span<const double>(w.factor.data(), w.factor.size()), m, d);
        double decrement = 0;
        for (int i = 0; i < m; ++i) decrement = decrement - w.gradient[static_cast<std::size_t>(free[i])] * d[i];
        for (int i = 0; i < n; ++i) w.step[static_cast<std::size_t>(i)] = 0;
        for (int i = 0; i < m; ++i) w.step[static_cast<std::size_t>(free[i])] = d[i];
        // Near the minimum the predicted decrease is at the level of the
        // objective's rounding: the last Newton step is taken when it does
        // not make the objective worse beyond that level, and the search ends.
        const double noise = 1e-13 * (w.scale + std::fabs(w.value));
        const bool last = !(decrement > w.tolerance * w.scale) || decrement <= noise;
        // The longest part of the step that stays within the bounds.
        double t = 1;
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (w.step[k] > 0 && w.x[k] + w.step[k] > w.upper[k]) t = std::min(t, (w.upper[k] - w.x[k]) / w.step[k]);
            if (w.step[k] < 0 && w.x[k] + w.step[k] < w.lower[k]) t = std::min(t, (w.lower[k] - w.x[k]) / w.step[k]);
        }
        bool accepted = false;
        double largest_step = 0, largest_x = 0;
        for (int i = 0; i < n; ++i) {
            largest_step = std::max(largest_step, std::fabs(w.step[static_cast<std::size_t>(i)]));
            largest_x = std::max(largest_x, std::fabs(w.x[static_cast<std::size_t>(i)]));
        }
        // Halve the step until it is feasible and lowers the objective enough.
        for (int halving = 0; halving < 40 && t * largest_step > 1e-15 * (1 + largest_x); ++halving, t = t * 0.5) {
            bool moved = false;
            for (int i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                double v = w.x[k] + t * w.step[k];
                v = std::min(std::max(v, w.lower[k]), w.upper[k]);
                w.trial[k] = v;
                if (v != w.x[k]) moved = true;
            }
            if (!moved) break;
            if (!feasible(std::span<const double>(w.trial.data(), sz), 0)) continue;
            if (w.evaluations >= w.max_evaluations) return last ? NewtonEnd::converged : NewtonEnd::limit;
            const double v = evaluate(std::span<const double>(w.trial.data(), sz),
                                      std::span<double>(w.trial_gradient.data(), sz),
                                      std::span<double>(w.trial_hessian.data(), sz * sz));
            // Armijo's rule on the step taken (a step cut short at a bound
            // promises less than the whole one).
            double slope = 0;
            for (int i = 0; i < n; ++i)
                slope = slope + w.gradient[static_cast<std::size_t>(i)] *
                                    (w.trial[static_cast<std::size_t>(i)] - w.x[static_cast<std::size_t>(i)]);
            const bool enough = last ? v <= w.value + noise : v <= w.value + 1e-4 * slope;
            if (std::isfinite(v) && enough) {
                accepted = true;
                w.value = v;
                // The n and n x n values in use, not the whole arrays.
                std::copy_n(w.trial.begin(), sz, w.x.begin());
                std::copy_n(w.trial_gradient.begin(), sz, w.gradient.begin());
                std::copy_n(w.trial_hessian.begin(), sz * sz, w.hessian.begin());
                break;
            }
            if (last) break;
        }
        if (last) {
            if (accepted) ++w.iterations;
            return NewtonEnd::converged;
        }
        // No step lowers the objective: at this decrement the point is as
        // good as the arithmetic can tell.
        if (!accepted) return NewtonEnd::converged;
        ++w.iterations;
        observer.iteration(w.iterations, std::span<const double>(w.x.data(), sz), w.value);
        if (w.evaluations >= w.max_evaluations) return NewtonEnd::limit;
    }
}

}  // namespace quorvant
