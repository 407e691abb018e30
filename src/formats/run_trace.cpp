/*
 * Turns what the objective and the minimizer report into output lines. Each event method writes
 * one or more fixed-layout records into the trace sink, the console or the warnings stream of the
 * shared RunFiles. The layouts are parsed from their format strings at compile time, since each is
 * a constexpr variable, and are grouped by who reports them. Only before_evaluation affects
 * control: it counts evaluations in RunFiles, calls the test hook and throws RunInterrupted when
 * the interrupt flag is set.
 */
#include "formats/run_trace.h"

#include <atomic>
#include <cstdio>

#include "records/record_writer.h"

namespace quorvant {
namespace {

// The objective's records.
inline constexpr RecordLayout kProgress = parse_layout(R"q((1X, I5, 5X, F16.8))q");
inline constexpr RecordLayout kRhoAtBound = parse_layout(
    R"q((/, /, /, " RHO OUTSIDE (0,1) IN THE ERROR ANALYSIS.  MODEL EVALUATED WITH RHO =", 1X, F10.8, /, " ITS STANDARD ERROR IS NOT RELIABLE."))q");

// The search's records.
inline constexpr RecordLayout kT1 = parse_layout(R"q((1X, " "))q");
inline constexpr RecordLayout kT2 = parse_layout(R"q((/, 1X, I5, " FUNCTION COMPUTATIONS "))q");
inline constexpr RecordLayout kF1 = parse_layout(R"q((/, 1X, /, (7(1X, D16.9))))q");
inline constexpr RecordLayout kF2 = parse_layout(R"q((/, 1X, F10.8))q");
constexpr const char* kConvergenceLine = "Convergence reached.  Estimating standard errors";

// The error analysis's records.
inline constexpr RecordLayout kE1 = parse_layout(R"q(("SIZES OF INCREMENTS TO BE USED BELOW...."))q");
// Up to ten F10.5 values per line, the group repeating for longer rows. Increments, derivative
// rows, standard errors and correlation rows all use it.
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

}  // namespace

// The count rises before the hook and the check, so the hook sees 1 at the first evaluation, and
// an interrupted evaluation is still counted.
void RunTrace::before_evaluation() {
    // A signal received since the last evaluation ends the run here, between
    // two evaluations: promptly, and where nothing is half written.
    ++files_.evaluations;
    if (files_.before_evaluation) files_.before_evaluation(files_.evaluations);
    if (files_.interrupt != nullptr) {
        // A relaxed load is enough because only the flag's own value decides the outcome; nothing
        // else is read through it.
        if (const int signal = files_.interrupt->load(std::memory_order_relaxed); signal != 0)
            throw RunInterrupted{signal};
    }
}

// The trace always gets the record with the value rho was evaluated at. The warning line appears
// only when a warnings stream is set.
void RunTrace::rho_at_bound(double moved) {
    write_record(files_.trace, kRhoAtBound, moved);
    if (files_.warnings != nullptr) {
        std::fputs("quorvant: warning: the correlation lies at its bound; its standard error is not reliable\n",
                   files_.warnings);
    }
}

// One blank, neval as I5, five blanks, then the value as F16.8. Nothing is written when progress
// lines are off.
void RunTrace::evaluated(int neval, double value) {
    if (files_.progress) write_record(files_.console, kProgress, neval, value);
}

void RunTrace::search_started() { write_record(files_.trace, kT1); }

// The trace gets the count and the console gets the fixed convergence line. That line is written
// even when per-evaluation progress lines are off.
void RunTrace::search_converged(int computations) {
    write_record(files_.trace, kT2, computations);
    files_.console.free_form(kConvergenceLine);
}

// Ends with E3, the heading of the matrix of second partial derivatives, so the rows sent next
// through derivative_row fall under it.
void RunTrace::increments(std::span<const double> h) {
    write_record(files_.trace, kE1);
    write_record(files_.trace, kRow, h);
    write_record(files_.trace, kE3);
}

void RunTrace::derivative_row(std::span<const double> row) { write_record(files_.trace, kRow, row); }

void RunTrace::derivatives_hold_zero() { write_record(files_.trace, kE5); }

// The singular case writes its message and then the same computation-count record that
// analysis_ended writes.
void RunTrace::matrix_singular(int computations) {
    write_record(files_.trace, kE7);
    write_record(files_.trace, kE15, computations);
}

void RunTrace::determinant_out_of_range() { write_record(files_.trace, kE6); }

// Writes nothing to the trace; with no warnings stream it returns before picking the reason's
// text.
void RunTrace::standard_errors_withdrawn(WithdrawReason reason) {
    if (files_.warnings == nullptr) return;
    const char* why = "";
    switch (reason) {
        case WithdrawReason::Singular: why = "the matrix of second derivatives is singular"; break;
        case WithdrawReason::NotPositiveDefinite:
            why = "the matrix of second derivatives is not positive definite";
            break;
        case WithdrawReason::DeterminantTooLarge:
            why = "the determinant of the matrix of second derivatives exceeds 1e300";
            break;
        case WithdrawReason::DeterminantTooSmall:
            why = "the determinant of the matrix of second derivatives is below 1e-300";
            break;
    }
    std::fprintf(files_.warnings, "quorvant: warning: the standard errors could not be computed (%s)\n", why);
}

void RunTrace::negative_definite() { write_record(files_.trace, kE8); }

void RunTrace::determinant(double det, double log10_det) { write_record(files_.trace, kE9, det, log10_det); }

void RunTrace::nonpositive_variance(double v) { write_record(files_.trace, kE10, v); }

void RunTrace::standard_errors(std::span<const double> se) {
    write_record(files_.trace, kE11);
    write_record(files_.trace, kRow, se);
}

void RunTrace::correlations_started() { write_record(files_.trace, kE13); }

void RunTrace::correlation_row(std::span<const double> row) { write_record(files_.trace, kRow, row); }

void RunTrace::analysis_ended(int computations) { write_record(files_.trace, kE15, computations); }

// x is written as D16.9, seven per line, then the objective's value as F10.8 on a record of its
// own.
void RunTrace::final_point(std::span<const double> x, double value) {
    write_record(files_.trace, kF1, x);
    write_record(files_.trace, kF2, value);
}

}  // namespace quorvant
