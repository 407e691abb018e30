#pragma once
// Newton's method with bounds, for an objective that gives its exact
// gradient and Hessian: the fit of the exact bivariate-normal model, whose
// derivatives are analytic. Each iteration solves the Newton equations by a
// Cholesky factorisation; where the Hessian is not positive definite it is
// shifted along its diagonal until it is (a Levenberg-Marquardt step), and
// every step is halved until it lands in the feasible region and lowers
// the objective enough (Armijo's rule). An element at one of its bounds
// whose gradient points outward is held there.
//
// The block below is the caller's; nothing is allocated.

#include <array>
#include <span>

#include "minimizer/search.h"

namespace quorvant {

inline constexpr int NEWTON_MAXPAR = 40;  ///< most parameters

/// The objective with its derivatives at x: the value, and when `gradient`
/// and `hessian` are not empty the gradient and the Hessian (row-major).
/// +infinity where the objective is not defined.
using DerivativeObjective =
    FunctionRef<double(std::span<const double> x, std::span<double> gradient, std::span<double> hessian)>;

/// Told each evaluation and each accepted iteration.
class NewtonObserver {
public:
    virtual void evaluated(int evaluation, double value) { (void)evaluation, (void)value; }
    virtual void iteration(int iteration, std::span<const double> x, double value) { (void)iteration, (void)x, (void)value; }

protected:
    ~NewtonObserver() = default;
};

enum class NewtonEnd {
    converged,  ///< the Newton decrement fell below the tolerance (or the point cannot be improved)
    limit,      ///< the evaluation limit was reached first
    undefined,  ///< the objective is not defined at the start
};

struct Newton {
    // Settings.
    int n = 0;                             ///< parameters
    std::array<double, NEWTON_MAXPAR> x{};      ///< the start, at the end the best point
    std::array<double, NEWTON_MAXPAR> lower{};  ///< bounds of each element (-inf, +inf: none)
    std::array<double, NEWTON_MAXPAR> upper{};
    int max_evaluations = 5000;
    /// Converged when the Newton decrement g^T H^-1 g is below this times
    /// `scale`.
    double tolerance = 1e-16;
    /// The size of the objective's values: the rounding level that ends the
    /// search is 1e-13 (scale + |value|). An objective that grows with its
    /// data (G2 with the total count) passes that size, so that scaling the
    /// data does not move the point where the search ends.
    double scale = 1;

    // Results.
    double value = 0;                                            ///< the objective at x
    std::array<double, NEWTON_MAXPAR> gradient{};                ///< its gradient at x
    /// Its Hessian at x, row-major (n x n): written by the objective at the
    /// start, so not cleared beforehand.
    std::array<double, NEWTON_MAXPAR * NEWTON_MAXPAR> hessian;
    std::array<bool, NEWTON_MAXPAR> held{};  ///< element held at a bound at the end
    int evaluations = 0;
    int iterations = 0;

    // Workspace. The square ones are written before they are read and
    // left uncleared, so that a block for a few parameters is made without
    // clearing room for the most.
    std::array<double, NEWTON_MAXPAR> trial{}, step{}, trial_gradient{};
    std::array<double, NEWTON_MAXPAR * NEWTON_MAXPAR> trial_hessian, factor;
};

/// Minimises f from w.x within the bounds and `feasible` (asked with i = 0
/// for a whole point). The start must be feasible.
NewtonEnd newton(Newton& w, DerivativeObjective f, Feasibility feasible, NewtonObserver& observer);

/// The inverse of the symmetric positive-definite n x n matrix `a`
/// (row-major) into `inverse`, by Cholesky; false when `a` is not positive
/// definite. `work` holds n x n values.
bool invert_positive_definite(std::span<const double> a, int n, std::span<double> inverse, std::span<double> work);

}  // namespace quorvant
