#pragma once
// The STEPIT direct-search minimizer with pattern moves and its error
// analysis.
//
// The minimizer sees the objective only as a callable on the state that
// evaluates the model at s.X and leaves the value in s.OBJVAL; the program
// passes the model's objective, tests any function written against the same
// state. What it has to tell along the way (the trace records of STEPIT.OUT,
// the console's convergence line, the warning of a missing error matrix) it
// tells a SearchObserver with the numbers; writing them is not its concern.

#include <span>
#include <type_traits>
#include <utility>

#include "model/model_state.h"

namespace quorvant {

/// A reference to a callable `void(ModelState&)`: the objective as the
/// minimizer sees it. It does not own the callable, which must outlive it;
/// nothing is allocated.
class Objective {
public:
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, Objective> &&
                 !std::is_function_v<std::remove_reference_t<F>> && std::is_invocable_v<F&, ModelState&>)
    Objective(F&& f)  // implicit, so that a lambda can be passed as it is
        : call_([](Target t, ModelState& s) { (*static_cast<std::remove_reference_t<F>*>(t.object))(s); }) {
        target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
    }
    /// A plain function, held by its address.
    Objective(void (*f)(ModelState&))  // implicit, so that a function can be passed as it is
        : call_([](Target t, ModelState& s) { t.function(s); }) {
        target_.function = f;
    }

    void operator()(ModelState& s) const { call_(target_, s); }

private:
    union Target {
        void* object;
        void (*function)(ModelState&);
    };
    Target target_{};
    void (*call_)(Target, ModelState&);
};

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

/// Minimises the objective over s.X(1..NVAR) from the settings XLOW, XHIGH,
/// XSTEP, XSTEPMIN and MATRIX; on return X holds the best point, OBJVAL its
/// value (recomputed there), ERRMAT the error matrix, NITER the search's
/// computations and NEVAL the computations since convergence. Returns how
/// the error analysis ended, which is also kept in ERRSTATUS.
/// Without `error_analysis` the search ends at convergence: the point is
/// evaluated once more and ERRSTATUS stays NotRun.
ErrorStatus STEPIT(ModelState& s, SearchObserver& observer, Objective objective, bool error_analysis = true);

/// The cosine threshold for pattern moves with n parameters.
double cosine_threshold(int n);

}  // namespace quorvant
