// Upper-tail probability of chi-squared: the incomplete gamma integral
// (AS 239, B. L. Shea, Applied Statistics 37, 1988) over the log-gamma function
// of CACM Algorithm 291 (M. C. Pike and I. D. Hill, 1966), with the normal tail
// area of AS 66 for very large shape parameters. Operations in the published
// order; the report prints these probabilities to four decimals.

#include "numerics/chisq.h"

#include <algorithm>
#include <cmath>

#include "numerics/normal.h"

namespace quorvant {
namespace {

// --- AS 239 -------------------------------------------------------------------
constexpr double kTol = 1.0E-14;     // convergence of the series and the continued fraction
constexpr double kXbig = 1.0E+8;     // x above this: the integral is 1
constexpr double kPlimit = 1000.0;   // shape above this: Wilson-Hilferty normal approximation
constexpr double kElimit = -88.0;    // exponent below this: exp(arg) taken as 0
constexpr double kOflo = 1.0E+37;    // continued-fraction terms rescaled at this magnitude
constexpr double kRescale = 1.0E-37; // ... by this factor, so they never overflow

// --- ACM 291 ------------------------------------------------------------------
// Stirling's series for ln Gamma(y), y >= 7, after shifting small arguments up
// by the recurrence. The published constants are single-precision literals, and
// their float values (not the decimal ones) are what the computation has always
// used: ln sqrt(2 pi) alone is low by 1.56e-8, so ALOGAM runs low by about
// 1.5e-8 for every argument, and the printed probabilities depend on those bits.
constexpr double kLnSqrt2Pi = double(0.918938533204673f);   // single precision, as published
constexpr double kStirling4 = double(0.000595238095238f);   // single precision, as published
constexpr double kStirling3 = double(0.000793650793651f);   // single precision, as published
constexpr double kStirling2 = double(0.002777777777778f);   // single precision, as published
constexpr double kStirling1 = double(0.083333333333333f);   // single precision, as published
constexpr double kShift = 7.0;

}  // namespace

double ALOGAM(double x, int& fault) {
    if (!(x > 0.0)) {  // also NaN
        fault = 1;
        return 0.0;
    }
    fault = 0;
    if (std::isinf(x)) return x;  // Stirling's series would give inf - inf
    double y = x;
    double f = 0.0;
    if (y < kShift) {
        // Shift y up to the first value >= 7; f keeps the product x (x+1) ...
        // of the skipped factors, and then ln Gamma(x) = ln Gamma(y) - ln f.
        f = y;
        for (;;) {
            y = y + 1.0;
            if (y >= kShift) break;
            f = f * y;
        }
        f = -std::log(f);
    }
    const double z = 1.0 / (y * y);
    return f + (y - 0.5) * std::log(y) - y + kLnSqrt2Pi +
           (((-kStirling4 * z + kStirling3) * z - kStirling2) * z + kStirling1) / y;
}

double GAMMAD(double x, double p, int& fault) {
    // Written so that NaN fails it too: the continued fraction below would
    // never meet its convergence test with a NaN.
    if (!(p > 0.0) || !(x >= 0.0)) {
        fault = 1;
        return 0.0;
    }
    fault = 0;
    if (x == 0.0) return 0.0;

    // Very large shape: the Wilson-Hilferty cube-root transformation to a
    // standard normal deviate.
    if (p > kPlimit) {
        const double w = 3.0 * std::sqrt(p) * (std::pow(x / p, 1.0 / 3.0) + 1.0 / (9.0 * p) - 1.0);
        return ALNORM(w, false);
    }
    if (x > kXbig) return 1.0;

    int lgfault = 0;  // the arguments of ALOGAM below are positive
    if (x <= 1.0 || x < p) {
        // Pearson's series for the lower integral, which converges fast here.
        double arg = p * std::log(x) - x - ALOGAM(p + 1.0, lgfault);
        double c = 1.0;
        double sum = 1.0;
        double a = p;
        do {
            a = a + 1.0;
            c = c * x / a;
            sum = sum + c;
        } while (c > kTol);
        arg = arg + std::log(sum);
        return arg >= kElimit ? std::exp(arg) : 0.0;
    }

    // Legendre's continued fraction for the upper integral, evaluated by the
    // three-term recurrence of its convergents pn5/pn6.
    double arg = p * std::log(x) - x - ALOGAM(p, lgfault);
    double a = 1.0 - p;
    double b = a + x + 1.0;
    double c = 0.0;
    double pn1 = 1.0;
    double pn2 = x;
    double pn3 = x + 1.0;
    double pn4 = x * b;
    double g = pn3 / pn4;
    for (;;) {
        a = a + 1.0;
        b = b + 2.0;
        c = c + 1.0;
        const double an = a * c;
        const double pn5 = b * pn3 - an * pn1;
        const double pn6 = b * pn4 - an * pn2;
        if (pn6 != 0.0) {
            const double rn = pn5 / pn6;
            if (std::fabs(g - rn) <= std::min(kTol, kTol * rn)) break;
            g = rn;
        }
        pn1 = pn3;
        pn2 = pn4;
        pn3 = pn5;
        pn4 = pn6;
        if (std::fabs(pn5) >= kOflo) {
            pn1 = pn1 * kRescale;
            pn2 = pn2 * kRescale;
            pn3 = pn3 * kRescale;
            pn4 = pn4 * kRescale;
        }
    }
    arg = arg + std::log(g);
    return arg >= kElimit ? 1.0 - std::exp(arg) : 1.0;
}

double CHISIG(double x, double df) {
    if (std::isnan(x) || std::isnan(df)) return x + df;  // NaN: no probability
    int fault = 0;  // a fault leaves GAMMAD = 0, so the tail is 1
    return 1.0 - GAMMAD(x / 2.0, df / 2.0, fault);
}

}  // namespace quorvant
