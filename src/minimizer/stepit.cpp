#include "minimizer/stepit.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "minimizer/search_state.h"

namespace quorvant {
namespace {

using stepit_detail::PatternResult;
using stepit_detail::SearchState;

/// A step is negligible when NEGLIGIBLE * |step| does not exceed |x|.
constexpr double NEGLIGIBLE = 2000000.0;
/// Replacement bounds of an unbounded parameter.
constexpr double UNBOUNDED = 1.0e65;
/// Divisor of all steps when no parameter can be improved.
constexpr double REDUCTION = 10.0;
/// Columns of ERRMAT cleared at the start.
constexpr int CLEARED_COLUMNS = 20;

bool negligible(double step, double x) { return NEGLIGIBLE * std::fabs(step) - std::fabs(x) <= 0; }

/// One-parameter trial points must lie strictly between the bounds and in
/// the feasible region.
bool inside(const SearchState& w, int i) {
    const Search& s = w.s;
    return s.XLOW(i) < s.X(i) && s.X(i) < s.XHIGH(i) && w.in_region(i);
}

/// Completes the settings: negligible initial steps, derived convergence
/// steps, missing bounds, start values moved into their bounds.
void normalise(Search& s) {
    // The step factor of the original settings is a single-precision constant.
    const double step_factor = double(0.01f);
    for (int i = 1; i <= s.NVAR; ++i) {
        if (negligible(s.XSTEP(i), s.X(i))) s.XSTEP(i) = s.X(i) == 0 ? step_factor : s.X(i) * step_factor;
        if (s.XSTEPMIN(i) == 0) s.XSTEPMIN(i) = s.XSTEP(i) / NEGLIGIBLE;
        if (s.XHIGH(i) - s.XLOW(i) <= 0) {
            s.XHIGH(i) = UNBOUNDED;
            s.XLOW(i) = -UNBOUNDED;
        }
        s.X(i) = std::max(std::min(s.X(i), s.XHIGH(i)), s.XLOW(i));
    }
}

/// The doubling steps along a successful direction d (value f at the
/// current X), ended by a parabola through the last three values.
void expand(SearchState& w, int i, double d, double f) {
    Search& s = w.s;
    w.NFAIL = 0;
    const double absstep = std::fabs(w.STEP(i));
    double x0 = 0;
    for (;;) {
        w.FPREV = w.FBEST;
        w.FBEST = f;
        w.PROGR(i) = w.PROGR(i) + d / absstep;
        w.FLAT(i) = 0;
        w.MOVE(i) = w.MOVE(i) + d;
        d = 2 * d;
        x0 = s.X(i);
        s.X(i) = x0 + d;
        if (!inside(w, i)) {
            s.X(i) = x0;
            return;
        }
        const double fnew = w.compute();
        if (fnew < w.FBEST) {
            f = fnew;
            continue;
        }
        // Parabola through FPREV at x0 - d/2, FBEST at x0 and fnew at x0 + d.
        const double q = 2 * w.FPREV - 3 * w.FBEST + fnew;
        const double t = q == 0 ? 0.0 : (4 * w.FPREV - 3 * w.FBEST - fnew) / (4 * q);
        s.X(i) = x0 + t * d;
        // A vertex that crosses a neighbouring threshold is not computed.
        const double ft = w.in_region(i) ? w.compute() : w.FBEST;
        if (ft < w.FBEST) {
            w.FBEST = ft;
            w.MOVE(i) = w.MOVE(i) + t * d;
            w.PROGR(i) = w.PROGR(i) + t * d / absstep;
        } else {
            s.X(i) = x0;
        }
        return;
    }
}

/// Whether the pattern logic makes a pattern move, from the cosine c
/// between the latest movements and those before them.
bool wants_pattern(const SearchState& w, double c) {
    const bool last = w.NTRIED >= w.s.NVAR;
    const bool aligned = c >= w.COSMIN;
    if (w.NCYCLE == 1) return last && aligned;
    if (w.NCYCLE <= 4) return aligned;
    return last || aligned;
}

}  // namespace

namespace stepit_detail {

/// One treatment of parameter i; true when stepping found a better point.
bool treat(SearchState& w, int i) {
    Search& s = w.s;
    w.LPROGR(i) = w.PROGR(i);
    w.PROGR(i) = 0;
    w.MOVE(i) = 0;
    ++w.NTRIED;
    const double x0 = s.X(i);

    if (negligible(w.STEP(i), s.X(i))) {
        w.PROGR(i) = 0;
        w.FLAT(i) = 1;
        return false;
    }

    // Upward side.
    s.X(i) = x0 + w.STEP(i);
    const bool up_blocked = !inside(w, i);
    bool up_level = false;
    double fplus = 0;
    if (!up_blocked) {
        fplus = w.compute();
        if (fplus < w.FBEST) {
            expand(w, i, w.STEP(i), fplus);
            return true;
        }
        up_level = fplus == w.FBEST;
    }

    // Downward side.
    s.X(i) = x0 - w.STEP(i);
    if (!inside(w, i)) {
        s.X(i) = x0;
        return false;
    }
    const double fminus = w.compute();
    if (fminus < w.FBEST) {
        w.STEP(i) = -w.STEP(i);
        expand(w, i, w.STEP(i), fminus);
        return true;
    }
    const bool down_level = fminus == w.FBEST;

    if (up_level && down_level) {
        w.PROGR(i) = 0;
        w.FLAT(i) = 1;
        s.X(i) = x0;
        return false;
    }
    if (up_blocked) {
        s.X(i) = x0;
        return false;
    }
    // Vertex of the parabola through the two sides and the centre.
    const double curv = fplus + fminus - 2 * w.FBEST;
    if ((fminus - fplus) * curv == 0) {
        s.X(i) = x0;
        return false;
    }
    w.MOVE(i) = w.STEP(i) * 0.5 * (fminus - fplus) / curv;
    w.PROGR(i) = w.MOVE(i) / std::fabs(w.STEP(i));
    w.FLAT(i) = 0;
    s.X(i) = x0 + w.MOVE(i);
    const double fv = w.in_region(i) ? w.compute() : w.FBEST;
    if (fv < w.FBEST) {
        w.FBEST = fv;
    } else {
        w.MOVE(i) = 0;
        w.PROGR(i) = 0;
        s.X(i) = x0;
    }
    return false;
}

/// The pattern logic after the treatment of parameter i: step growth and,
/// when the movements keep their direction, a pattern move.
PatternResult pattern_logic(SearchState& w, int i) {
    const int n = w.s.NVAR;
    if (w.NCYCLE > 0) {
        if (std::fabs(w.PROGR(i)) >= 2) {
            w.STEP(i) = 2 * std::fabs(w.STEP(i));
            w.PROGR(i) = w.PROGR(i) * 0.5;
            w.LPROGR(i) = w.LPROGR(i) * 0.5;
            // The parameter's component of every stored direction is in
            // units of its step too.
            for (int k = 1; k <= MAXSTORE; ++k) w.s.ERRMAT(i, k) = w.s.ERRMAT(i, k) * 0.5;
        }
        double SP = 0;
        double SA = 0;
        for (int k = 1; k <= n; ++k) SP = SP + w.LPROGR(k) * w.LPROGR(k);
        for (int k = 1; k <= n; ++k) SA = SA + w.PROGR(k) * w.PROGR(k);
        if (SP * SA > 0) {
            const double rp = std::sqrt(SP);
            const double ra = std::sqrt(SA);
            double c = 0;
            for (int k = 1; k <= n; ++k) c = c + (w.LPROGR(k) / rp) * (w.PROGR(k) / ra);
            if (wants_pattern(w, c) && pattern_move(w, i, SA) == PatternResult::Restart) {
                return PatternResult::Restart;
            }
        }
    }
    w.CYCBEST(i) = w.FBEST;
    return PatternResult::Resume;
}

/// Divides every step by ten; true when every step that matters had already
/// fallen to its convergence step.
bool reduce_steps(SearchState& w) {
    w.NSTORE = 0;
    bool converged = true;
    for (int k = 1; k <= w.s.NVAR; ++k) {
        if (w.FLAT(k) <= 0 && std::fabs(w.STEP(k)) > std::fabs(w.s.XSTEPMIN(k))) converged = false;
        w.STEP(k) = w.STEP(k) / REDUCTION;
    }
    return converged;
}

}  // namespace stepit_detail

namespace {

using stepit_detail::pattern_logic;
using stepit_detail::reduce_steps;
using stepit_detail::treat;

/// Cycles over the parameters from a restart until a restart or convergence;
/// true at convergence.
bool search_from_restart(SearchState& w) {
    w.NFAIL = 0;
    w.NCYCLE = 0;
    for (;;) {
        w.NTRIED = 0;
        for (int i = 1; i <= w.s.NVAR; ++i) {
            if (!treat(w, i)) {
                ++w.NFAIL;
                if (w.NFAIL >= w.s.NVAR) return reduce_steps(w);
            }
            if (pattern_logic(w, i) == PatternResult::Restart) return false;
        }
        ++w.NCYCLE;
    }
}

}  // namespace

double cosine_threshold(int n) {
    if (n <= 1) return 0;
    // The base of the threshold is a single-precision constant.
    const double base = double(0.99f);
    const double a = 2.0 / (n - 1);
    const double b = 1 - std::pow(0.5, a);
    const double c = 2 * (1 / (std::sqrt(static_cast<double>(n)) * b) - 1);
    const double d = 1 + (1 - base) * c;
    return std::min(0.999, std::fabs((1 - std::pow(1 - base, a)) * d));
}

SearchResult STEPIT(Search& s, SearchObserver& observer, Objective objective, Feasibility feasible,
                    bool error_analysis) {
    SearchState w(s, observer, objective, feasible);
    const int n = s.NVAR;
    s.ERRSTATUS = ErrorStatus::NotRun;
    s.NITER = 0;
    s.NEVAL = 0;

    try {
        normalise(s);
        w.COSMIN = cosine_threshold(n);

        observer.search_started();
        w.compute();
        for (int i = 1; i <= n; ++i) {
            w.STEP(i) = s.XSTEP(i);
            w.PROGR(i) = 0;
            w.FLAT(i) = 0;
            for (int k = 1; k <= CLEARED_COLUMNS; ++k) s.ERRMAT(i, k) = 0;
        }
        w.FBEST = s.OBJVAL;
        w.NSTORE = 0;

        while (!search_from_restart(w)) {
        }

        // Convergence: X holds the point of FBEST, every rejected trial undone.
        s.OBJVAL = w.FBEST;
        s.NITER = w.NCOMP;
        observer.search_converged(w.NCOMP);
        s.NEVAL = 0;

        s.ERRSTATUS = error_analysis
                          ? stepit_detail::error_analysis(s, observer, objective, w.STEP, w.FBEST, w.NCOMP)
                          : ErrorStatus::NotRun;

        // Once more at the best point, so that whoever evaluates the model
        // for the objective is left with the quantities of that point.
        stepit_detail::evaluate(s, observer, objective);
    } catch (const stepit_detail::LimitReached&) {
        return {s.NITER > 0 ? SearchEnd::limit_in_error_analysis : SearchEnd::limit_in_search, s.ERRSTATUS};
    }
    observer.final_point(std::span<const double>(s.X.data(), static_cast<std::size_t>(n)), s.OBJVAL);
    return {SearchEnd::converged, s.ERRSTATUS};
}

}  // namespace quorvant
