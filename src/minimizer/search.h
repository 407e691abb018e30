#pragma once
// The minimizer's own block: its settings, the point it works on and its
// results. The minimizer sees nothing else of a run; whoever runs it fills
// the settings, gives it the objective as a function of the point and a
// feasibility test, and reads the results back.
//
// Arrays are indexed from 1, as the search is written: X(1..NVAR) is the
// point, ERRMAT(i, k) row i, column k. Fixed extents; nothing is allocated.

#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "numerics/one_based.h"

namespace quorvant {

inline constexpr int MAXPAR = 25;  ///< places of the parameter vector

/// How the minimizer's error analysis ended.
enum class ErrorStatus {
    Completed,         ///< inverse formed, doubled, standard errors written
    NegativeDefinite,  ///< completed, but the determinant is negative
    Singular,          ///< no usable pivot was left: no error matrix (NaN)
    OutOfRange,        ///< the running determinant left its range: no error matrix (NaN)
    NotRun,            ///< the search has not converged, or the analysis did not end
};

struct Search {
    int NVAR = 0;                  ///< parameters searched, X(1..NVAR)
    Vec<double, MAXPAR> X;         ///< the point: the start, then each trial point, at the end the best
    Vec<double, MAXPAR> XLOW;      ///< lower bound of each element (equal bounds: unbounded)
    Vec<double, MAXPAR> XHIGH;     ///< upper bound of each element
    Vec<double, MAXPAR> XSTEP;     ///< initial step of each element (0: derived from X)
    Vec<double, MAXPAR> XSTEPMIN;  ///< convergence step of each element (0: derived)
    int MATRIX = 0;                ///< error-matrix setting: increments are 10^(MATRIX-100) final steps
    /// Most evaluations of the objective, counted from 1 in the search and
    /// again from 1 after convergence (error analysis and final evaluation).
    int MAXEVAL = std::numeric_limits<int>::max();

    // Results.
    Mat<double, MAXPAR, MAXPAR> ERRMAT;  ///< search workspace, then the error matrix
    int NEVAL = 0;                       ///< evaluations since the last reset
    int NITER = 0;                       ///< evaluations of the search, stored at convergence (0 before)
    double OBJVAL = 0;                   ///< the objective's latest value
    /// How the error analysis ended; Singular and OutOfRange leave
    /// ERRMAT(1..NVAR, 1..NVAR) NaN.
    ErrorStatus ERRSTATUS = ErrorStatus::NotRun;

    std::span<const double> point() const { return {X.data(), static_cast<std::size_t>(NVAR)}; }
};

/// A non-owning reference to a callable of signature R(Args...): how the
/// minimizer holds the objective and the feasibility test. The callable must
/// outlive it; nothing is allocated.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
                 !std::is_function_v<std::remove_reference_t<F>> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& f)  // implicit, so that a lambda can be passed as it is
        : call_([](Target t, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(t.object))(std::forward<Args>(args)...);
          }) {
        target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
    }
    /// A plain function, held by its address.
    FunctionRef(R (*f)(Args...))  // implicit, so that a function can be passed as it is
        : call_([](Target t, Args... args) -> R { return t.function(std::forward<Args>(args)...); }) {
        target_.function = f;
    }

    R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

private:
    union Target {
        void* object;
        R (*function)(Args...);
    };
    Target target_{};
    R (*call_)(Target, Args...);
};

/// The objective: its value at the point x (x[0] is X(1)).
using Objective = FunctionRef<double(std::span<const double> x)>;

/// The feasible region beyond the bounds: whether element i (1-based) of
/// the point x may stand where it is, given the others; i = 0 asks for every
/// element. A trial point it refuses is not evaluated.
using Feasibility = FunctionRef<bool(std::span<const double> x, int i)>;

/// Feasibility that refuses nothing: the bounds alone limit the search.
inline bool anywhere(std::span<const double>, int) { return true; }

}  // namespace quorvant
