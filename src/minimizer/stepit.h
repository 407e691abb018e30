#pragma once
// The STEPIT direct-search minimizer with pattern moves and its error
// analysis.
//
// The minimizer works on its own block (search.h): it sees the objective
// only as a function of the point and the feasible region only as a test of
// a point; it counts every evaluation against its limit and ends at the
// limit with a status in its result. What it has to tell along the way (each
// evaluation, the trace records of the search and the error analysis, the
// warning of a missing error matrix) it tells a SearchObserver with the
// numbers; writing them is not its concern.

#include <span>

#include "minimizer/search.h"

namespace quorvant {

/// Why the error analysis could form no error matrix.
enum class WithdrawReason {
    Singular,            ///< the matrix of second derivatives is singular
    NotPositiveDefinite, ///< the running determinant turned negative
    DeterminantTooLarge, ///< the running determinant exceeded its upper limit
    DeterminantTooSmall, ///< the running determinant fell below its lower limit
};

/// What the search and the error analysis tell, in the order they tell it.
/// Each member does nothing unless overridden. The spans are valid during
/// the call only.
struct SearchObserver {
    /// After each evaluation of the objective: its number NEVAL (counted from
    /// 1 in the search, and again after convergence) and its value.
    virtual void evaluated(int neval, double value) {
        (void)neval;
        (void)value;
    }
    /// The search starts (before its first computation).
    virtual void search_started() {}
    /// The search converged after `computations` objective computations.
    virtual void search_converged(int computations) { (void)computations; }
    /// The error analysis: the increments, then the lower triangle of the
    /// matrix of second derivatives row by row, and whether it holds a zero.
    virtual void increments(std::span<const double> h) { (void)h; }
    virtual void derivative_row(std::span<const double> row) { (void)row; }
    virtual void derivatives_hold_zero() {}
    /// No pivot was left (after `computations` computations in all).
    virtual void matrix_singular(int computations) { (void)computations; }
    /// The running determinant left its range before a pivot.
    virtual void determinant_out_of_range() {}
    /// No error matrix: every element was set to NaN, for this reason.
    virtual void standard_errors_withdrawn(WithdrawReason reason) { (void)reason; }
    /// The inverse is formed: its determinant was negative; the determinant
    /// and its decimal logarithm.
    virtual void negative_definite() {}
    virtual void determinant(double det, double log10_det) {
        (void)det;
        (void)log10_det;
    }
    /// A diagonal element of the doubled inverse is not positive.
    virtual void nonpositive_variance(double v) { (void)v; }
    /// The signed standard errors, then the rows 2..n of the lower triangle
    /// of the correlation matrix, then the end with the computations in all.
    virtual void standard_errors(std::span<const double> se) { (void)se; }
    virtual void correlations_started() {}
    virtual void correlation_row(std::span<const double> row) { (void)row; }
    virtual void analysis_ended(int computations) { (void)computations; }
    /// The final point X(1..NVAR) and its value.
    virtual void final_point(std::span<const double> x, double value) {
        (void)x;
        (void)value;
    }

protected:
    ~SearchObserver() = default;
};

/// How a call of the minimizer ended.
enum class SearchEnd {
    converged,                ///< the search converged (and the error analysis ran, when asked for)
    limit_in_search,          ///< MAXEVAL was reached before the search converged
    limit_in_error_analysis,  ///< the search converged; MAXEVAL was reached after it
};

struct SearchResult {
    SearchEnd end = SearchEnd::converged;
    ErrorStatus error_analysis = ErrorStatus::NotRun;  ///< also kept in ERRSTATUS
};

/// Minimises the objective over s.X(1..NVAR) from the settings XLOW, XHIGH,
/// XSTEP, XSTEPMIN and MATRIX, with trial points inside the bounds and
/// accepted by `feasible`. On convergence X holds the best point, OBJVAL its
/// value (evaluated there once more), ERRMAT the error matrix, NITER the
/// search's evaluations and NEVAL those since convergence. Every evaluation
/// counts against MAXEVAL; at the limit the call ends with X at the point
/// evaluated last and a limit status. Without `error_analysis` the search
/// ends at convergence: the point is evaluated once more and ERRSTATUS stays
/// NotRun.
SearchResult STEPIT(Search& s, SearchObserver& observer, Objective objective, Feasibility feasible = anywhere,
                    bool error_analysis = true);

/// The cosine threshold for pattern moves with n parameters.
double cosine_threshold(int n);

}  // namespace quorvant
