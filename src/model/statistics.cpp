/*
 * Derives the report's numbers from the final model state: fit statistics, the signed rho and its
 * standard error, the thresholds' standard errors and the expected marginals, plus how the run and
 * its error analysis ended. error_analysis_status feeds the boundary flags, the search's error
 * status and ERRMAT's diagonal into classify_error_analysis, and has_standard_error builds on that
 * through has_error_matrix. The per-cell and rho = 0 helpers hand the state's fields to the
 * table_statistics functions of the same name.
 */
#include "model/statistics.h"

#include <cmath>

#include "model/profile.h"
#include "model/table_statistics.h"
#include "numerics/chisq.h"

namespace quorvant {

// The diagonal is indexed 1-based, as X is. A variance of -0.04 gives -0.2 rather than NaN.
double standard_error(const ModelState& s, int k) {
    const double v = s.search.ERRMAT(k, k);
    const double se = std::sqrt(std::fabs(v));
    return (v < 0) ? -se : se;
}

ErrorAnalysisStatus classify_error_analysis(bool at_bound, ErrorStatus status, int n,
                                            FunctionRef<double(int k)> variance) {
    // A fit at its bound is classified so whatever the analysis reported, even a completed one.
    if (at_bound) return ErrorAnalysisStatus::rho_at_bound;
    switch (status) {
        case ErrorStatus::Singular: return ErrorAnalysisStatus::singular;
        case ErrorStatus::OutOfRange: return ErrorAnalysisStatus::out_of_range;
        case ErrorStatus::NotRun: return ErrorAnalysisStatus::not_run;
        case ErrorStatus::Completed:
        case ErrorStatus::NegativeDefinite: break;
    }
    // Only Completed and NegativeDefinite reach this check. !(v >= 0) also catches NaN, so a
    // single variance of -1e-8 or NaN makes the whole analysis negative_variance.
    for (int k = 0; k < n; ++k) {
        const double v = variance(k);
        if (!(v >= 0) || !std::isfinite(v)) return ErrorAnalysisStatus::negative_variance;
    }
    return ErrorAnalysisStatus::complete;
}

ErrorAnalysisStatus error_analysis_status(const ModelState& s, int IFLAG) {
    if (IFLAG != 1) return ErrorAnalysisStatus::not_run;
    // The lambda shifts the 0-based k onto ERRMAT's 1-based diagonal.
    return classify_error_analysis(s.grid.RHO_CLAMPED || s.AT_BOUNDARY, s.search.ERRSTATUS, s.NVAR,
                                   [&s](int k) { return s.search.ERRMAT(k + 1, k + 1); });
}

FitStatus fit_status(const ModelState& s, int IFLAG) {
    if (IFLAG == 1) return FitStatus::converged;
    // NITER > 0 tells a limit reached during the error analysis from one reached in the search.
    return s.search.NITER > 0 ? FitStatus::limit_in_error_analysis : FitStatus::limit_in_search;
}

bool has_error_matrix(ErrorAnalysisStatus end) {
    return end == ErrorAnalysisStatus::complete || end == ErrorAnalysisStatus::negative_variance;
}

bool wald_interval(double rho, double se, double level, double& lower, double& upper) {
    // The negated comparisons also reject NaN inputs.
    if (!(se > 0) || !std::isfinite(se) || !(std::fabs(rho) < 1) || !(level > 0 && level < 1)) return false;
    const double q = std::sqrt(profile::chi_squared_1_quantile(level));
    const double z = std::atanh(rho);
    // The delta-method half-width on Fisher's z, since d atanh/d rho = 1 / (1 - rho^2). Rho 0.5,
    // se 0.1, level 0.95: q ≈ 1.96, half ≈ 0.261, z ≈ 0.549, interval ≈ (0.280, 0.670).
    const double half = q * se / (1 - rho * rho);
    lower = std::tanh(z - half);
    upper = std::tanh(z + half);
    return true;
}

ReportStatistics report_statistics(const ModelState& s) {
    ReportStatistics r;

    // Fit of the model.
    r.NDF = s.NPAT - s.NPARAM - 1;
    // For a 3 x 3 table NPARAM is 5, so NDF = 9 - 5 - 1 = 3.
    r.PRG2 = CHISIG(s.G2, r.NDF);
    const FitMeasures m = fit_measures(std::span<const double>(s.OBS.data(), static_cast<std::size_t>(s.NPAT)),
                                       std::span<const double>(s.EXPF.data(), static_cast<std::size_t>(s.NPAT)), s.NTOT);
    r.ALNL = m.log_likelihood;
    r.X2 = m.x2;
    r.SUMEXP = m.sum_expected;
    r.PRX2 = CHISIG(r.X2, r.NDF);
    r.ITERATIONS = s.search.NITER > 0 ? s.search.NITER : s.search.NEVAL;

    // Estimates. The thresholds of two-step estimation are not estimated by
    // the search: they have no standard error.
    r.RHO = signed_correlation(s, s.RHO(1));
    r.SERHO = standard_error(s, 1);
    r.PRIND = CHISIG(s.G2IND, static_cast<double>(s.NDFIND));
    r.HAS_SETHR = s.TWOSTEP != 1;
    if (r.HAS_SETHR) {
        // Starting k at 1 and pre-incrementing reads ERRMAT(2, 2) onward in rater order, the order
        // INIT places the thresholds in X.
        int k = 1;
        for (int i = 1; i <= NRATERS; ++i)
            for (int j = 2; j <= s.NCATR(i); ++j) r.SETHR(i, j) = standard_error(s, ++k);
    }

    // Expected marginals, cells in order.
    for (int j = 1; j <= s.NPAT; ++j) {
        // Each cell's expected count is added to its row category for rater 1 and its column
        // category for rater 2.
        r.EMARG(1, s.PAT(j, 1)) = r.EMARG(1, s.PAT(j, 1)) + s.EXPF(j);
        r.EMARG(2, s.PAT(j, 2)) = r.EMARG(2, s.PAT(j, 2)) + s.EXPF(j);
    }
    return r;
}

bool has_standard_error(const ModelState& s, int IFLAG, int k) {
    // A negative diagonal element has a standard_error value, but not one this reports as usable.
    return has_error_matrix(error_analysis_status(s, IFLAG)) && s.search.ERRMAT(k, k) >= 0;
}

double rho_zero_statistic(const ModelState& s) { return rho_zero_statistic(s.G2IND, s.G2); }

double adjusted_residual(const ModelState& s, int j) {
    return adjusted_residual(s.OBS(j), s.EXPF(j), s.MARG(1, s.PAT(j, 1)), s.MARG(2, s.PAT(j, 2)), s.NTOT);
}

}  // namespace quorvant
