// The error analysis after convergence: the matrix of second partial
// derivatives of the objective by central differences, its in-place
// inversion, and twice the inverse as the covariance matrix of the estimates
// (the objective is a likelihood-ratio chi-squared), with the standard errors
// and correlations, each told to the search's observer.

#include <cmath>
#include <limits>
#include <span>

#include "minimizer/search_state.h"

namespace quorvant::stepit_detail {
namespace {

/// The running determinant must stay inside (DET_LOW, DET_HIGH) before each
/// pivot. The limits are near those of a double: the determinant of a matrix
/// of 15 to 19 parameters of G2 passes 1e48 on ordinary tables, and its
/// inverse is still accurate far beyond. A negative running determinant
/// fails the test as before.
constexpr double DET_HIGH = 1.0e300;
constexpr double DET_LOW = 1.0e-300;
// log10 is taken as ln / 2.303, the divisor a single-precision constant.
constexpr double LOG10_FACTOR = 1.0 / double(2.303f);

/// 10^e by repeated multiplication (division for a negative e).
double power_of_ten(int e) {
    double p = 1;
    for (int k = 0; k < (e < 0 ? -e : e); ++k) p = p * 10;
    return e < 0 ? 1 / p : p;
}

std::span<const double> first(const Vec<double, MAXPAR>& v, int n) {
    return std::span<const double>(v.data(), static_cast<std::size_t>(n));
}

/// Central differences at X: diagonal elements, then the mixed ones; fills
/// the lower triangle and mirrors it.
void second_derivatives(Search& s, SearchObserver& observer, Objective objective, const Vec<double, MAXPAR>& h,
                        double FBEST, int& NCOMP) {
    const int n = s.NVAR;
    auto compute = [&]() {
        const double f = evaluate(s, observer, objective);
        ++NCOMP;
        return f;
    };
    for (int i = 1; i <= n; ++i) {
        const double xi = s.X(i);
        s.X(i) = xi + h(i);
        const double fp = compute();
        s.X(i) = xi - h(i);
        const double fm = compute();
        s.X(i) = xi;
        s.ERRMAT(i, i) = (fp + fm - 2 * FBEST) / (h(i) * h(i));
    }
    for (int i = 2; i <= n; ++i) {
        for (int j = 1; j < i; ++j) {
            const double xi = s.X(i);
            const double xj = s.X(j);
            s.X(i) = xi + h(i);
            s.X(j) = xj + h(j);
            const double fpp = compute();
            s.X(j) = xj - h(j);
            const double fpm = compute();
            s.X(j) = xj;
            s.X(i) = xi - h(i);
            s.X(j) = xj + h(j);
            const double fmp = compute();
            s.X(j) = xj - h(j);
            const double fmm = compute();
            s.X(j) = xj;
            s.X(i) = xi;
            s.ERRMAT(i, j) = (fpp - fpm - fmp + fmm) * 0.25 / std::fabs(h(i) * h(j));
            s.ERRMAT(j, i) = s.ERRMAT(i, j);
        }
    }
}

/// Inverts the lower triangle of ERRMAT(1..n) in place, pivoting on the
/// largest remaining diagonal element; DET and DETLOG are the running
/// determinant and its decimal logarithm.
ErrorStatus invert(Search& s, SearchObserver& observer, int NCOMP, double& DET, double& DETLOG) {
    const int n = s.NVAR;
    Vec<int, MAXPAR> PIVFREE;
    Vec<double, MAXPAR> PIVCOL;
    Vec<double, MAXPAR> PIVROW;
    DET = 1;
    DETLOG = 0;
    for (int k = 1; k <= n; ++k) PIVFREE(k) = 1;

    for (int step = 1; step <= n; ++step) {
        int p = 0;
        double largest = 0;
        for (int k = 1; k <= n; ++k) {
            if (PIVFREE(k) == 1 && std::fabs(s.ERRMAT(k, k)) > largest) {
                largest = std::fabs(s.ERRMAT(k, k));
                p = k;
            }
        }
        if (p == 0) {
            DET = 0;
            observer.matrix_singular(NCOMP);
            return ErrorStatus::Singular;
        }
        PIVFREE(p) = 0;
        if (DET > DET_HIGH || DET < DET_LOW) {
            observer.determinant_out_of_range();
            return ErrorStatus::OutOfRange;
        }
        DET = DET * s.ERRMAT(p, p);
        DETLOG = DETLOG + std::log(std::fabs(s.ERRMAT(p, p))) * LOG10_FACTOR;

        PIVROW(p) = 1 / s.ERRMAT(p, p);
        s.ERRMAT(p, p) = 0;
        PIVCOL(p) = 1;
        for (int k = 1; k < p; ++k) {
            PIVCOL(k) = s.ERRMAT(p, k);
            PIVROW(k) = s.ERRMAT(p, k) * PIVROW(p);
            if (PIVFREE(k) == 1) PIVROW(k) = -PIVROW(k);
            s.ERRMAT(p, k) = 0;
        }
        for (int k = p + 1; k <= n; ++k) {
            PIVCOL(k) = s.ERRMAT(k, p);
            if (PIVFREE(k) == 0) PIVCOL(k) = -PIVCOL(k);
            PIVROW(k) = -s.ERRMAT(k, p) * PIVROW(p);
            s.ERRMAT(k, p) = 0;
        }
        for (int j = 1; j <= n; ++j) {
            for (int k = j; k <= n; ++k) s.ERRMAT(k, j) = s.ERRMAT(k, j) + PIVCOL(j) * PIVROW(k);
        }
    }
    return DET < 0 ? ErrorStatus::NegativeDefinite : ErrorStatus::Completed;
}

/// No inverse: every element of the error matrix becomes NaN, so that no
/// standard error can be read from a partly inverted matrix (the record
/// writer shows NaN as asterisks, OUTPUT.json as null), and the observer is
/// told why.
void withdraw(Search& s, SearchObserver& observer, ErrorStatus status, double DET) {
    const int n = s.NVAR;
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= n; ++k) s.ERRMAT(i, k) = std::numeric_limits<double>::quiet_NaN();
    observer.standard_errors_withdrawn(status == ErrorStatus::Singular ? WithdrawReason::Singular
                                       : DET < 0                      ? WithdrawReason::NotPositiveDefinite
                                       : DET > DET_HIGH               ? WithdrawReason::DeterminantTooLarge
                                                                      : WithdrawReason::DeterminantTooSmall);
}

}  // namespace

