#pragma once
// The statistics the report derives from the final model state: computed in
// one place, so that OUTPUT.qv and OUTPUT.json always carry the same values.

#include "model/model_state.h"
#include "quorvant/names.h"

namespace quorvant {

struct ReportStatistics {
    int NDF = 0;          ///< degrees of freedom of the model
    double PRG2 = 0;      ///< probability of G2
    double X2 = 0;        ///< Pearson chi-squared of the model
    double PRX2 = 0;      ///< probability of X2
    double ALNL = 0;      ///< log-likelihood
    double SUMEXP = 0;    ///< sum of the expected counts
    int ITERATIONS = 0;   ///< the reported evaluation count: NITER once the search converged, else NEVAL
    double RHO = 0;       ///< the signed correlation
    double SERHO = 0;     ///< standard error of rho
    double PRIND = 0;     ///< probability of G2IND
    bool HAS_SETHR = false;        ///< joint estimation: the thresholds have standard errors
    Mat<double, 2, MAXCAT> SETHR;  ///< SETHR(I, K), K = 2..NCAT, when HAS_SETHR
    Mat<double, 2, MAXCAT> EMARG;  ///< EMARG(I, K): expected cases rater I puts in category K
};

/// How an error analysis that ended with `status` comes out for the
/// results, given whether the fit lies at its bound (the boundary rule, or a
/// correlation moved back inside) and the n variances of its matrix
/// (variance(k), k = 0..n - 1): every fit, whichever model, is classified
/// here.
ErrorAnalysisStatus classify_error_analysis(bool at_bound, ErrorStatus status, int n,
                                            FunctionRef<double(int k)> variance);

/// How the error analysis of the state ended, with the report's flag (1:
/// converged; 0: the evaluation limit was reached): OUTPUT.json, the batch
/// summary and the tests classify a run through here, as fit() classifies
/// an estimate. A limit reached in the error analysis is
/// FitStatus::limit_in_error_analysis with an analysis that did not run to
/// its end (not_run).
ErrorAnalysisStatus error_analysis_status(const ModelState& s, int IFLAG);

/// How a run ended, in the library's terms (quorvant/names.h), from the
/// report's flag (1: converged; 0: the evaluation limit was reached).
FitStatus fit_status(const ModelState& s, int IFLAG);

/// What the standard error of rho of a run stands for: the inverse of the
/// information matrix of every parameter (joint), or of rho alone with the
/// thresholds taken as known (two-step: the program's two-step standard
/// error is the conditional one).
inline SeMethod se_method(const ModelState& s) {
    return s.TWOSTEP == 1 ? SeMethod::conditional : SeMethod::model_based;
}

/// Whether the standard errors and the error matrix of this end are the
/// outcome of a finished analysis that describes the estimate (complete, or
/// a negative variance), rather than the search's workspace or an analysis
/// at the boundary of the correlation.
bool has_error_matrix(ErrorAnalysisStatus end);

/// Whether parameter k (of X) has a standard error for OUTPUT.json and the
/// batch summary: the analysis ended with an error matrix (has_error_matrix)
/// and the parameter's variance is not negative. The report itself prints
/// every value the matrix holds.
bool has_standard_error(const ModelState& s, int IFLAG, int k);

/// The standard error of parameter k (of X): the root of |ERRMAT(k, k)| with
/// the sign of the element, so that a negative variance shows as such.
double standard_error(const ModelState& s, int k);

/// The adjusted residual of cell j, (O - E) / sqrt(E (1 - p_row)(1 - p_col))
/// with the observed marginal proportions p_row and p_col; 0 where the
/// denominator vanishes.
double adjusted_residual(const ModelState& s, int j);

/// The likelihood-ratio statistic of rho = 0 on 1 df: the G2 of independence
/// less the model's. rho = 0 is inside the region the search covers and its
/// G2 is that of independence, so the difference is negative only by the
/// search's tolerance; it is then 0.
double rho_zero_statistic(const ModelState& s);

/// The Wald interval of rho at `level` on Fisher's z scale:
/// tanh(atanh(rho) -+ q se / (1 - rho^2)), q the normal quantile of
/// (1 + level) / 2. It stays inside (-1, 1) and, unlike rho -+ q se, keeps
/// its coverage as |rho| nears 1, where the estimate's distribution is
/// skewed. False (and nothing set) without a usable standard error.
bool wald_interval(double rho, double se, double level, double& lower, double& upper);

/// Every statistic of the report, from the state as it stands.
ReportStatistics report_statistics(const ModelState& s);



}  // namespace quorvant
