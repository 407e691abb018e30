/*
 * Runs the shared estimation driver on the file program's ModelState. The grid model works on the
 * state directly, so afterwards only AT_BOUNDARY needs copying back. For the exact model, the
 * state is first initialised and started exactly as for the grid, and the independence G2 is
 * computed from its counts. The exact model is then built from the table with the same start, and
 * its estimate is copied into the state's fields. Those fields hold |rho| with NEGCOR for the
 * sign, so the covariance terms that pair rho with a threshold are flipped when rho is negative.
 */
#include "fit/state_estimate.h"

#include <cmath>
#include <vector>

#include "model/setup.h"
#include "model/table_statistics.h"

namespace quorvant {

Estimate estimate(ModelState& s, GridStart& start, EvaluationObserver& evaluations, SearchObserver& search,
                  bool error_analysis) {
    GridModel grid(s, start, evaluations);
    // Only TWOSTEP equal to 1 selects the two-step fit.
    const Estimate est = estimate(grid, {s.TWOSTEP == 1, s.MAXEVAL, error_analysis}, evaluations, search);
    s.AT_BOUNDARY = est.at_boundary;
    return est;
}

Estimate estimate_exact(ModelState& s, GridStart& start, EvaluationObserver& evaluations, SearchObserver& search,
                        std::unique_ptr<ExactModel>* fitted, bool error_analysis) {
    // When INIT reports a category with no observations, the returned estimate carries only the
    // unused_level end and which level it was; the search never runs.
    if (const UnusedLevel unused = INIT(s, start.given())) {
        Estimate est;
        est.end = EstimateEnd::unused_level;
        est.unused = unused;
        return est;
    }
    start.start_values(s);
    INIT2(s);
    const int rows = s.NCATR(1), cols = s.NCATR(2);
    {
        // The G2 of independence in the deviance form the exact model's G2
        // is summed in, as fit() gives it.
        const std::span<const double> counts(s.OBS.data(), static_cast<std::size_t>(s.NPAT));
        std::vector<double> row_sums(static_cast<std::size_t>(rows)), col_sums(static_cast<std::size_t>(cols));
        table_margins(counts, rows, cols, row_sums, col_sums);
        s.G2IND = independence_deviance(counts, row_sums, col_sums, s.NTOT);
    }
    const bool two_step = s.TWOSTEP == 1;
    ExactSetup setup;
    setup.two_step = two_step;
    std::vector<double> start1, start2;
    if (start.given()) {
        // The given start sits in X: rho at X(1), rater 1's thresholds at X(2..rows), and rater
        // 2's after them. For example, rows 3 and cols 4 put rater 1 in X(2), X(3) and rater 2 in
        // X(4) to X(6). Two-step fits take only rho.
        setup.start_rho = signed_correlation(s, s.X(1));
        if (!two_step) {
            for (int k = 2; k <= rows; ++k) start1.push_back(s.X(k));
            for (int k = 2; k <= cols; ++k) start2.push_back(s.X(rows + k - 1));
            setup.start1 = start1;
            setup.start2 = start2;
        }
    }
    auto model = std::make_unique<ExactModel>();
    model->set_table(rows, cols, std::span<const double>(s.OBS.data(), static_cast<std::size_t>(s.NPAT)), setup);
    const Estimate est = estimate(*model, {two_step, s.MAXEVAL, error_analysis}, evaluations, search);

    const double rho = model->rho();
    // The state keeps |rho| in X(1) and RHO(1), with the sign in NEGCOR.
    s.NEGCOR = rho < 0 ? 1 : 0;
    s.X(1) = std::fabs(rho);
    s.RHO(1) = s.X(1);
    for (int k = 2; k <= rows; ++k) s.THR(1, k) = model->thresholds1()[static_cast<std::size_t>(k - 2)];
    for (int k = 2; k <= cols; ++k) s.THR(2, k) = model->thresholds2()[static_cast<std::size_t>(k - 2)];
    if (!two_step) {
        for (int k = 2; k <= rows; ++k) s.X(k) = s.THR(1, k);
        for (int k = 2; k <= cols; ++k) s.X(rows + k - 1) = s.THR(2, k);
    }
    for (int j = 1; j <= s.NPAT; ++j) s.EXPF(j) = model->expected()[static_cast<std::size_t>(j - 1)];
    s.G2 = est.g2;
    s.OBJVAL = est.g2;
    // A converged search records its evaluations as NITER with NEVAL 0. Otherwise NEVAL holds
    // them, NITER is 0 and the error status is NotRun.
    s.search.NITER = est.converged() ? est.evaluations_search : 0;
    s.search.NEVAL = est.converged() ? 0 : est.evaluations_search;
    s.search.ERRSTATUS = est.converged() ? est.error_analysis : ErrorStatus::NotRun;
    s.AT_BOUNDARY = est.at_boundary;
    const int n = est.parameters;
    const double sign = s.NEGCOR == 1 ? -1.0 : 1.0;
    // Entries pairing rho with any other parameter take the sign, while (1, 1) and the threshold
    // block do not. For example, rho -0.4 with cov(rho, t) 0.02 stores ERRMAT(1, 2) as -0.02.
    // Every entry is NAN when the driver returned no covariance.
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b)
            s.search.ERRMAT(a, b) = est.covariance.empty()
                                 ? NAN
                                 : ((a == 1) != (b == 1) ? sign : 1.0) *
                                       est.covariance[static_cast<std::size_t>((a - 1) * n + (b - 1))];
    // The model is handed over only after its values are copied into the state, so the state stays
    // filled either way.
    if (fitted != nullptr) *fitted = std::move(model);
    return est;
}


}  // namespace quorvant
