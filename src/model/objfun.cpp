#include "model/objfun.h"

#include <cmath>

#include "model/objective_cache.h"
#include "numerics/normal.h"

namespace quorvant {
namespace {

inline constexpr double kFloor = 1.0E-10;  // smallest expected count

// X(1) is the correlation in the orientation NEGCOR names: the signed
// correlation is X(1) when NEGCOR is 0 and -X(1) when it is 1, so that the
// search moves through zero to the other sign without a break. The model is
// defined for |rho| < 1. The error analysis steps around the estimate
// without regard to the bounds, so an estimate at its bound can ask for a
// point outside; the model is then evaluated with the correlation moved onto
// the nearer bound, once told to the observer.
double usable_rho(ModelState& s, EvaluationObserver* observer) {
    const double r = s.X(1);
    if (r > -1 && r < 1) return r;
    const double moved = (r >= 1) ? s.search.XHIGH(1) : s.search.XLOW(1);
    if (!s.grid.RHO_CLAMPED && observer != nullptr) {
        s.grid.RHO_CLAMPED = true;
        observer->rho_at_bound(moved);
    }
    return moved;
}

}  // namespace

void take_parameters(ModelState& s) {
    s.RHO(1) = s.X(1);
    if (s.TWOSTEP != 1) {
        int next = 2;
        for (int i = 1; i <= NRATERS; ++i)
            for (int k = 2; k <= s.NCATR(i); ++k) s.THR(i, k) = s.X(next++);
    }
}

namespace {

// The straightforward evaluation: everything from X and the set-up data, in
// the order the model is written, at the correlation r (0 <= r < 1) with
// rater 2's trait reflected when `reflect` is set. It is the reference the
// cached evaluation (objective_cache.cpp) reproduces bit for bit.
void evaluate_straightforward(ModelState& s, double r, bool reflect) {
    take_parameters(s);

    if (r == 0) {
        // Independence: the category probabilities no longer depend on the
        // latent point (the limit of the general form as r goes to 0).
        for (int i = 1; i <= NRATERS; ++i) {
            const int ncat = s.NCATR(i);
            for (int c = 1; c <= NCLASS; ++c) {
                s.grid.PCOND(i, c, 1) = PHI(s.THR(i, 2));
                for (int k = 2; k <= ncat - 1; ++k) s.grid.PCOND(i, c, k) = PHI(s.THR(i, k + 1)) - PHI(s.THR(i, k));
                double sum = 0;
                for (int k = 1; k <= ncat - 1; ++k) sum = sum + s.grid.PCOND(i, c, k);
                s.grid.PCOND(i, c, ncat) = 1 - sum;
            }
        }
    } else {
        // Scale of the latent responses.
        const double root = std::sqrt(r);
        const double scale = std::sqrt((1 - r) / r);

        // Conditional category probabilities at each latent point. Rater 2
        // uses the reflected trait when the association is negative.
        for (int i = 1; i <= NRATERS; ++i) {
            const bool reflected = (i == 2 && reflect);
            const int ncat = s.NCATR(i);
            double a[MAXCAT + 1];
            for (int k = 2; k <= ncat; ++k) a[k] = s.THR(i, k) / root;
            for (int c = 1; c <= NCLASS; ++c) {
                const double y = s.grid.YCLASS(c);
                if (!reflected) {
                    s.grid.PCOND(i, c, 1) = PHI((a[2] - y) / scale);
                    for (int k = 2; k <= ncat - 1; ++k)
                        s.grid.PCOND(i, c, k) = PHI((a[k + 1] - y) / scale) - PHI((a[k] - y) / scale);
                } else {
                    s.grid.PCOND(i, c, 1) = 1 - PHI((-a[2] - y) / scale);
                    for (int k = 2; k <= ncat - 1; ++k)
                        s.grid.PCOND(i, c, k) = PHI((-a[k] - y) / scale) - PHI((-a[k + 1] - y) / scale);
                }
                // The last category is the complement, summed from category 1 up.
                double sum = 0;
                for (int k = 1; k <= ncat - 1; ++k) sum = sum + s.grid.PCOND(i, c, k);
                s.grid.PCOND(i, c, ncat) = 1 - sum;
            }
        }
    }

    // Cell probabilities over the grid, expected counts, and G-squared.
    for (int j = 1; j <= s.NPAT; ++j) {
        const int k1 = s.PAT(j, 1);
        const int k2 = s.PAT(j, 2);
        double p = 0;
        for (int c = 1; c <= NCLASS; ++c) p = p + s.grid.PCLASS(c) * s.grid.PCOND(1, c, k1) * s.grid.PCOND(2, c, k2);
        s.EXPF(j) = p * s.NTOT;
    }
    s.G2 = 0;
    for (int j = 1; j <= s.NPAT; ++j) {
        if (s.EXPF(j) < kFloor) s.EXPF(j) = kFloor;
        if (s.OBS(j) != 0) s.G2 = s.G2 - 2 * s.OBS(j) * std::log(s.EXPF(j) / s.OBS(j));
    }
    s.OBJVAL = s.G2;
}

/// At the signed correlation t (in NEGCOR's orientation), through the cache
/// unless it is switched off or cannot hold the state. A negative t is the
/// other orientation: rater 2's trait is reflected when exactly one of NEGCOR
/// and the sign of t says so. Independence (t = 0) takes the straightforward
/// path.
void evaluate(ModelState& s, double t) {
    const double r = std::fabs(t);
    const bool reflect = (s.NEGCOR == 1) != (t < 0);
    if (s.grid.objective_cache.straightforward || r == 0 || !evaluate_incremental(s, r, reflect))
        evaluate_straightforward(s, r, reflect);
}

}  // namespace

void evaluate_model(ModelState& s) { evaluate(s, usable_rho(s, nullptr)); }

void OBJFUN(ModelState& s, EvaluationObserver& observer) {
    observer.before_evaluation();
    evaluate(s, usable_rho(s, &observer));
}

}  // namespace quorvant
