#pragma once
// The seam between the estimation and a likelihood model of an r x c table.
//
// Every model implements this one interface the same way, and the one
// estimation driver (fit/estimate.h) sees a model only through it:
//
//   - what it can give: analytic derivatives of G2 or the value alone, in
//     the manner of a minimizer's function interface that declares whether
//     it has a gradient; the driver picks Newton's method or the direct
//     search from that;
//   - its set-up, start point and parameter vector under the mask of what
//     is held (two-step thresholds, the profile's rho), its feasible region;
//   - G2 at a point, and the model's quantities at the latest evaluation in
//     the terms every report uses: the signed rho, the thresholds, the
//     expected counts and each cell's terms;
//   - the profile G2 of rho, from which the interval and the boundary check
//     (model/rho_profile.h) are computed the same way for every model.
//
// A model's parameter vector is its own: the grid carries |rho| in its
// orientation (rater 2's trait reflected for a negative correlation) and
// says so through rho_sign(); the exact model carries the signed rho.

#include <span>

#include "minimizer/search.h"
#include "model/cell_terms.h"

namespace quorvant {

/// A rating level that no case uses: rater 1 or 2 and its category; a rater
/// of 0 when every level is used.
struct UnusedLevel {
    int rater = 0;
    int category = 0;
    explicit operator bool() const { return rater != 0; }
};

/// What a fit holds at given values instead of estimating it.
struct ParameterMask {
    bool thresholds_held = false;  ///< two-step estimation: the thresholds are the first stage's
};

class TableModel {
public:
    /// Whether evaluate() gives the analytic gradient and Hessian of G2.
    virtual bool has_derivatives() const = 0;

    /// The set-up: everything the estimation needs from the table, the
    /// held thresholds and the start point. Returns the first category used
    /// by no case, which stops the estimation.
    virtual UnusedLevel prepare() = 0;

    /// The mask the parameter vector follows (the method's, until changed).
    virtual void set_mask(ParameterMask mask) = 0;
    /// Parameters the minimizer varies under the mask.
    virtual int parameters() const = 0;
    /// The start point under the mask: the caller's start values where it
    /// gave them (true), else the model's defaults (false).
    virtual bool start_point(std::span<double> x) const = 0;
    /// The total count of the table (G2 grows with it).
    virtual double total() const = 0;
    /// For a model the driver fits with the direct search: the search's
    /// block, set for the start point (steps, bounds), in which the search
    /// is run and leaves its results; null: a block of the search's
    /// defaults, the driver's own.
    virtual Search* search_block() { return nullptr; }
    /// Told when the search on search_block() has ended.
    virtual void search_ended() {}
    /// Whether element i (1-based) of x may stand where it is, given the
    /// others (i = 0: every element).
    virtual bool feasible(std::span<const double> x, int i) const = 0;
    /// G2 of the observed against the expected counts at x.
    virtual double g2(std::span<const double> x) = 0;
    /// G2 at x with its gradient and Hessian (row-major) where
    /// has_derivatives(); models without derivatives give g2(x).
    virtual double evaluate(std::span<const double> x, std::span<double> gradient, std::span<double> hessian) {
        (void)gradient, (void)hessian;
        return g2(x);
    }

    // The model's quantities at its latest evaluation.
    /// The signed correlation.
    virtual double rho() const = 0;
    /// The sign that turns the first parameter into the signed rho: -1 when
    /// the model searches a reflected correlation. rho's covariances with
    /// the thresholds change sign with it.
    virtual double rho_sign() const { return 1.0; }
    /// Rater 1's rows - 1 and rater 2's cols - 1 thresholds.
    virtual std::span<const double> thresholds1() const = 0;
    virtual std::span<const double> thresholds2() const = 0;
    /// The expected count of each cell, row-major.
    virtual std::span<const double> expected() const = 0;
    /// The smallest expected count the model allows (0: none); the G2 of
    /// independence is floored alike.
    virtual double expected_floor() const { return 0.0; }
    /// Whether a correlation asked for at or beyond its bounds had to be
    /// moved back inside during the estimation.
    virtual bool rho_clamped() const { return false; }
    /// Each cell's probability with its derivatives in rho and the
    /// thresholds, at the latest evaluation (model/cell_terms.h).
    virtual void cell_terms(std::span<CellTerms> out) const = 0;

    /// The profile G2 at the signed correlation rho (|rho| < 1, 0 included):
    /// G2 minimised over the thresholds with rho held (joint estimation), or
    /// at the held thresholds (two-step), from the estimate's thresholds on
    /// each side of it. Call after a converged estimation.
    virtual double profile_g2(double rho) = 0;

    virtual ~TableModel() = default;
};

}  // namespace quorvant
