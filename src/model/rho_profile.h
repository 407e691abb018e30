#pragma once
// What a fit's profile likelihood of rho tells, whichever model computes
// it: the confidence interval of rho, where the profile G2 exceeds its
// minimum by the chi-squared quantile of 1 degree of freedom, and whether
// the fit lies at the boundary of the correlation. Both are written once,
// as functions of the profile (a callable from the signed rho to the
// profile G2 there) and its minimum; each model supplies the callable.

#include "minimizer/search.h"

namespace quorvant::profile {

/// The largest |rho| a fit enters and its profile is evaluated at, the
/// bound of the correlation for every model (single precision, as the grid
/// search has always bounded it). A side of the interval not reached by then
/// is reported as reaching the bound of the correlation itself.
inline constexpr double kRhoBound = double(0.999999f);
double largest_correlation();

/// The chi-squared quantile of 1 degree of freedom at `level` (0 < level < 1).
double chi_squared_1_quantile(double level);

/// The level at which at_boundary asks whether |rho| = 1 is excluded.
inline constexpr double kBoundaryLevel = 0.95;

/// The profile G2 at a signed correlation strictly inside the bounds.
using ProfileFunction = FunctionRef<double(double rho)>;

/// One side, or both, of the interval of rho.
struct RhoInterval {
    double level = 0;
    double lower = 0;
    double upper = 0;
    bool lower_at_bound = false;  ///< lower holds -1: the profile stays under the cut-off down to the bound
    bool upper_at_bound = false;  ///< upper holds 1
    double g2_lower = 0;          ///< the profile G2 at `lower` (at the largest correlation when at the bound)
    double g2_upper = 0;
    double g2_minimum = 0;        ///< the minimum the cut-off is measured from
    double cutoff = 0;            ///< minimum + quantile
    int evaluations = 0;          ///< profile points computed for the interval
};

/// The interval of rho at `level` for the profile `g2` whose minimum
/// `minimum` lies at `estimate`: on each side (up first), a walk outward in
/// steps of Fisher's z = atanh(rho) until the profile exceeds the cut-off,
/// then Brent's root search between the last two points.
RhoInterval interval(ProfileFunction g2, double estimate, double minimum, double level);

/// The interval at `level` around a fitted estimate: the estimate moved
/// inside the bounds, the profile's minimum taken there.
RhoInterval interval_around(ProfileFunction g2, double estimate, double level);

/// Whether the interval at `level` reaches the bound on the side `dir` (1:
/// up, -1: down): the walk finds no point where the profile exceeds the
/// cut-off before the bound. The walk alone, without the root search.
bool reaches_bound(ProfileFunction g2, double estimate, double minimum, double level, int dir);

/// Whether a converged fit lies at the boundary of the correlation: the
/// profile-likelihood interval at kBoundaryLevel (95%) reaches the bound on
/// the estimate's side, so that the likelihood does not exclude |rho| = 1,
/// the second derivatives at the estimate do not describe it and its
/// standard error is no guide. A fit whose error analysis gave rho the
/// variance `variance` (finite and positive; anything else when there is
/// none) that puts the bound more than three standard errors from the
/// estimate is taken as inside without the walk (a quadratic likelihood
/// would rise by 9 there, more than twice the cut-off); otherwise the
/// profile's minimum is taken at the estimate and the walk decides.
bool at_boundary(ProfileFunction g2, double estimate, double variance);

}  // namespace quorvant::profile
