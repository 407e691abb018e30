#pragma once
// The statistics the report derives from the final model state: computed in
// one place, so that OUTPUT.qv and OUTPUT.json always carry the same values.

#include "driver/model_state.h"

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

/// The standard error of parameter k (of X): the root of |ERRMAT(k, k)| with
/// the sign of the element, so that a negative variance shows as such.
double standard_error(const ModelState& s, int k);

/// The adjusted residual of cell j, (O - E) / sqrt(E (1 - p_row)(1 - p_col))
/// with the observed marginal proportions p_row and p_col; 0 where the
/// denominator vanishes.
double adjusted_residual(const ModelState& s, int j);

/// Every statistic of the report, from the state as it stands.
ReportStatistics report_statistics(const ModelState& s);

/// Whether the error analysis formed the inverse of the second-derivative
/// matrix (it completed, also with a negative determinant). Otherwise ERRMAT
/// holds no covariance matrix: the search's workspace, when the evaluation
/// limit stopped the run, or NaN.
bool error_matrix_formed(const ModelState& s);

/// Whether parameter k (of X) has a standard error for OUTPUT.json and the
/// batch summary: the inverse was formed and its variance is not negative.
bool has_standard_error(const ModelState& s, int k);

/// How the error analysis ended, in a few words: "completed", "not
/// positive definite" (completed with a negative determinant), "singular",
/// "determinant out of range", or "not run" (the evaluation limit came first).
const char* error_analysis_words(const ModelState& s);

}  // namespace quorvant
