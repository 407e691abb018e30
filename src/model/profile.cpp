#include "model/profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/normal.h"
#include "model/objfun.h"

namespace quorvant::profile {
namespace {

inline constexpr double kFloor = 1.0E-10;              // smallest expected count, as in the objective
inline constexpr double kRhoHigh = kRhoBound;  // the search's bound of |rho|
inline constexpr double kRhoLow = double(1.0E-6f);
inline constexpr int kMaxThresholds = 2 * (MAXCAT - 1);
inline constexpr double kInvRoot2Pi = 0.398942280401432677939946059934;

// The minimisation over the thresholds stops when the decrease Fisher
// scoring predicts for its next step falls below this (in units of G2),
// far under the 1e-4 the interval's ends are held to.
inline constexpr double kPredictedDecrease = 1e-11;
inline constexpr int kMaxScoringSteps = 200;
inline constexpr int kMaxHalvings = 60;

}  // namespace

/// The working state of the profile: a copy of the fitted state that each
/// evaluation overwrites, the thresholds of the ladder (below), and the
/// arrays of the scoring steps. Fixed extents throughout.
///
/// Close to |rho| = 1 the latent responses hardly spread about the 51 grid
/// points, G2 changes with a threshold only near a grid point, and a
/// minimisation started far away can stop on a flat step. The thresholds at
/// a rho are therefore always started from those at a nearby rho on the
/// ladder: the points ẑ + k h of Fisher's z = atanh(rho) out from the
/// estimate ẑ, each minimised from the one before it. The start depends only
/// on rho, so the profile is a function of rho alone, whatever was
/// evaluated before.
struct Profile::Work {
    static constexpr double kRung = 0.1;  ///< h, the spacing of the ladder in z
    static constexpr int kRungs = 160;    ///< enough to reach the bound from any estimate

    ModelState s;
    bool joint = false;
    int nthr = 0;  ///< thresholds re-estimated (joint estimation)
    double fitted_rho = 0;
    double fitted_z = 0;
    /// ladder[side][k]: the thresholds at rung k on the side (0 up, 1 down);
    /// rung 0 is the estimate. built[side]: rungs computed so far.
    double ladder[2][kRungs][kMaxThresholds]{};
    int built[2]{};

