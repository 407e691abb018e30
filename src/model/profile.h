#pragma once
// The profile likelihood of rho: G2 as a function of the correlation alone,
// with the thresholds re-estimated at each fixed rho (joint estimation) or
// held at their two-step values (two-step estimation), and the confidence
// interval of rho it gives: the values where the profile G2 exceeds its
// minimum by the chi-squared quantile of 1 degree of freedom.
//
// The model is defined for 0 < |rho| < 1, the sign being a reflection of
// rater 2's trait (NEGCOR). The profile is taken on the signed correlation:
// a negative rho is evaluated with the reflection, a positive one without,
// and rho = 0 is independence, whose G2 (G2IND) both sides approach.
//
// A Profile owns its working state, allocated once when it is made; the
// evaluations allocate nothing. It reads the fitted state only when made.

#include <memory>

#include "model/model_state.h"

namespace quorvant::profile {

/// The largest |rho| the profile is evaluated at: the bound the search keeps
/// the correlation within. A side of the interval not reached by then is
/// reported as reaching the bound of the correlation itself.
double largest_correlation();

/// The chi-squared quantile of 1 degree of freedom at `level` (0 < level < 1).
double chi_squared_1_quantile(double level);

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

/// The level at which at_boundary asks whether |rho| = 1 is excluded.
inline constexpr double kBoundaryLevel = 0.95;

/// Whether the fit in `fitted` (a converged search) lies at the boundary of
/// the correlation: the profile-likelihood interval at kBoundaryLevel (95%)
/// reaches the bound on the estimate's side, that is, walking out from the
/// estimate toward |rho| = largest_correlation() the profile G2 never rises
/// the chi-squared quantile of 1 df (3.84) above its minimum. The
/// likelihood then does not exclude |rho| = 1: the second derivatives at the
/// estimate do not describe it, and its standard error is no guide.
/// A fit whose error analysis puts the bound more than three standard errors
/// from the estimate is taken as inside without the profile (a quadratic
/// likelihood would rise by 9 there, more than twice the cut-off).
bool at_boundary(const ModelState& fitted);

class Profile {
public:
    /// From the state of a fit at its estimate (X, NEGCOR, THR, the table and
    /// the latent grid, as the search leaves them).
    explicit Profile(const ModelState& fitted);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    /// The signed estimate of rho.
    double estimate() const { return estimate_; }
    /// The profile G2 at the estimate: the smallest value of the profile.
    double minimum() const { return minimum_; }

    /// The profile G2 at the signed correlation rho (|rho| < 1). Joint
    /// estimation minimises G2 over the thresholds with rho held; two-step
    /// estimation evaluates the model at the two-step thresholds.
    double g2(double rho);

    /// The interval of rho at `level`, by a bracketing root search on each
    /// side of the estimate.
    RhoInterval interval(double level);

    /// Whether the interval at `level` reaches the bound on the side `dir`
    /// (1: up, -1: down): the walk outward from the estimate finds no point
    /// where the profile exceeds the cut-off before the bound. The walk
    /// alone, without the root search.
    bool reaches_bound(double level, int dir);

    struct Work;  ///< the working state (profile.cpp)

private:
    /// The outward walk on one side: the last point under the cut-off (a)
    /// and the first above it (b, when bracketed), with the profile less the
    /// cut-off at each.
    struct Walk {
        double a = 0, fa = 0, b = 0, fb = 0;
        bool bracketed = false;
        int evaluations = 0;
    };
    Walk walk(int dir, double q);

    std::unique_ptr<Work> w_;
    double estimate_ = 0;
    double minimum_ = 0;
};

}  // namespace quorvant::profile
