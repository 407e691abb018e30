#pragma once
// The seam between the estimation and a likelihood model of a pair of
// variables.
//
// Every model implements this one interface the same way, and the one
// estimation driver (fit/estimate.h) sees a model only through it:
//
//   - what it can give: analytic derivatives of its objective or the value
//     alone, in the manner of a minimizer's function interface that declares
//     whether it has a gradient; the driver picks Newton's method or the
//     direct search from that;
//   - its set-up, start point and parameter vector under the mask of what
//     is held (the two-step first stage, the profile's rho), its feasible
//     region;
//   - its objective at a point: -2 log L less a constant of the data (G2 for
//     a table), so that differences are likelihood-ratio statistics, and the
//     correlation at the latest evaluation;
//   - the profile objective of rho, from which the interval and the
//     boundary check (model/rho_profile.h) are computed the same way for
//     every model.
//
// What a model of an r x c table gives besides (thresholds, expected
// counts, cell terms) is TableModel's (model/table_model.h); a model of
// other data (a polyserial pair, model/polyserial_model.h) derives from
// this interface directly.
//
// A model's parameter vector is its own, with the correlation first: the
// grid carries |rho| in its orientation (the second variable's trait
// reflected for a negative correlation) and says so through rho_sign(); the
// other models carry the signed rho.

#include <span>

#include "minimizer/search.h"

namespace quorvant {

/// A level of an ordinal variable that no case uses: the variable (1 or 2)
/// and its category; a variable of 0 when every level is used.
struct UnusedLevel {
    int rater = 0;
    int category = 0;
    explicit operator bool() const { return rater != 0; }
};

/// What a fit holds at given values instead of estimating it.
struct ParameterMask {
    /// Two-step estimation: the first stage's estimates (the thresholds; a
    /// continuous variable's mean and variance) are held.
    bool first_stage_held = false;
};

class PairModel {
public:
    /// Whether evaluate() gives the analytic gradient and Hessian of the
    /// objective.
    virtual bool has_derivatives() const = 0;

    /// The set-up: everything the estimation needs from the data, the
    /// held first stage and the start point. Returns the first category used
    /// by no case, which stops the estimation.
    virtual UnusedLevel prepare() = 0;

    /// The mask the parameter vector follows (the method's, until changed).
    virtual void set_mask(ParameterMask mask) = 0;
    /// Parameters the minimizer varies under the mask.
    virtual int parameters() const = 0;
    /// The start point under the mask: the caller's start values where it
    /// gave them (true), else the model's defaults (false).
    virtual bool start_point(std::span<double> x) const = 0;
    /// The total count or weight of the cases (the objective grows with it).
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
    /// The objective at x: -2 log L less a constant (G2 for a table).
    virtual double g2(std::span<const double> x) = 0;
    /// The objective at x with its gradient and Hessian (row-major) where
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
    /// the other parameters change sign with it.
    virtual double rho_sign() const { return 1.0; }
    /// Whether a correlation asked for at or beyond its bounds had to be
    /// moved back inside during the estimation.
    virtual bool rho_clamped() const { return false; }

    /// The profile objective at the signed correlation rho (|rho| < 1, 0
    /// included): minimised over the other parameters with rho held (joint
    /// estimation), or at the held first stage (two-step), from the
    /// estimate's values on each side of it. Call after a converged
    /// estimation.
    virtual double profile_g2(double rho) = 0;

    virtual ~PairModel() = default;
};

}  // namespace quorvant
