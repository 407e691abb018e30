// Newton's method with bounds on objectives whose minimum is known.

#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "minimizer/newton.h"

namespace quorvant {
namespace {

// An observer that overrides nothing, passed to every newton call so these tests keep only the
// base observer's behaviour.
struct Quiet final : NewtonObserver {};

/// Rosenbrock's function: a curved valley whose Hessian is indefinite away
/// from it; minimum 0 at (1, 1).
double rosenbrock(std::span<const double> x, std::span<double> g, std::span<double> h) {
    // The residuals a and b give f = 100a² + b², so the gradient below is -400·x0·a - 2b and 200a.
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    // Derivatives are filled only when g is non-empty; h is then the 2×2 Hessian in row-major
    // order, with h[1] and h[2] equal.
    if (!g.empty()) {
        g[0] = -400 * x[0] * a - 2 * b;
        g[1] = 200 * a;
        // At (0, 1) this gives -398, so the Hessian is indefinite there.
        h[0] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
        h[1] = h[2] = -400 * x[0];
        h[3] = 200;
    }
    return 100 * a * a + b * b;
}

// Each of the n elements gets bounds of minus and plus infinity, so no bound can hold it; x keeps
// its default.
Newton unbounded(int n) {
    Newton w;
    w.n = n;
    for (int i = 0; i < n; ++i) {
        w.lower[static_cast<std::size_t>(i)] = -INFINITY;
        w.upper[static_cast<std::size_t>(i)] = INFINITY;
    }
    return w;
}

TEST(Newton, FindsTheMinimumThroughAnIndefiniteHessian) {
    Newton w = unbounded(2);
    w.x[0] = -1.2;
    w.x[1] = 1;
    Quiet quiet;
    ASSERT_EQ(newton(w, rosenbrock, anywhere, quiet), NewtonEnd::converged);
    EXPECT_NEAR(w.x[0], 1, 1e-10);
    EXPECT_NEAR(w.x[1], 1, 1e-10);
    EXPECT_LT(w.evaluations, 100);
}

// Unbounded, the minimum would be x = 2, y = -2; the bound x <= 1 pins x, and y then minimises (y
// + 1)², giving -1.
TEST(Newton, HoldsAnElementAtTheBoundItPressesOn) {
    // (x - 2)^2 + (y + x)^2 within x <= 1: the minimum is at x = 1, y = -1.
    auto f = [](std::span<const double> x, std::span<double> g, std::span<double> h) {
        if (!g.empty()) {
            g[0] = 2 * (x[0] - 2) + 2 * (x[1] + x[0]);
            g[1] = 2 * (x[1] + x[0]);
            h[0] = 4;
            h[1] = h[2] = 2;
            h[3] = 2;
        }
        return (x[0] - 2) * (x[0] - 2) + (x[1] + x[0]) * (x[1] + x[0]);
    };
    Newton w = unbounded(2);
    w.upper[0] = 1;
    Quiet quiet;
    ASSERT_EQ(newton(w, f, anywhere, quiet), NewtonEnd::converged);
    EXPECT_EQ(w.x[0], 1);
    EXPECT_NEAR(w.x[1], -1, 1e-12);
    EXPECT_TRUE(w.held[0]);
    EXPECT_FALSE(w.held[1]);
}

TEST(Newton, StopsAtTheEvaluationLimitAndRefusesAnUndefinedStart) {
    Newton w = unbounded(2);
    w.x[0] = -1.2;
    w.x[1] = 1;
    // Three evaluations are too few to converge from (-1.2, 1).
    w.max_evaluations = 3;
    Quiet quiet;
    EXPECT_EQ(newton(w, rosenbrock, anywhere, quiet), NewtonEnd::limit);
    EXPECT_LE(w.evaluations, 3);

    Newton u = unbounded(1);
    // The value is infinite at every point, including the start.
    auto undefined = [](std::span<const double>, std::span<double>, std::span<double>) { return INFINITY; };
    EXPECT_EQ(newton(u, undefined, anywhere, quiet), NewtonEnd::undefined);
}

TEST(Newton, InvertsPositiveDefiniteMatricesOnly) {
    // This matrix has determinant 8, so its inverse is [[3, -2], [-2, 4]] / 8.
    const double a[] = {4, 2, 2, 3};
    double inv[4], work[4];
    ASSERT_TRUE(invert_positive_definite(a, 2, inv, work));
    EXPECT_NEAR(inv[0], 3.0 / 8, 1e-15);
    EXPECT_NEAR(inv[1], -2.0 / 8, 1e-15);
    EXPECT_EQ(inv[1], inv[2]);
    // The eigenvalues are 3 and -1, so the matrix is rejected.
    const double indefinite[] = {1, 2, 2, 1};
    EXPECT_FALSE(invert_positive_definite(indefinite, 2, inv, work));
}

}  // namespace
}  // namespace quorvant
