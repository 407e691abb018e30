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
#include "model/rho_profile.h"

namespace quorvant::profile {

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

    /// The interval of rho at `level` (profile::interval of rho_profile.h).
    RhoInterval interval(double level);


    struct Work;  ///< the working state (profile.cpp)

private:
    std::unique_ptr<Work> w_;
    double estimate_ = 0;
    double minimum_ = 0;
    bool have_minimum_ = false;
};

}  // namespace quorvant::profile
