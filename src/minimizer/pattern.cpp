// Pattern moves: the whole vector X is moved with doubling steps along the
// latest movements of the parameters, or along the path from the point where
// an earlier, more similar direction was stored; a parabola places the final
// point. The unit directions are kept in columns 1..15 of ERRMAT.

#include <algorithm>
#include <cmath>

#include "minimizer/search_state.h"

namespace quorvant::stepit_detail {
namespace {

/// Cosine between stored directions a and b (both unit vectors).
double cosine(const Search& s, int a, int b) {
    double c = 0;
    for (int k = 1; k <= s.NVAR; ++k) c = c + s.ERRMAT(k, a) * s.ERRMAT(k, b);
    return c;
}

/// X(k) = XOLD(k) + t * MOVE(k), clamped into the closed interval of the bounds.
void place(SearchState& w, double t) {
    Search& s = w.s;
    for (int k = 1; k <= s.NVAR; ++k) s.X(k) = std::max(s.XLOW(k), std::min(s.XHIGH(k), w.XOLD(k) + t * w.MOVE(k)));
}

}  // namespace

void store_direction(SearchState& w, double SA) {
    Search& s = w.s;
    const int n = s.NVAR;
    if (w.NSTORE < MAXSTORE) {
        ++w.NSTORE;
    } else {
        for (int K = 1; K < MAXSTORE; ++K) {
            w.DIRVAL(K) = w.DIRVAL(K + 1);
            for (int k = 1; k <= n; ++k) {
                w.DIRPT(k, K) = w.DIRPT(k, K + 1);
                s.ERRMAT(k, K) = s.ERRMAT(k, K + 1);
            }
        }
    }
    const int K = w.NSTORE;
    const double ra = std::sqrt(SA);
    for (int k = 1; k <= n; ++k) {
        s.ERRMAT(k, K) = w.PROGR(k) / ra;
        w.DIRPT(k, K) = s.X(k);
    }
    w.DIRVAL(K) = w.FBEST;
}

PatternResult pattern_move(SearchState& w, int i, double SA) {
    Search& s = w.s;
    const int n = s.NVAR;
    int NPSTEP = 0;
    int FOUND = 0;
    int KBACK = 0;
    int KSTART = 1;

    store_direction(w, SA);
    const double c0 = w.NSTORE >= 3 ? cosine(s, w.NSTORE, w.NSTORE - 1) : 0.0;
    bool search_older = w.NSTORE >= 3;

    for (;;) {
        // An earlier direction closer to the newest one than its predecessor?
        FOUND = 0;
        if (search_older) {
            for (int K = KSTART; K <= w.NSTORE - 2; ++K) {
                KBACK = w.NSTORE - 2 - K;
                if (cosine(s, w.NSTORE, K) > c0) {
                    FOUND = 1;
                    KSTART = K + 1;
                    for (int k = 1; k <= n; ++k) {
                        w.SVMOVE(k) = w.MOVE(k);
                        w.MOVE(k) = (s.X(k) - w.DIRPT(k, K)) * 0.5;
                    }
                    w.FPREV = (w.DIRVAL(K) - w.FBEST) * 0.5 + w.FBEST;
                    break;
                }
            }
        }
        // Otherwise along the latest movements of the parameters.
        if (FOUND == 0) w.FPREV = w.CYCBEST(i);

        // Pattern steps, doubling while they improve. A step that takes the
        // thresholds out of order is rejected without being computed, and
        // no parabola is placed beyond it.
        double f = 0;
        bool rejected = false;
        for (;;) {
            for (int k = 1; k <= n; ++k) {
                w.XOLD(k) = s.X(k);
                w.MOVE(k) = 2 * w.MOVE(k);
            }
            place(w, 1.0);
            if (!w.in_region(0)) {
                rejected = true;
                break;
            }
            f = w.compute();
            if (!(f < w.FBEST)) break;
            w.FPREV = w.FBEST;
            w.FBEST = f;
            ++NPSTEP;
        }

        bool improved = false;
        if (KBACK > 0 && NPSTEP == 0) {
            // An older match that failed at once: undo it.
            for (int k = 1; k <= n; ++k) {
                w.MOVE(k) = w.SVMOVE(k);
                s.X(k) = w.XOLD(k);
            }
        } else {
            // Parabola through FPREV, FBEST and f at XOLD - MOVE/2, XOLD and
            // XOLD + MOVE; its vertex is computed only while the thresholds
            // stay in order.
            double ft = w.FBEST;
            if (!rejected) {
                const double q = 2 * w.FPREV - 3 * w.FBEST + f;
                const double t = q == 0 ? 0.0 : (4 * w.FPREV - 3 * w.FBEST - f) / (4 * q);
                place(w, t);
                if (w.in_region(0)) ft = w.compute();
            }
            if (ft < w.FBEST) {
                w.FBEST = ft;
                improved = true;
            } else {
                for (int k = 1; k <= n; ++k) s.X(k) = w.XOLD(k);
                if (NPSTEP == 0 && FOUND == 1) {
                    for (int k = 1; k <= n; ++k) w.MOVE(k) = w.SVMOVE(k);
                } else {
                    for (int k = 1; k <= n; ++k) w.MOVE(k) = w.MOVE(k) * 0.5;
                }
            }
        }

        if (improved || NPSTEP > 0) {
            if (FOUND == 1) w.NSTORE = 0;
            return PatternResult::Restart;
        }
        if (KBACK > 0) {
            search_older = true;  // resume the search for a match at KSTART
            continue;
        }
        if (FOUND == 0) {
            w.NSTORE = std::max(0, w.NSTORE - 1);
            return PatternResult::Resume;
        }
        FOUND = 0;
        search_older = false;  // the latest movements, after all
    }
}

}  // namespace quorvant::stepit_detail
