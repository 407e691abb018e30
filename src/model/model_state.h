#pragma once
// The model state the estimation of a table reads and writes: the table and
// its statistics, the parameters and model quantities, the direct search's
// own block (search.ERRMAT, search.NEVAL, ...) and the grid model's own data
// (grid.PCOND, grid.objective_cache, ...). What the input file sets for the
// file program alone is not here (formats/input_settings.h).
//
// Arrays are indexed from 1, as the formulas are written: X(1) is rho,
// ERRMAT(i, k) is row i, column k (first index fastest in storage), PCOND(i, c, k)
// is rater i, latent point c, category k. The block is zero-initialised and has
// fixed extents; nothing in it is allocated.

#include <array>
#include <cmath>
#include <span>

#include "minimizer/search.h"
#include "model/objective_cache.h"
#include "numerics/one_based.h"
#include "quorvant/names.h"

namespace quorvant {

inline constexpr int NRATERS = 2;   ///< raters (items) rating every case
inline constexpr int NCLASS = 51;   ///< points of the discretised latent trait
inline constexpr int MAXCAT = 10;   ///< most rating categories
inline constexpr int MAXPAT = 100;  ///< most cells, MAXCAT squared

/// What the 51-point grid model alone works with: the latent trait's
/// points and weights, the categories' probabilities at each point, and what
/// its objective keeps between calls.
struct GridModelData {
    Vec<double, NCLASS> YCLASS;  ///< -5.0, -4.8, ..., 5.0
    Vec<double, NCLASS> PCLASS;  ///< normal weights summing to 1
    Arr3<double, 2, NCLASS, MAXCAT> PCOND;  ///< PCOND(I, C, K): P(rater I says K | point C)

    /// Set once the objective has had to move a correlation at or beyond its
    /// bounds back inside them, so that the warning is given once per run.
    bool RHO_CLAMPED = false;

    /// Values the objective keeps between calls to spare recomputing what
    /// the latest trial point did not change (objective_cache.h).
    ObjectiveCache objective_cache;
};

struct ModelState {
    // Estimation settings, read from INPUT.qv.
    int MAXEVAL = 0;   ///< evaluation budget, for the search and again for the error analysis
    int TWOSTEP = 0;   ///< 1: two-step estimation, else joint

    // The frequency table: NCATR(1) rows by NCATR(2) columns. The model,
    // the search and the statistics know the table only by these two counts;
    // the input file's square table sets both to its NCAT.
    Vec<int, NRATERS> NCATR;      ///< NCATR(I): rating categories of rater I, 2..10
    int NPAT = 0;                 ///< cells, NCATR(1) times NCATR(2)
    Vec<double, MAXPAT> OBS;      ///< observed count of each cell
    Mat<int, MAXPAT, 2> PAT;      ///< PAT(J, I): category rater I gives in cell J
    double NTOT = 0;              ///< total number of cases

    // Statistics of the table (set-up).
    double G2IND = 0;   ///< likelihood-ratio chi-squared of independence
    int NDFIND = 0;     ///< its degrees of freedom
    double RPEAR = 0;   ///< Pearson correlation of the ratings
    Mat<double, 2, MAXCAT> MARG;  ///< MARG(I, K): cases rater I put in category K
    Mat<double, 2, MAXCAT> CUM;   ///< CUM(I, K): cases rater I put in categories 1..K

    // Parameters and model quantities.
    /// rho in the orientation NEGCOR names (the signed correlation is X(1),
    /// or -X(1) when NEGCOR is 1), then rater 1's and rater 2's thresholds
    /// (joint). The start sets NEGCOR from the sign of its rho, so X(1)
    /// starts positive; the search may carry it through 0 to the other sign.
    Vec<double, MAXPAR> X;
    int NVAR = 0;                  ///< leading elements of X the search varies
    int NPARAM = 0;                ///< estimated parameters as reported and saved
    int NEGCOR = 0;                ///< 1: X(1) is the negated correlation (rater 2's trait reflected)
    Vec<double, 1> RHO;            ///< X(1) of the last evaluation
    Mat<double, 2, MAXCAT> THR;    ///< THR(I, K): rater I's threshold below category K
    Vec<double, MAXPAT> EXPF;      ///< expected count of each cell
    double G2 = 0;                 ///< likelihood-ratio chi-squared of the last evaluation
    double OBJVAL = 0;             ///< objective value of the last evaluation (= G2)

    /// The direct search's own block (minimizer/search.h), which the grid
    /// model hands to STEPIT as it is: INIT2 fills its settings (XLOW,
    /// XHIGH, XSTEP, XSTEPMIN, MATRIX), the search leaves its results there
    /// (ERRMAT, NEVAL, NITER, ERRSTATUS) and the reports read them. Its point
    /// is the search's working copy; X above is the point evaluated last.
    /// Singular and OutOfRange leave no error matrix: ERRMAT(1..NVAR,
    /// 1..NVAR) is then NaN, which the report shows as asterisks.
    Search search;

    /// The grid model's own data (its set-up fills the grid; OBJFUN the rest).
    GridModelData grid;

    /// Set after a converged search when the likelihood still rises toward
    /// |rho| = 1 (profile.h, at_boundary): the estimate lies at the boundary
    /// of the correlation and the error analysis is not a reliable guide.
    bool AT_BOUNDARY = false;
};

/// The signed correlation of a value v of X(1) in the state's orientation:
/// v, or -v when NEGCOR is 1; zero is +0 either way.
inline double signed_correlation(const ModelState& s, double v) {
    const double rho = (s.NEGCOR == 1) ? -v : v;
    return rho == 0 ? 0.0 : rho;
}

/// The region the search may enter: in joint estimation each rater's
/// thresholds are finite and strictly increasing, so that every category
/// keeps a positive probability. Whether element i (1-based) of the point x
/// (x[0] is X(1)) respects its neighbours there (always true for rho, in
/// two-step estimation, and for a point that is not the model's, as in
/// tests of the minimizer alone).
inline bool in_order(const ModelState& s, std::span<const double> x, int i) {
    const int t1 = s.NCATR(1) - 1;  // thresholds of rater 1, X(2..1+t1)
    const int t2 = s.NCATR(2) - 1;  // thresholds of rater 2, after them
    const int n = static_cast<int>(x.size());
    if (s.TWOSTEP == 1 || t1 < 1 || t2 < 1 || n != 1 + t1 + t2 || i < 2) return true;
    const double v = x[i - 1];
    if (!std::isfinite(v)) return false;
    const bool rater1 = i <= 1 + t1;
    const int first = rater1 ? 2 : 2 + t1;
    const int last = rater1 ? 1 + t1 : 1 + t1 + t2;
    if (i > first && !(x[i - 2] < v)) return false;
    if (i < last && !(v < x[i])) return false;
    return true;
}

/// Whether every threshold of the point x is in order.
inline bool in_order(const ModelState& s, std::span<const double> x) {
    for (int i = 2; i <= static_cast<int>(x.size()); ++i)
        if (!in_order(s, x, i)) return false;
    return true;
}

/// The same for X(1..NVAR) of the state.
inline bool in_order(const ModelState& s, int i) {
    return in_order(s, std::span<const double>(s.X.data(), static_cast<std::size_t>(s.NVAR)), i);
}
inline bool in_order(const ModelState& s) {
    return in_order(s, std::span<const double>(s.X.data(), static_cast<std::size_t>(s.NVAR)));
}

}  // namespace quorvant
