// profile_curve(): the profile likelihood of rho of a fitted table, sampled
// where the caller asks, e.g. to draw it.

#include <exception>

#include "fit/fit_state.h"
#include "quorvant/quorvant.h"

namespace quorvant {

std::vector<ProfilePoint> profile_curve(const Table& table, const FitOptions& options, const std::vector<double>& rhos) {
    std::vector<ProfilePoint> out;
    try {
        FitOptions quick = options;
        quick.interval_level.reset();
        std::unique_ptr<FittedTable> fitted;
        const FitResult r = fit_checked(table, quick, &fitted);
        if (r.status != FitStatus::converged || !fitted) return out;
        TableModel& model = fitted->model();
        out.reserve(rhos.size());
        for (double rho : rhos) {
            if (!(rho > -1 && rho < 1)) continue;
            out.push_back({rho, model.profile_g2(rho)});
        }
    } catch (...) {
        out.clear();
    }
    return out;
}

}  // namespace quorvant
