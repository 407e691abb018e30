#include "model/rho_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/normal.h"

namespace quorvant::profile {
namespace {

inline constexpr double kRhoHigh = kRhoBound;
// The root search on each side: the bracket is narrowed until it is this
// narrow in rho, or the profile is this close to the cut-off.
inline constexpr double kRhoTolerance = 1e-12;
inline constexpr double kG2Tolerance = 1e-9;
inline constexpr int kMaxRootSteps = 200;

}  // namespace

double largest_correlation() { return kRhoBound; }

double chi_squared_1_quantile(double level) {
    int fault = 0;
    // The normal quantile of (1 + level) / 2, squared. For a level within
    // 2^-53 of 1 that proportion rounds to 1, where the inverse normal is
    // undefined (the interval came out of zero width): the quantile is then
    // taken from the upper tail, (1 - level) / 2, which a double still holds.
    const double p = 0.5 + level / 2;
    const double z = p < 1 ? PPND16(p, fault) : -PPND16((1 - level) / 2, fault);
    return z * z;
}

namespace {

/// Brent's root search of f on [a, b], where f(a) < 0 <= f(b); returns the
/// root and its value in fr.
template <typename F>
double brent(F&& f, double a, double fa, double b, double fb, double& fr, int& evaluations) {
    double c = a, fc = fa;
    double d = b - a, e = d;
    for (int iter = 0; iter < kMaxRootSteps; ++iter) {
        if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
            c = a;
            fc = fa;
            d = e = b - a;
        }
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double tol = 2 * std::numeric_limits<double>::epsilon() * std::fabs(b) + kRhoTolerance / 2;
        const double m = (c - b) / 2;
        if (std::fabs(m) <= tol || std::fabs(fb) <= kG2Tolerance) break;
        if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
            double p, q;
            const double sr = fb / fa;
            if (a == c) {
                p = 2 * m * sr;
                q = 1 - sr;
            } else {
                const double qa = fa / fc, r = fb / fc;
                p = sr * (2 * m * qa * (qa - r) - (b - a) * (r - 1));
                q = (qa - 1) * (r - 1) * (sr - 1);
            }
            if (p > 0) q = -q;
            else p = -p;
            if (2 * p < std::min(3 * m * q - std::fabs(tol * q), std::fabs(e * q))) {
                e = d;
                d = p / q;
            } else {
                d = m;
                e = d;
            }
        } else {
            d = m;
            e = d;
        }
        a = b;
        fa = fb;
        b += std::fabs(d) > tol ? d : (m > 0 ? tol : -tol);
        fb = f(b);
        ++evaluations;
    }
    fr = fb;
    return b;
}

/// The outward walk on one side: the last point under the cut-off (a) and
/// the first above it (b, when bracketed), with the profile less the
/// cut-off at each.
struct Walk {
    double a = 0, fa = 0, b = 0, fb = 0;
    bool bracketed = false;
    int evaluations = 0;
};

Walk walk(ProfileFunction g2, double estimate, double minimum, int dir, double q) {
    Walk w;
    const double cutoff = minimum + q;
    // Steps outward are taken on Fisher's z = atanh(rho), where the profile
    // is closer to a parabola and the bound lies at infinity.
    const double z0 = std::atanh(estimate);
    const double zmax = std::atanh(kRhoHigh);
    w.a = estimate;
    w.fa = minimum - cutoff;
    double h = 0.05;
    for (int k = 0; k < 64; ++k) {
        const double z = z0 + dir * h;
        const bool last = dir * z >= zmax;
        w.b = last ? dir * kRhoHigh : std::tanh(z);
        if (dir * (w.b - w.a) <= 0) {  // the estimate lies at the bound
            w.b = w.a;
            w.fb = w.fa;
            break;
        }
        w.fb = g2(w.b) - cutoff;
        ++w.evaluations;
        if (w.fb >= 0) {
            w.bracketed = true;
            break;
        }
        w.a = w.b;
        w.fa = w.fb;
        if (last) break;
        // The next step from the curvature the parabola through the
        // estimate and this point gives, at least doubled.
        const double rise = w.fb + q;
        const double guess = rise > 0 ? h * std::sqrt(q / rise) * 1.2 : 4 * h;
        h = std::max(2 * h, std::min(guess, 16 * h));
    }
    return w;
}

}  // namespace

RhoInterval interval(ProfileFunction g2, double estimate, double minimum, double level) {
    RhoInterval out;
    out.level = level;
    const double q = chi_squared_1_quantile(level);
    out.g2_minimum = minimum;
    out.cutoff = minimum + q;
    const double cutoff = out.cutoff;
    auto excess = [&](double rho) { return g2(rho) - cutoff; };

    for (int dir : {1, -1}) {
        double& end = dir > 0 ? out.upper : out.lower;
        double& g2_end = dir > 0 ? out.g2_upper : out.g2_lower;
        bool& at_bound = dir > 0 ? out.upper_at_bound : out.lower_at_bound;

        const Walk w = walk(g2, estimate, minimum, dir, q);
        out.evaluations += w.evaluations;
        if (!w.bracketed) {
            at_bound = true;
            end = dir;
            g2_end = w.fb + cutoff;
            continue;
        }
        double fr = 0;
        end = brent(excess, w.a, w.fa, w.b, w.fb, fr, out.evaluations);
        g2_end = fr + cutoff;
    }
    return out;
}

RhoInterval interval_around(ProfileFunction g2, double estimate, double level) {
    const double at = std::min(std::max(estimate, -kRhoHigh), kRhoHigh);
    return interval(g2, at, g2(at), level);
}

bool reaches_bound(ProfileFunction g2, double estimate, double minimum, double level, int dir) {
    return !walk(g2, estimate, minimum, dir, chi_squared_1_quantile(level)).bracketed;
}

bool at_boundary(ProfileFunction g2, double estimate, double variance) {
    const double rho = std::min(std::max(estimate, -kRhoHigh), kRhoHigh);
    if (std::isfinite(variance) && variance > 0 && std::fabs(rho) + 3 * std::sqrt(variance) < kRhoHigh) return false;
    return reaches_bound(g2, rho, g2(rho), kBoundaryLevel, rho >= 0 ? 1 : -1);
}


}  // namespace quorvant::profile