    double thr[kMaxThresholds]{};    ///< the current thresholds
    double trial[kMaxThresholds]{};
    double deriv[MAXPAT][kMaxThresholds]{};  ///< d p(cell) / d threshold
    double dphi[NRATERS][MAXCAT + 1][NCLASS]{};  ///< the normal density term of each threshold at each point
    double grad[kMaxThresholds]{};
    double info[kMaxThresholds * kMaxThresholds]{};
    double chol[kMaxThresholds * kMaxThresholds]{};
    double step[kMaxThresholds]{};
};

namespace {

using Work = Profile::Work;

/// Thresholds of rater 1 (i = 1) or 2 before those of rater i in the
/// parameter vector (after rho).
int offset(const ModelState& s, int i) { return i == 1 ? 0 : s.NCATR(1) - 1; }

/// Places the thresholds t in X(2..), where the objective reads them.
void put_thresholds(ModelState& s, const double* t, int n) {
    for (int m = 0; m < n; ++m) s.X(m + 2) = t[m];
}

/// Each rater's thresholds are finite and strictly increase.
bool ordered(const ModelState& s, const double* t) {
    for (int i = 1; i <= NRATERS; ++i) {
        const double* r = t + offset(s, i);
        const int n = s.NCATR(i) - 1;
        for (int k = 1; k < n; ++k)
            if (!(r[k] > r[k - 1])) return false;
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(r[k])) return false;
    }
    return true;
}

/// The gradient of G2 over the thresholds and the expected information
/// (twice the Fisher information of the table, the expected second
/// derivatives of G2), at the point the state was last evaluated at.
void score(Work& w) {
    ModelState& s = w.s;
    const int n = w.nthr;
    const double r = s.RHO(1);
    const double root = std::sqrt(r);
    const double scale = std::sqrt((1 - r) / r);
    const double slope = 1 / std::sqrt(1 - r);

    // d PHI(z) / d threshold at each point; z as the objective forms it.
    for (int i = 1; i <= NRATERS; ++i) {
        const bool reflected = (i == 2 && s.NEGCOR == 1);
        for (int k = 2; k <= s.NCATR(i); ++k) {
            const double a = s.THR(i, k) / root;
            for (int c = 1; c <= NCLASS; ++c) {
                const double z = reflected ? (-a - s.grid.YCLASS(c)) / scale : (a - s.grid.YCLASS(c)) / scale;
                w.dphi[i - 1][k][c - 1] = kInvRoot2Pi * std::exp(-0.5 * z * z) * slope;
            }
        }
    }
    // Threshold k of a rater raises the probability of its category k - 1
    // and lowers that of category k by the same amount, with or without the
    // reflection; the last category is the complement and follows.
    for (int j = 1; j <= s.NPAT; ++j) {
        double* d = w.deriv[j - 1];
        for (int m = 0; m < n; ++m) d[m] = 0;
        const int k1 = s.PAT(j, 1);
        const int k2 = s.PAT(j, 2);
        for (int i = 1; i <= NRATERS; ++i) {
            const int own = i == 1 ? k1 : k2;
            const int other = i == 1 ? k2 : k1;
            const int o = 3 - i;
            const int base = offset(s, i) - 2;  // index of threshold k is base + k
            for (int k : {own + 1, own}) {
                if (k < 2 || k > s.NCATR(i)) continue;
                double sum = 0;
                for (int c = 1; c <= NCLASS; ++c)
                    sum += s.grid.PCLASS(c) * w.dphi[i - 1][k][c - 1] * s.grid.PCOND(o, c, other);
                d[base + k] = (k == own + 1) ? sum : -sum;
            }
        }
    }
    for (int a = 0; a < n; ++a) {
        w.grad[a] = 0;
        for (int b = 0; b < n; ++b) w.info[a * n + b] = 0;
    }
    for (int j = 1; j <= s.NPAT; ++j) {
        if (!(s.EXPF(j) > kFloor)) continue;  // at the floor G2 does not move with the thresholds
        const double p = s.EXPF(j) / s.NTOT;
        const double* d = w.deriv[j - 1];
        for (int a = 0; a < n; ++a) {
            if (d[a] == 0) continue;
            w.grad[a] += -2 * s.OBS(j) * d[a] / p;
            const double da = 2 * s.NTOT * d[a] / p;
            for (int b = 0; b < n; ++b) w.info[a * n + b] += da * d[b];
        }
    }
}

/// Solves (info + lambda diag(info)) step = -grad by Cholesky; false when
/// the matrix is not positive definite.
bool solve(Work& w, double lambda) {
    const int n = w.nthr;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) w.chol[a * n + b] = w.info[a * n + b] + (a == b ? lambda * w.info[a * n + a] : 0);
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b <= a; ++b) {
            double sum = w.chol[a * n + b];
            for (int k = 0; k < b; ++k) sum -= w.chol[a * n + k] * w.chol[b * n + k];
            if (a == b) {
                if (!(sum > 0) || !std::isfinite(sum)) return false;
                w.chol[a * n + a] = std::sqrt(sum);
            } else {
                w.chol[a * n + b] = sum / w.chol[b * n + b];
            }
        }
    }
    for (int a = 0; a < n; ++a) {
        double sum = -w.grad[a];
        for (int k = 0; k < a; ++k) sum -= w.chol[a * n + k] * w.step[k];
        w.step[a] = sum / w.chol[a * n + a];
    }
    for (int a = n - 1; a >= 0; --a) {
        double sum = w.step[a];
        for (int k = a + 1; k < n; ++k) sum -= w.chol[k * n + a] * w.step[k];
        w.step[a] = sum / w.chol[a * n + a];
    }
    for (int a = 0; a < n; ++a)
        if (!std::isfinite(w.step[a])) return false;
    return true;
}

