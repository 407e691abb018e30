// profile_curve(): the profile likelihood of rho of a fitted table, sampled
// where the caller asks, e.g. to draw it.

#include <exception>

#include "library/fit_exact.h"
#include "library/fit_state.h"
#include "model/profile.h"
#include "quorvant/quorvant.h"

namespace quorvant {

std::vector<ProfilePoint> profile_curve(const Table& table, const FitOptions& options, const std::vector<double>& rhos) {
    std::vector<ProfilePoint> out;
    try {
        FitOptions quick = options;
        quick.interval_level.reset();
        if (options.model == Model::exact) return exact_profile(table, fit_checked(table, quick, nullptr), rhos);
        std::unique_ptr<ModelState> state;
        const FitResult r = fit_checked(table, quick, &state);
        if (r.status != FitStatus::converged || !state) return out;
        profile::Profile p(*state);
        out.reserve(rhos.size());
        for (double rho : rhos) {
            if (!(rho > -1 && rho < 1)) continue;
            out.push_back({rho, p.g2(rho)});
        }
    } catch (...) {
        out.clear();
    }
    return out;
}

}  // namespace quorvant
