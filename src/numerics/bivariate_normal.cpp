#include "numerics/bivariate_normal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvant {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717958647693;
constexpr double kSqrtTwoPi = 2.50662827463100050242;

// Gauss-Legendre nodes (the negative half of each symmetric rule) and their
// weights for 6, 12 and 20 points, as Genz's BVND uses them (Genz, A. 2004,
// "Numerical computation of rectangular bivariate and trivariate normal and
// t probabilities", Statistics and Computing 14, 251-260). The values are
// the rules' exact nodes and weights rounded to double (computed again with
// numpy.polynomial.legendre.leggauss; tools/bivariate-normal-reference.py).
constexpr double kX6[3] = {-0.932469514203152, -0.6612093864662645, -0.23861918608319693};
constexpr double kW6[3] = {0.17132449237916975, 0.36076157304813894, 0.46791393457269137};
constexpr double kX12[6] = {-0.9815606342467192, -0.9041172563704748, -0.7699026741943047,
                            -0.5873179542866175, -0.3678314989981802, -0.1252334085114689};
constexpr double kW12[6] = {0.04717533638651202, 0.10693932599531888, 0.1600783285433461,
                            0.20316742672306565, 0.23349253653835464, 0.2491470458134027};
constexpr double kX20[10] = {-0.9931285991850949, -0.9639719272779138, -0.9122344282513258, -0.8391169718222188,
                             -0.7463319064601508, -0.636053680726515,  -0.5108670019508271, -0.37370608871541955,
                             -0.2277858511416451, -0.07652652113349734};
constexpr double kW20[10] = {0.017614007139153273, 0.04060142980038622, 0.06267204833410944, 0.08327674157670467,
                             0.10193011981724026,  0.11819453196151825, 0.13168863844917653, 0.14209610931838187,
                             0.14917298647260366,  0.15275338713072578};

/// The singular cases: P(X > h, Y > k) when Y = X (r = 1) or Y = -X (r = -1).
double singular_upper(double h, double k, double r) {
    if (r > 0) return normal_cdf(-std::max(h, k));
    // X > h and -X > k: h < X < -k.
    return std::max(0.0, normal_cdf(-k) - normal_cdf(h));
}

}  // namespace

double normal_cdf(double z) { return 0.5 * std::erfc(-z / 1.41421356237309504880); }

BivariateNormal::BivariateNormal(double r) : r_(r) {
    if (std::isnan(r) || r < -1 || r > 1 || r == 1 || r == -1) return;
    const double* x;
    const double* w;
    const double ar = std::fabs(r);
    if (ar < 0.3) {
        x = kX6, w = kW6, n_ = 3;
    } else if (ar < 0.75) {
        x = kX12, w = kW12, n_ = 6;
    } else {
        x = kX20, w = kW20, n_ = 10;
    }
    for (int i = 0; i < n_; ++i) w_[i] = w[i];
    near_one_ = !(ar < 0.925);
    if (!near_one_) {
        asr_ = std::asin(r);
        for (int i = 0; i < n_; ++i) {
            for (int side : {-1, 1}) {
                const int q = 2 * i + (side + 1) / 2;
                const double sn = std::sin(asr_ * (side * x[i] + 1) / 2);
                sn_[q] = sn;
                one_minus_sn2_[q] = 1 - sn * sn;
            }
        }
        return;
    }
    as_ = (1 - r) * (1 + r);
    a_ = std::sqrt(as_);
    const double a = a_ / 2;
    for (int i = 0; i < n_; ++i) {
        for (int side : {-1, 1}) {
            const int q = 2 * i + (side + 1) / 2;
            const double xs = (a * (side * x[i] + 1)) * (a * (side * x[i] + 1));
            xs_[q] = xs;
            rs_[q] = std::sqrt(1 - xs);
        }
    }
}

double BivariateNormal::upper(double h, double k) const { return upper(h, k, nullptr, nullptr); }

double BivariateNormal::cdf(double h, double k, double cdf_h, double cdf_k) const {
    // P(X > -h) = Phi(h): the caller's values are the upper tails of -h and -k.
    return upper(-h, -k, &cdf_h, &cdf_k);
}