/// Minimises G2 over the thresholds from w.thr with the correlation in the
/// state held: Fisher scoring, damped when the information is not positive
/// definite, each step halved until G2 does not rise and the thresholds stay
/// in order. Leaves the best thresholds in w.thr; returns their G2.
double minimise_thresholds(Work& w) {
    ModelState& s = w.s;
    const int n = w.nthr;
    put_thresholds(s, w.thr, n);
    evaluate_model(s);
    double f = s.G2;
    for (int iter = 0; iter < kMaxScoringSteps; ++iter) {
        score(w);
        bool solved = false;
        for (double lambda = 0; lambda < 1e12; lambda = lambda == 0 ? 1e-10 : lambda * 100) {
            if (solve(w, lambda)) {
                solved = true;
                break;
            }
        }
        if (!solved) break;
        double predicted = 0;
        for (int a = 0; a < n; ++a) predicted -= w.grad[a] * w.step[a];
        if (!(predicted > kPredictedDecrease)) break;
        double t = 1;
        bool accepted = false;
        for (int h = 0; h < kMaxHalvings; ++h, t *= 0.5) {
            for (int a = 0; a < n; ++a) w.trial[a] = w.thr[a] + t * w.step[a];
            if (!ordered(s, w.trial)) continue;
            put_thresholds(s, w.trial, n);
            evaluate_model(s);
            if (s.G2 <= f) {
                accepted = true;
                break;
            }
        }
        if (!accepted) break;
        const double gain = f - s.G2;
        f = s.G2;
        for (int a = 0; a < n; ++a) w.thr[a] = w.trial[a];
        if (t == 1 && gain < kPredictedDecrease) break;
    }
    // The state describes the thresholds returned.
    put_thresholds(s, w.thr, n);
    evaluate_model(s);
    return s.G2;
}


/// Sets the correlation of the state to the signed rho (0 < |rho| < 1).
void hold_rho(ModelState& s, double rho) {
    s.NEGCOR = rho < 0 ? 1 : 0;
    s.X(1) = std::fabs(rho);
}

/// The thresholds minimised at the signed rho from `start`, left in w.thr;
/// their G2.
double minimise_at(Work& w, double rho, const double* start) {
    hold_rho(w.s, rho);
    for (int m = 0; m < w.nthr; ++m) w.thr[m] = start[m];
    return minimise_thresholds(w);
}

}  // namespace

Profile::Profile(const ModelState& fitted) : w_(std::make_unique<Work>()) {
    Work& w = *w_;
    w.s = fitted;
    ModelState& s = w.s;
    s.grid.RHO_CLAMPED = false;
    w.joint = s.TWOSTEP != 1;
    w.nthr = w.joint ? (s.NCATR(1) - 1) + (s.NCATR(2) - 1) : 0;
    for (int side = 0; side < 2; ++side) {
        for (int m = 0; m < w.nthr; ++m) w.ladder[side][0][m] = s.X(m + 2);
        w.built[side] = 1;
    }
    // The signed correlation, within the bounds the model is evaluated in.
    const double r = std::min(std::max(s.X(1), -kRhoHigh), kRhoHigh);
    w.fitted_rho = signed_correlation(s, r);
    w.fitted_z = std::atanh(w.fitted_rho);
    estimate_ = w.fitted_rho;
    minimum_ = g2(estimate_);
    have_minimum_ = true;
}

Profile::~Profile() = default;

double Profile::g2(double rho) {
    Work& w = *w_;
    ModelState& s = w.s;
    if (rho == 0) return s.G2IND;
    // The minimum again: the same steps from the same start give it.
    if (have_minimum_ && rho == estimate_) return minimum_;
    rho = std::max(std::min(rho, kRhoHigh), -kRhoHigh);
    if (!w.joint) {
        hold_rho(s, rho);
        evaluate_model(s);
        return s.G2;
    }
    // The rung at or just inside rho, built out from the estimate as far as
    // needed.
    const double dz = std::atanh(rho) - w.fitted_z;
    const int side = dz >= 0 ? 0 : 1;
    const int rung = std::min(static_cast<int>(std::floor(std::fabs(dz) / Work::kRung)), Work::kRungs - 1);
    for (int k = w.built[side]; k <= rung; ++k) {
        double at = std::tanh(w.fitted_z + (side == 0 ? 1 : -1) * k * Work::kRung);
        if (at == 0) at = side == 0 ? kRhoLow : -kRhoLow;  // independence has no thresholds to carry on
        minimise_at(w, at, w.ladder[side][k - 1]);
        for (int m = 0; m < w.nthr; ++m) w.ladder[side][k][m] = w.thr[m];
        w.built[side] = k + 1;
    }
    return minimise_at(w, rho, w.ladder[side][rung]);
}

RhoInterval Profile::interval(double level) {
    return profile::interval([this](double rho) { return g2(rho); }, estimate_, minimum_, level);
}

}  // namespace quorvant::profile
