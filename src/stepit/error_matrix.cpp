// The error analysis after convergence: the matrix of second partial
// derivatives of the objective by central differences, its in-place
// inversion, and twice the inverse as the covariance matrix of the estimates
// (the objective is a likelihood-ratio chi-squared), with the standard errors
// and correlations written to the trace file.

#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "stepit/search_state.h"
#include "textio/record_writer.h"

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

inline constexpr RecordLayout kE1 = parse_layout(R"q(("SIZES OF INCREMENTS TO BE USED BELOW...."))q");
inline constexpr RecordLayout kRow = parse_layout(R"q((/, (10(1X, F10.5))))q");  // E2, E4, E12, E14
inline constexpr RecordLayout kE3 = parse_layout(R"q((/, " MATRIX OF THE SECOND PARTIAL DERIVATIVES....", /))q");
inline constexpr RecordLayout kE5 = parse_layout(
    R"q((/, /, /, /, " THE ABOVE MATRIX CONTAINS ONE OR MORE ZEROES.  A LARGER VALUE OF 'MATRIX' SHOULD BE TRIED, TO SEE IF THEY ARE LEGITIMATE. "))q");
inline constexpr RecordLayout kE6 = parse_layout(R"q((/, /, /, "DETERMINANT COMPUTATION WILL CAUSE OVERFLOW."))q");
inline constexpr RecordLayout kE7 = parse_layout(
    R"q((/, /, /, /, " ERROR MATRIX IS SINGULAR.  'MATRIX' SHOULD PROBABLY BE INCREASED. ", /, /, /, /, /))q");
inline constexpr RecordLayout kE8 = parse_layout(
    R"q((/, /, /, /, 1X, "ERROR MATRIX IS NEGATIVE DEFINITE.  MATRIX SHOULD   PROBABLY BE DECREASED."))q");
inline constexpr RecordLayout kE9 = parse_layout(R"q((/, 1X, F10.5, 10X, F10.5))q");
inline constexpr RecordLayout kE10 = parse_layout(
    R"q((/, /, /, " NEGATIVE OR ZERO MEAN SQUARE ERROR ENCOUNTERED...", 3X, F10.8, /, " 'MATRIX' SHOULD PROBABLY BE DECREASED.", /, /, /))q");
inline constexpr RecordLayout kE11 = parse_layout(R"q((/, /, /, /, /, " STANDARD ERRORS...."))q");
inline constexpr RecordLayout kE13 = parse_layout(R"q((/, /, /, /, /, " LOWER TRIANGLE OF THE CORRELATION MATRIX....", /))q");
inline constexpr RecordLayout kE15 = parse_layout(R"q((/, 1X, I5, " FUNCTION COMPUTATIONS "))q");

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
void second_derivatives(ModelState& s, RunFiles& io, Objective objective, const Vec<double, MAXPAR>& h,
                        double FBEST, int& NCOMP) {
    const int n = s.NVAR;
    auto compute = [&]() {
        objective(s, io);
        ++NCOMP;
        return s.OBJVAL;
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
ErrorStatus invert(ModelState& s, RunFiles& io, int NCOMP, double& DET, double& DETLOG) {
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
            write_record(io.trace, kE7);
            write_record(io.trace, kE15, NCOMP);
            return ErrorStatus::Singular;
        }
        PIVFREE(p) = 0;
        if (DET > DET_HIGH || DET < DET_LOW) {
            write_record(io.trace, kE6);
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
/// writer shows NaN as asterisks, OUTPUT.json as null), and one warning line
/// says why.
void withdraw(ModelState& s, RunFiles& io, ErrorStatus status, double DET) {
    const int n = s.NVAR;
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= n; ++k) s.ERRMAT(i, k) = std::numeric_limits<double>::quiet_NaN();
    if (io.warnings == nullptr) return;
    const char* reason = status == ErrorStatus::Singular ? "the matrix of second derivatives is singular"
                         : DET < 0 ? "the matrix of second derivatives is not positive definite"
                         : DET > DET_HIGH ? "the determinant of the matrix of second derivatives exceeds 1e300"
                                          : "the determinant of the matrix of second derivatives is below 1e-300";
    std::fprintf(io.warnings, "quorvant: warning: the standard errors could not be computed (%s)\n", reason);
}

}  // namespace

ErrorStatus error_analysis(ModelState& s, RunFiles& io, Objective objective, Vec<double, MAXPAR>& STEP,
                           double FBEST, int& NCOMP) {
    const int n = s.NVAR;

    // Increments: the final steps scaled by the setting.
    const double scale = power_of_ten(s.MATRIX - 100);
    for (int i = 1; i <= n; ++i) STEP(i) = std::fabs(scale * STEP(i));
    const Vec<double, MAXPAR>& h = STEP;

    second_derivatives(s, io, objective, h, FBEST, NCOMP);

    Vec<double, MAXPAR> row;
    write_record(io.trace, kE1);
    write_record(io.trace, kRow, first(h, n));
    write_record(io.trace, kE3);
    bool zero = false;
    for (int i = 1; i <= n; ++i) {
        for (int k = 1; k <= i; ++k) {
            row(k) = s.ERRMAT(i, k);
            if (row(k) == 0) zero = true;
        }
        write_record(io.trace, kRow, first(row, i));
    }
    if (zero) write_record(io.trace, kE5);

    double DET = 0;
    double DETLOG = 0;
    const ErrorStatus status = invert(s, io, NCOMP, DET, DETLOG);
    if (status == ErrorStatus::Singular || status == ErrorStatus::OutOfRange) {
        withdraw(s, io, status, DET);
        return status;
    }
    if (status == ErrorStatus::NegativeDefinite) write_record(io.trace, kE8);
    write_record(io.trace, kE9, DET, DETLOG);

    // Twice the inverse, symmetric; signed standard errors.
    Vec<double, MAXPAR> SE;
    for (int i = 1; i <= n; ++i) {
        for (int k = 1; k <= i; ++k) {
            s.ERRMAT(i, k) = 2 * s.ERRMAT(i, k);
            s.ERRMAT(k, i) = s.ERRMAT(i, k);
        }
        const double v = s.ERRMAT(i, i);
        if (v <= 0) write_record(io.trace, kE10, v);
        SE(i) = v < 0 ? -std::sqrt(-v) : std::sqrt(v);
    }
    write_record(io.trace, kE11);
    write_record(io.trace, kRow, first(SE, n));
    write_record(io.trace, kE13);
    for (int i = 2; i <= n; ++i) {
        for (int k = 1; k < i; ++k) {
            const double denom = std::fabs(SE(i) * SE(k));
            // A zero standard error leaves the correlation undefined; it is
            // passed as NaN on purpose and prints as asterisks.
            row(k) = denom == 0 ? std::numeric_limits<double>::quiet_NaN() : s.ERRMAT(i, k) / denom;
        }
        write_record(io.trace, kRow, first(row, i - 1));
    }
    write_record(io.trace, kE15, NCOMP);
    return status;
}

}  // namespace quorvant::stepit_detail
