/*
 * Turns the final model state into the report's numbers: fit statistics, estimates with signed
 * standard errors read from ERRMAT's diagonal, and expected marginals summed cell by cell.
 * error_matrix_formed and has_standard_error say which of those standard errors are usable.
 */
#include "report/statistics.h"

#include <cmath>

#include "model/chisq.h"

namespace quorvant {

double standard_error(const ModelState& s, int k) {
    const double v = s.ERRMAT(k, k);
    const double se = std::sqrt(std::fabs(v));
    return (v < 0) ? -se : se;
}

ReportStatistics report_statistics(const ModelState& s) {
    ReportStatistics r;

    // Fit of the model.
    r.NDF = static_cast<int>(std::pow(static_cast<double>(s.NCAT), NRATERS)) - s.NPARAM - 1;
    r.PRG2 = CHISIG(s.G2, r.NDF);
    for (int j = 1; j <= s.NPAT; ++j) {
        r.ALNL = r.ALNL + s.OBS(j) * std::log(s.EXPF(j) / s.NTOT);
        r.X2 = r.X2 + (s.OBS(j) - s.EXPF(j)) * (s.OBS(j) - s.EXPF(j)) / s.EXPF(j);
        r.SUMEXP = r.SUMEXP + s.EXPF(j);
    }
    // The counts the expected cells leave over act as one more cell with an
    // observed count of 0.
    r.X2 = r.X2 + s.NTOT - r.SUMEXP;
    r.PRX2 = CHISIG(r.X2, r.NDF);
    r.ITERATIONS = s.NITER > 0 ? s.NITER : s.NEVAL;

    // Estimates. The thresholds of two-step estimation are not estimated by
    // the search: they have no standard error.
    r.RHO = (s.NEGCOR == 1) ? -s.RHO(1) : s.RHO(1);
    r.SERHO = standard_error(s, 1);
    r.PRIND = CHISIG(s.G2IND, static_cast<double>(s.NDFIND));
    r.HAS_SETHR = s.TWOSTEP != 1;
    if (r.HAS_SETHR) {
        // k starts at 1 because parameter 1 is rho; the thresholds follow rater by rater,
        // categories 2..NCAT.
        int k = 1;
        for (int i = 1; i <= NRATERS; ++i)
            for (int j = 2; j <= s.NCAT; ++j) r.SETHR(i, j) = standard_error(s, ++k);
    }

    // Expected marginals, cells in order.
    for (int j = 1; j <= s.NPAT; ++j) {
        r.EMARG(1, s.PAT(j, 1)) = r.EMARG(1, s.PAT(j, 1)) + s.EXPF(j);
        r.EMARG(2, s.PAT(j, 2)) = r.EMARG(2, s.PAT(j, 2)) + s.EXPF(j);
    }
    return r;
}

bool error_matrix_formed(const ModelState& s) {
    return s.ERRSTAT == ErrorStatus::Completed || s.ERRSTAT == ErrorStatus::NegativeDefinite;
}

bool has_standard_error(const ModelState& s, int k) { return error_matrix_formed(s) && s.ERRMAT(k, k) >= 0; }

const char* error_analysis_words(const ModelState& s) {
    switch (s.ERRSTAT) {
        case ErrorStatus::NotRun: return "not run";
        case ErrorStatus::Completed: return "completed";
        case ErrorStatus::NegativeDefinite: return "not positive definite";
        case ErrorStatus::Singular: return "singular";
        case ErrorStatus::OutOfRange: return "determinant out of range";
    }
    // Reached only for a status value outside the listed cases.
    return "not run";
}

double adjusted_residual(const ModelState& s, int j) {
    // The proportions come from the observed marginals MARG, not from EMARG.
    const double pr = s.MARG(1, s.PAT(j, 1)) / s.NTOT;
    const double pc = s.MARG(2, s.PAT(j, 2)) / s.NTOT;
    const double e = s.EXPF(j);
    const double denom = std::sqrt(e * (1 - pr) * (1 - pc));
    return denom > 0 ? (s.OBS(j) - e) / denom : 0.0;
}

}  // namespace quorvant
