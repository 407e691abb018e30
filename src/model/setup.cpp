#include "model/setup.h"

#include <algorithm>
#include <cmath>

#include "numerics/normal.h"
#include "model/objfun.h"
#include "model/table_statistics.h"

namespace quorvant {
namespace {

inline constexpr double kFloor = 1.0E-10;  // smallest expected count
// The limit under which the Pearson correlation is too small to start from,
// and the start used instead; both are single-precision constants.
inline constexpr double kSmallCorrelation = double(1.0E-6f);
inline constexpr double kSmallStart = double(0.002f);
inline constexpr double kPi = 3.141592653589;
inline constexpr double kStepFactor = double(0.01f);  // single precision, as the step factor always was
// The bound of |rho| in the search, and the smallest magnitude a start value
// of rho keeps (a start nearer 0 is moved onto it); single precision.
inline constexpr double kRhoLow = double(1.0E-6f);
inline constexpr double kRhoHigh = double(0.999999f);
inline constexpr int kMatrixSetting = 105;  // error-matrix increments are 10^5 final steps
// A start value nearer 0 than this (and not 0) is stepped as 0 is, with
// kStepFactor itself. The steps, and with them the increments of the error
// analysis, scale with the start value: from a start below about 0.005 the
// increments of a parameter that hardly moves fall into the rounding of G2
// (its standard error off by 5% at 0.004, by 50% at 0.001, useless below),
// and a start of 1e-6 leaves the search stuck. From 0.01 on they are within
// about 1% of the second derivatives.
inline constexpr double kTinyStart = 0.01;

/// The cumulative proportion CUM / NTOT handed to PPND16. With every marginal
/// count positive it lies inside (0, 1), except that a category holding less
/// than about 1e-16 of the cases leaves a quotient that rounds to 1, where the
/// inverse normal is undefined: it is then the largest double below 1.
double proportion(double cum, double ntot) {
    const double p = cum / ntot;
    return p < 1 ? p : std::nextafter(1.0, 0.0);
}

}  // namespace

UnusedLevel INIT(ModelState& s, bool start_given) {
    const int nrow = s.NCATR(1);
    const int ncol = s.NCATR(2);

    // Cell patterns: rater 1's category changes slowest.
    for (int j = 1; j <= s.NPAT; ++j) {
        s.PAT(j, 1) = (j - 1) / ncol + 1;
        s.PAT(j, 2) = j - (s.PAT(j, 1) - 1) * ncol;
    }

    // Marginal and cumulative counts.
    const std::span<const double> counts(s.OBS.data(), static_cast<std::size_t>(s.NPAT));
    double row_sums[MAXCAT], col_sums[MAXCAT];
    table_margins(counts, nrow, ncol, row_sums, col_sums);
    for (int k = 1; k <= nrow; ++k) s.MARG(1, k) = row_sums[k - 1];
    for (int k = 1; k <= ncol; ++k) s.MARG(2, k) = col_sums[k - 1];
    for (int i = 1; i <= NRATERS; ++i) {
        const int ncat = s.NCATR(i);
        s.CUM(i, 1) = s.MARG(i, 1);
        for (int k = 2; k <= ncat; ++k) s.CUM(i, k) = s.CUM(i, k - 1) + s.MARG(i, k);
    }

    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 1; k <= s.NCATR(i); ++k)
            if (s.MARG(i, k) == 0) return UnusedLevel{i, k};

    // Independence: its expected counts (floored as the model's are) and
    // the likelihood-ratio statistic; the Pearson correlation of the
    // category numbers.
    for (int j = 1; j <= s.NPAT; ++j) s.EXPF(j) = std::max(s.MARG(1, s.PAT(j, 1)) * s.MARG(2, s.PAT(j, 2)) / s.NTOT, kFloor);
    const std::span<const double> rows_used(row_sums, static_cast<std::size_t>(nrow));
    const std::span<const double> cols_used(col_sums, static_cast<std::size_t>(ncol));
    s.G2IND = independence_g2(counts, rows_used, cols_used, s.NTOT, kFloor);
    s.NDFIND = s.NPAT - nrow - ncol + 1;
    s.RPEAR = category_correlation(counts, rows_used, cols_used, s.NTOT);

    // Latent grid from -5 to 5 and its normal weights.
    const double h = 10.0 / (NCLASS - 1);
    s.grid.YCLASS(1) = -5;
    for (int cl = 1; cl <= NCLASS - 1; ++cl) s.grid.YCLASS(cl + 1) = cl * h - 5;
    double total = 0;
    for (int cl = 1; cl <= NCLASS; ++cl) {
        s.grid.PCLASS(cl) = std::exp(-0.5 * (s.grid.YCLASS(cl) * s.grid.YCLASS(cl))) / std::sqrt(2 * kPi);
        total = total + s.grid.PCLASS(cl);
    }
    for (int cl = 1; cl <= NCLASS; ++cl) s.grid.PCLASS(cl) = s.grid.PCLASS(cl) / total;

    // Two-step thresholds, fixed from the marginals for the whole run. Every
    // proportion handed over lies strictly inside (0, 1), so the fault
    // indicator is never set.
    int fault = 0;
    if (s.TWOSTEP == 1) {
        for (int i = 1; i <= NRATERS; ++i)
            for (int k = 1; k <= s.NCATR(i) - 1; ++k) s.THR(i, k + 1) = PPND16(proportion(s.CUM(i, k), s.NTOT), fault);
    }

    if (!start_given) {
        if (s.RPEAR >= 0) {
            s.NEGCOR = 0;
            s.X(1) = (s.RPEAR > kSmallCorrelation) ? s.RPEAR : kSmallStart;
        } else {
            s.NEGCOR = 1;
            s.X(1) = (s.RPEAR < -kSmallCorrelation) ? -s.RPEAR : kSmallStart;
        }
        if (s.TWOSTEP != 1) {
            int next = 2;
            for (int i = 1; i <= NRATERS; ++i)
                for (int k = 1; k <= s.NCATR(i) - 1; ++k) s.X(next++) = PPND16(proportion(s.CUM(i, k), s.NTOT), fault);
        }
    }

    s.NPARAM = (nrow - 1) + (ncol - 1) + 1;
    s.NVAR = (s.TWOSTEP == 1) ? 1 : s.NPARAM;

    return UnusedLevel{};
}

void bound_start_rho(ModelState& s) { s.X(1) = std::max(std::min(s.X(1), kRhoHigh), kRhoLow); }

void INIT2(ModelState& s) {
    s.search.NEVAL = 0;
    s.search.MATRIX = kMatrixSetting;
    for (int i = 1; i <= s.NVAR; ++i) {
        // Equal bounds leave an element unbounded, and zero steps are
        // replaced by the minimizer's own.
        s.search.XHIGH(i) = 0;
        s.search.XLOW(i) = 0;
        s.search.XSTEPMIN(i) = 0;
        const double x = s.X(i);
        s.search.XSTEP(i) = (x != 0 && std::fabs(x) < kTinyStart) ? kStepFactor : kStepFactor * x;
    }
    // The correlation may take either sign: the search's X(1) runs through 0
    // into the other orientation (objfun.cpp).
    s.search.XLOW(1) = -kRhoHigh;
    s.search.XHIGH(1) = kRhoHigh;
}

}  // namespace quorvant
