#pragma once
// Working state of one STEPIT call, shared by the one-parameter search
// (stepit.cpp), the pattern moves (pattern.cpp) and the error analysis
// (error_matrix.cpp). It lives on the stack of STEPIT; every array has the
// fixed extent of the parameter vector, nothing is allocated.

#include "minimizer/search.h"
#include "minimizer/stepit.h"

namespace quorvant::stepit_detail {

/// Most pattern directions kept at a time (columns 1..15 of ERRMAT).
inline constexpr int MAXSTORE = 15;

/// Thrown by evaluate() at the evaluation limit and caught by STEPIT, which
/// turns it into the limit status of its result; it never leaves the
/// minimizer.
struct LimitReached {};

/// Evaluates the objective at s.X, counts the evaluation (NEVAL), tells the
/// observer and, when the count reaches MAXEVAL, ends the call (LimitReached).
/// Every evaluation of the minimizer goes through here.
inline double evaluate(Search& s, SearchObserver& observer, Objective objective) {
    const double f = objective(s.point());
    s.OBJVAL = f;
    s.NEVAL = s.NEVAL + 1;
    observer.evaluated(s.NEVAL, f);
    if (s.NEVAL >= s.MAXEVAL) throw LimitReached{};
    return f;
}

struct SearchState {
    Search& s;
    SearchObserver& observer;
    Objective objective;
    Feasibility feasible;

    Vec<double, MAXPAR> STEP;     ///< current signed step of each parameter
    Vec<double, MAXPAR> PROGR;    ///< net movement in the latest treatment, in steps
    Vec<double, MAXPAR> LPROGR;   ///< PROGR of the treatment before that
    Vec<double, MAXPAR> MOVE;     ///< net movement in the latest treatment; pattern vector
    Vec<int, MAXPAR> FLAT;        ///< 1: negligible step or level on both sides
    Vec<double, MAXPAR> CYCBEST;  ///< FBEST after the parameter's latest treatment
    Vec<double, MAXPAR> XOLD;     ///< pattern move: the point before the latest pattern step
    Vec<double, MAXPAR> SVMOVE;   ///< pattern move: MOVE saved while an older direction is tried
    Mat<double, MAXPAR, MAXSTORE> DIRPT;  ///< DIRPT(k, K): X(k) when direction K was stored
    Vec<double, MAXSTORE> DIRVAL;         ///< FBEST when direction K was stored

    double FBEST = 0;    ///< lowest objective value so far; X is its point
    double FPREV = 0;    ///< best value before the latest improvement
    double COSMIN = 0;   ///< cosine threshold for pattern moves
    int NFAIL = 0;       ///< parameters in a row that found nothing better
    int NTRIED = 0;      ///< parameters treated in the current cycle
    int NCYCLE = 0;      ///< complete cycles since the latest restart
    int NCOMP = 0;       ///< objective computations made by the search
    int NSTORE = 0;      ///< stored pattern directions, 0..MAXSTORE

    SearchState(Search& state, SearchObserver& o, Objective f, Feasibility ok)
        : s(state), observer(o), objective(f), feasible(ok) {}

    /// Computes the objective at s.X, counts it and returns its value.
    double compute() {
        const double f = evaluate(s, observer, objective);
        ++NCOMP;
        return f;
    }

    /// Whether element i of X respects the feasible region (i = 0: all).
    bool in_region(int i) const { return feasible(s.point(), i); }
};

/// How a pattern move ends.
enum class PatternResult {
    Restart,  ///< a better point was found: the search restarts at parameter 1
    Resume,   ///< nothing better: the pattern logic goes on at the same parameter
};

/// One treatment of parameter i: the side trials, the doubling steps along
/// a successful side or the vertex of the parabola; true when stepping found
/// a better point.
bool treat(SearchState& w, int i);

/// After the treatment of parameter i: step growth, and a pattern move when
/// the cycle and the cosine of the movements call for one.
PatternResult pattern_logic(SearchState& w, int i);

/// Divides every step by ten and forgets the stored directions; true when
/// no step that matters was still above its convergence step.
bool reduce_steps(SearchState& w);

/// Stores the current direction PROGR / sqrt(SA) as the newest, with the
/// point X and the value FBEST; when all places are taken the oldest is
/// dropped and the others move down one place.
void store_direction(SearchState& w, double SA);

/// The pattern move at parameter i, after the pattern logic has decided on
/// one; SA is the sum of the squared PROGR.
PatternResult pattern_move(SearchState& w, int i, double SA);

/// How the error analysis ended (kept in the model state as ERRSTATUS).
using ErrorStatus = quorvant::ErrorStatus;

/// The error analysis at the converged point s.X(1..NVAR) whose objective
/// value is FBEST: central differences with increments 10^(MATRIX-100) times
/// STEP (which it replaces by them), in-place inversion, doubling, standard
/// errors and correlations, each told to the observer. NCOMP goes on
/// counting. When no inverse can be formed (Singular, OutOfRange) every
/// element of ERRMAT(1..NVAR, 1..NVAR) becomes NaN and the observer is told
/// the reason.
ErrorStatus error_analysis(Search& s, SearchObserver& observer, Objective objective, Vec<double, MAXPAR>& STEP,
                           double FBEST, int& NCOMP);

}  // namespace quorvant::stepit_detail