double BivariateNormal::upper(double h, double k, const double* upper_h, const double* upper_k) const {
    // P(X > h) and P(Y > k), the caller's where given.
    auto tail_h = [&] { return upper_h ? *upper_h : normal_cdf(-h); };
    auto tail_k = [&] { return upper_k ? *upper_k : normal_cdf(-k); };
    const double r = r_;
    if (std::isnan(h) || std::isnan(k) || std::isnan(r) || r < -1 || r > 1)
        return std::numeric_limits<double>::quiet_NaN();
    // Infinite limits: the event is certain or empty in that variable.
    if (h == -INFINITY) return tail_k();
    if (k == -INFINITY) return tail_h();
    if (h == INFINITY || k == INFINITY) return 0.0;
    if (r == 1 || r == -1) return singular_upper(h, k, r);

    double hk = h * k;
    double bvn = 0;
    if (!near_one_) {
        // Drezner and Wesolowsky: the integral of the density's derivative
        // over the correlation from 0 to r, in the variable asin; the sines
        // of the nodes depend on r alone.
        const double hs = (h * h + k * k) / 2;
        for (int q = 0; q < 2 * n_; ++q) bvn += w_[q / 2] * std::exp((sn_[q] * hk - hs) / one_minus_sn2_[q]);
        return bvn * asr_ / (4 * kPi) + tail_h() * tail_k();
    }

    // Near |r| = 1: the singular case and the integral of the difference
    // from it over sqrt(1 - r^2), with a series for the part near the
    // singular end.
    double kk = k;
    if (r < 0) {
        kk = -k;
        hk = -hk;
    }
    const double as = as_;
    const double bs = (h - kk) * (h - kk);
    const double c = (4 - hk) / 8;
    const double d = (12 - hk) / 16;
    bvn = a_ * std::exp(-(bs / as + hk) / 2) * (1 - c * (bs - as) * (1 - d * bs / 5) / 3 + c * d * as * as / 5);
    if (hk > -160) {
        const double b = std::sqrt(bs);
        bvn -= std::exp(-hk / 2) * kSqrtTwoPi * normal_cdf(-b / a_) * b * (1 - c * bs * (1 - d * bs / 5) / 3);
    }
    const double a = a_ / 2;
    for (int q = 0; q < 2 * n_; ++q) {
        const double xs = xs_[q];
        const double rs = rs_[q];
        const double asr = -(bs / xs + hk) / 2;
        if (asr > -100) {
            bvn += a * w_[q / 2] * std::exp(asr) *
                   (std::exp(-hk * (1 - rs) / (2 * (1 + rs))) / rs - (1 + c * xs * (1 + d * xs)));
        }
    }
    bvn = -bvn / kTwoPi;
    if (r > 0) return std::max(0.0, bvn + normal_cdf(-std::max(h, kk)));
    bvn = -bvn;
    if (kk > h) bvn += normal_cdf(kk) - normal_cdf(h);
    return std::max(0.0, bvn);
}

double bivariate_normal_upper(double h, double k, double r) {
    if (std::isnan(h) || std::isnan(k) || std::isnan(r) || r < -1 || r > 1)
        return std::numeric_limits<double>::quiet_NaN();
    // Infinite limits: the event is certain or empty in that variable.
    if (h == -INFINITY) return normal_cdf(-k);
    if (k == -INFINITY) return normal_cdf(-h);
    if (h == INFINITY || k == INFINITY) return 0.0;
    if (r == 1 || r == -1) return singular_upper(h, k, r);

    const double* x;
    const double* w;
    int n;
    const double ar = std::fabs(r);
    if (ar < 0.3) {
        x = kX6, w = kW6, n = 3;
    } else if (ar < 0.75) {
        x = kX12, w = kW12, n = 6;
    } else {
        x = kX20, w = kW20, n = 10;
    }

    double hk = h * k;
    double bvn = 0;
    if (ar < 0.925) {
        // Drezner and Wesolowsky: the integral of the density's derivative
        // over the correlation from 0 to r, in the variable asin.
        const double hs = (h * h + k * k) / 2;
        const double asr = std::asin(r);
        for (int i = 0; i < n; ++i) {
            for (int side : {-1, 1}) {
                const double sn = std::sin(asr * (side * x[i] + 1) / 2);
                bvn += w[i] * std::exp((sn * hk - hs) / (1 - sn * sn));
            }
        }
        return bvn * asr / (4 * kPi) + normal_cdf(-h) * normal_cdf(-k);
    }

    // Near |r| = 1: the singular case and the integral of the difference
    // from it over sqrt(1 - r^2), with a series for the part near the
    // singular end.
    double kk = k;
    if (r < 0) {
        kk = -k;
        hk = -hk;
    }
    const double as = (1 - r) * (1 + r);
    double a = std::sqrt(as);
    const double bs = (h - kk) * (h - kk);
    const double c = (4 - hk) / 8;
    const double d = (12 - hk) / 16;
    bvn = a * std::exp(-(bs / as + hk) / 2) * (1 - c * (bs - as) * (1 - d * bs / 5) / 3 + c * d * as * as / 5);
    if (hk > -160) {
        const double b = std::sqrt(bs);
        bvn -= std::exp(-hk / 2) * kSqrtTwoPi * normal_cdf(-b / a) * b * (1 - c * bs * (1 - d * bs / 5) / 3);
    }
    a = a / 2;
    for (int i = 0; i < n; ++i) {
        for (int side : {-1, 1}) {
            const double xs = (a * (side * x[i] + 1)) * (a * (side * x[i] + 1));
            const double rs = std::sqrt(1 - xs);
            const double asr = -(bs / xs + hk) / 2;
            if (asr > -100) {
                bvn += a * w[i] * std::exp(asr) *
                       (std::exp(-hk * (1 - rs) / (2 * (1 + rs))) / rs - (1 + c * xs * (1 + d * xs)));
            }
        }
    }
    bvn = -bvn / kTwoPi;
    if (r > 0) return std::max(0.0, bvn + normal_cdf(-std::max(h, kk)));
    bvn = -bvn;
    if (kk > h) bvn += normal_cdf(kk) - normal_cdf(h);
    return std::max(0.0, bvn);
}

double bivariate_normal_cdf(double h, double k, double r) {
    // P(X <= h, Y <= k) = P(-X >= -h, -Y >= -k), and (-X, -Y) has the same
    // correlation.
    return bivariate_normal_upper(-h, -k, r);
}

double bivariate_normal_rectangle(double a1, double b1, double a2, double b2, double r) {
    const double p = bivariate_normal_cdf(b1, b2, r) - bivariate_normal_cdf(a1, b2, r) -
                     bivariate_normal_cdf(b1, a2, r) + bivariate_normal_cdf(a1, a2, r);
    return p > 0 ? p : 0.0;
}

}  // namespace quorvant