ErrorStatus error_analysis(Search& s, SearchObserver& observer, Objective objective, Vec<double, MAXPAR>& STEP,
                           double FBEST, int& NCOMP) {
    const int n = s.NVAR;

    // Increments: the final steps scaled by the setting.
    const double scale = power_of_ten(s.MATRIX - 100);
    for (int i = 1; i <= n; ++i) STEP(i) = std::fabs(scale * STEP(i));
    const Vec<double, MAXPAR>& h = STEP;

    second_derivatives(s, observer, objective, h, FBEST, NCOMP);

    Vec<double, MAXPAR> row;
    observer.increments(first(h, n));
    bool zero = false;
    for (int i = 1; i <= n; ++i) {
        for (int k = 1; k <= i; ++k) {
            row(k) = s.ERRMAT(i, k);
            if (row(k) == 0) zero = true;
        }
        observer.derivative_row(first(row, i));
    }
    if (zero) observer.derivatives_hold_zero();

    double DET = 0;
    double DETLOG = 0;
    const ErrorStatus status = invert(s, observer, NCOMP, DET, DETLOG);
    if (status == ErrorStatus::Singular || status == ErrorStatus::OutOfRange) {
        withdraw(s, observer, status, DET);
        return status;
    }
    if (status == ErrorStatus::NegativeDefinite) observer.negative_definite();
    observer.determinant(DET, DETLOG);

    // Twice the inverse, symmetric; signed standard errors.
    Vec<double, MAXPAR> SE;
    for (int i = 1; i <= n; ++i) {
        for (int k = 1; k <= i; ++k) {
            s.ERRMAT(i, k) = 2 * s.ERRMAT(i, k);
            s.ERRMAT(k, i) = s.ERRMAT(i, k);
        }
        const double v = s.ERRMAT(i, i);
        if (v <= 0) observer.nonpositive_variance(v);
        SE(i) = v < 0 ? -std::sqrt(-v) : std::sqrt(v);
    }
    observer.standard_errors(first(SE, n));
    observer.correlations_started();
    for (int i = 2; i <= n; ++i) {
        for (int k = 1; k < i; ++k) {
            const double denom = std::fabs(SE(i) * SE(k));
            // A zero standard error leaves the correlation undefined; it is
            // passed as NaN on purpose and prints as asterisks.
            row(k) = denom == 0 ? std::numeric_limits<double>::quiet_NaN() : s.ERRMAT(i, k) / denom;
        }
        observer.correlation_row(first(row, i - 1));
    }
    observer.analysis_ended(NCOMP);
    return status;
}

}  // namespace quorvant::stepit_detail
