// The standard normal distribution: tail areas (AS 66, I. D. Hill, Applied
// Statistics 22, 1973) and percentage points (AS 241, M. J. Wichura, Applied
// Statistics 37, 1988, the 16-digit version PPND16).
//
// Both routines are evaluated with the operations in the published order:
// the objective and the report depend on the exact bits they return.

#include "numerics/normal.h"

#include <cmath>

namespace quorvant {
namespace {

// --- AS 66 ------------------------------------------------------------------
// Beyond kLtone the lower-side area is taken as 0 (its complement as exactly 1);
// beyond kUtzero the upper-side area is taken as 0. At or below kCon the central
// rational approximation is used, above it the tail continued fraction.
constexpr double kLtone = 7.0;
constexpr double kUtzero = 18.66;
constexpr double kCon = 1.28;

// AS 66 coefficients in the double-precision layout (p, q, r, a1-a3, b1-b2,
// c1-c6, d1-d5), signs included, with the digits of the StatLib apstat/66
// ALNORM. Hill's printed q is 0.399903438504 and b1 -29.8213557808; the
// StatLib digits are the ones this program has always computed with. With
// them the central formula's absolute error grows to 1.29e-8 at |z| = 1.28
// (6.7e-9 at |z| = 1), where it meets the tail formula in a step of that size,
// the largest error anywhere; the tail formula is within 4e-12 absolutely
// (8.5e-13 from |z| = 2 on) and 5e-11 relatively. Every other digit is Hill's.
constexpr double kP = 0.398942280444;
constexpr double kQ = 0.39990348504;
constexpr double kR = 0.398942280385;
constexpr double kA1 = 5.75885480458;
constexpr double kA2 = 2.62433121679;
constexpr double kA3 = 5.92885724438;
constexpr double kB1 = -29.8213557807;
constexpr double kB2 = 48.6959930692;
constexpr double kC1 = -3.8052E-8;
constexpr double kC2 = 3.98064794E-4;
constexpr double kC3 = -0.151679116635;
constexpr double kC4 = 4.8385912808;
constexpr double kC5 = 0.742380924027;
constexpr double kC6 = 3.99019417011;
constexpr double kD1 = 1.00000615302;
constexpr double kD2 = 1.98615381364;
constexpr double kD3 = 5.29330324926;
constexpr double kD4 = -15.1508972451;
constexpr double kD5 = 30.789933034;

/// The AS 66 kernel. PHI, the innermost operation of the objective, gets its
/// own copy of it with `upper` folded to false: one exponential at most, a
/// fixed count of operations, no loop.
inline double alnorm_imp(double x, bool upper) {
    bool up = upper;
    double z = x;
    if (z < 0.0) {
        up = !up;
        z = -z;
    }
    double result;
    if (z > kLtone && (!up || z > kUtzero)) {
        result = 0.0;
    } else {
        const double y = 0.5 * z * z;
        if (z <= kCon) {
            result = 0.5 - z * (kP - kQ * y / (y + kA1 + kB1 / (y + kA2 + kB2 / (y + kA3))));
        } else {
            result = kR * std::exp(-y) /
                     (z + kC1 +
                      kD1 / (z + kC2 + kD2 / (z + kC3 + kD3 / (z + kC4 + kD4 / (z + kC5 + kD5 / (z + kC6))))));
        }
    }
    if (!up) result = 1.0 - result;
    return result;
}

// --- AS 241 (PPND16) ----------------------------------------------------------
// Central region |p - 0.5| <= kSplit1, in r = kConst1 - q^2; tails in
// r = sqrt(-ln(min(p, 1 - p))): intermediate for r <= kSplit2 (in r - kConst2),
// far tail beyond (in r - kSplit2), i.e. for min(p, 1 - p) below e^-25.
constexpr double kSplit1 = 0.425;
constexpr double kSplit2 = 5.0;
constexpr double kConst1 = 0.180625;  // kSplit1 squared
constexpr double kConst2 = 1.6;

// Wichura's coefficients for the 16-digit version, printed digits kept as they
// stand (relative accuracy about 1e-16 over the whole range). The StatLib copy
// checks them with hash sums of the mantissas: AB 55.8831928806149014439,
// CD 49.33206503301610289036, EF 47.52583317549289671629.
// Central region: A0-A7 over 1, B1-B7.
constexpr double kA[8] = {
    3.3871328727963666080E+00, 1.3314166789178437745E+02, 1.9715909503065514427E+03,
    1.3731693765509461125E+04, 4.5921953931549871457E+04, 6.7265770927008700853E+04,
    3.3430575583588128105E+04, 2.5090809287301226727E+03};
constexpr double kB[8] = {
    1.0,                       4.2313330701600911252E+01, 6.8718700749205790830E+02,
    5.3941960214247511077E+03, 2.1213794301586595867E+04, 3.9307895800092710610E+04,
    2.8729085735721942674E+04, 5.2264952788528545610E+03};
// Intermediate tail: C0-C7 over 1, D1-D7.
constexpr double kC[8] = {
    1.42343711074968357734E+00, 4.63033784615654529590E+00, 5.76949722146069140550E+00,
    3.64784832476320460504E+00, 1.27045825245236838258E+00, 2.41780725177450611770E-01,
    2.27238449892691845833E-02, 7.74545014278341407640E-04};
constexpr double kD[8] = {
    1.0,                        2.05319162663775882187E+00, 1.67638483018380384940E+00,
    6.89767334985100004550E-01, 1.48103976427480074590E-01, 1.51986665636164571966E-02,
    5.47593808499534494600E-04, 1.05075007164441684324E-09};
// Far tail: E0-E7 over 1, F1-F7.
constexpr double kE[8] = {
    6.65790464350110377720E+00, 5.46378491116411436990E+00, 1.78482653991729133580E+00,
    2.96560571828504891230E-01, 2.65321895265761230930E-02, 1.24266094738807843860E-03,
    2.71155556874348757815E-05, 2.01033439929228813265E-07};
constexpr double kF[8] = {
    1.0,                        5.99832206555887937690E-01, 1.36929880922735805310E-01,
    1.48753612908506148525E-02, 7.86869131145613259100E-04, 1.84631831751005468180E-05,
    1.42151175831644588870E-07, 2.04426310338993978564E-15};

/// Horner's rule from the highest coefficient down:
/// ((((((c7 r + c6) r + c5) r + c4) r + c3) r + c2) r + c1) r + c0.
inline double horner7(const double (&c)[8], double r) {
    return ((((((c[7] * r + c[6]) * r + c[5]) * r + c[4]) * r + c[3]) * r + c[2]) * r + c[1]) * r + c[0];
}

}  // namespace

double ALNORM(double x, bool upper) { return alnorm_imp(x, upper); }

double PHI(double z) { return alnorm_imp(z, false); }

double PPND16(double p, int& fault) {
    if (std::isnan(p)) {  // outside (0, 1) like any p the tails refuse
        fault = 1;
        return 0.0;
    }
    fault = 0;
    const double q = p - 0.5;
    if (std::fabs(q) <= kSplit1) {
        const double r = kConst1 - q * q;
        return q * horner7(kA, r) / horner7(kB, r);
    }
    double r = q < 0.0 ? p : 1.0 - p;
    if (r <= 0.0) {
        fault = 1;
        return 0.0;
    }
    r = std::sqrt(-std::log(r));
    double result;
    if (r <= kSplit2) {
        r = r - kConst2;
        result = horner7(kC, r) / horner7(kD, r);
    } else {
        r = r - kSplit2;
        result = horner7(kE, r) / horner7(kF, r);
    }
    if (q < 0.0) result = -result;
    return result;
}

}  // namespace quorvant
