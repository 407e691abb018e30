// The normal distribution functions: the published check values (bit for
// bit, since the operations follow the published order), the cut-offs and the
// formula switch of the tail area, its error against an independent
// evaluation over a fine grid, and the inverse against true quantiles.

#include "numerics/normal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace quorvant {
namespace {

struct QuantileRow {
    double p;
    double z;
};
struct SwitchRow {
    double p;
    double value;
    const char* region;
};
#include "normal_values.inc"

constexpr double kEps = std::numeric_limits<double>::epsilon();

/// Phi(z) from the C library's complementary error function, good to a few
/// ulps in both tails; the reference for the grid comparisons.
double exact_phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

/// Standard normal density, for turning an error in Phi into one in z.
double density(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * 3.14159265358979323846); }

/// Error of `actual` in units of the double spacing at `expected`.
double eps_error(double actual, double expected) {
    if (actual == expected) return 0.0;
    return std::fabs(actual - expected) / (kEps * std::fabs(expected));
}

std::string g17(double v) {
    std::ostringstream os;
    os.precision(17);
    os << v;
    return os.str();
}

// --- Tail area ------------------------------------------------------------

// The check values of the coefficient reference sheet (normal-coefficients.md,
// section 3, "with StatLib q, b1" column; computed there in IEEE doubles with
// the operations in the published order and validated against the published
// test output of the double-precision routine). Same order here, so the same
// bits.
TEST(Phi, ReferenceSheetCheckValuesBitForBit) {
    struct Row {
        double z;
        double phi;
    };
    constexpr std::array<Row, 8> rows{{
        {1.0, 8.4134473936935628e-01},
        {1.28, 8.9972741914103271e-01},
        {1.2800001, 8.9972744963427120e-01},
        {-2.0, 2.2750131949025604e-02},
        {-10.0, 7.6198530240085943e-24},
        {0.0, 0.5},
        {7.5, 1.0},
        {-20.0, 0.0},
    }};
    for (const Row& row : rows) EXPECT_EQ(PHI(row.z), row.phi) << "PHI(" << g17(row.z) << ")";
}

TEST(Phi, CutOffsGiveExactZeroAndOne) {
    const double above7 = std::nextafter(7.0, 8.0);
    const double below_utzero = std::nextafter(-18.66, -19.0);
    const double huge = std::numeric_limits<double>::max();
    // Lower tail above 7 is exactly 1 (the upper area is dropped) ...
    for (double z : {above7, 7.5, 10.0, 18.7, 1e6, huge}) EXPECT_EQ(PHI(z), 1.0) << "z = " << g17(z);
    // ... but at 7 itself it is still 1 minus the tail, 1.28e-12.
    EXPECT_NEAR(1.0 - PHI(7.0), 1.279812543885835e-12, 1e-15);
    // Below -18.66 exactly 0; from -18.66 up to -7 the tail continued fraction.
    for (double z : {below_utzero, -20.0, -1e6, -huge}) EXPECT_EQ(PHI(z), 0.0) << "z = " << g17(z);
    for (double z : {-18.66, -15.0, -10.0, -7.5, std::nextafter(-7.0, -8.0), -7.0}) {
        EXPECT_GT(PHI(z), 0.0) << "z = " << g17(z);
        EXPECT_LT(std::fabs(PHI(z) / exact_phi(z) - 1.0), 5e-11) << "z = " << g17(z);
    }
}

TEST(Alnorm, TailsMirrorExactlyAndPhiIsTheLowerTail) {
    for (int k = -2000; k <= 2000; ++k) {
        const double x = k / 100.0;
        EXPECT_EQ(ALNORM(x, true), ALNORM(-x, false)) << "x = " << g17(x);
        EXPECT_EQ(ALNORM(x, false), PHI(x)) << "x = " << g17(x);
    }
    // The upper side is kept down to 18.66, not cut at 7 like the lower one.
    EXPECT_GT(ALNORM(10.0, true), 0.0);
    EXPECT_EQ(ALNORM(10.0, false), 1.0);
    EXPECT_EQ(ALNORM(18.67, true), 0.0);
}

// The central formula (|z| <= 1.28) with these coefficient digits is off by
// 1.29e-8 at 1.28, the tail formula is right there to 4e-12: a step where the
// two meet.
TEST(Phi, StepWhereCentralAndTailFormulasMeet) {
    const double central = 1.28;
    const double tail = 1.2800001;
    EXPECT_NEAR(PHI(central) - exact_phi(central), -1.29e-8, 0.01e-8);
    EXPECT_LT(std::fabs(PHI(tail) - exact_phi(tail)), 5e-12);
    const double step = (PHI(tail) - PHI(central)) - (exact_phi(tail) - exact_phi(central));
    EXPECT_NEAR(step, 1.29e-8, 0.01e-8);
    // Mirrored on the negative side.
    EXPECT_NEAR(PHI(-central) - exact_phi(-central), 1.29e-8, 0.01e-8);
    EXPECT_LT(std::fabs(PHI(-tail) - exact_phi(-tail)), 5e-12);
}

// PHI against erfc over z in [-24, 24] in steps of 2^-12 (196,609 points) plus
// the switch points, each region against its own budget; the largest error
// overall must be the step at |z| = 1.28.
TEST(Phi, ErrorAgainstErfcOverAFineGrid) {
    struct Region {
        const char* name;
        double lo, hi;  // lo < |z| <= hi
        int sign;       // 0 both sides, -1 only z < 0, +1 only z > 0
        bool relative;  // error relative to Phi(z) instead of absolute
        double budget;
        double worst = 0.0;
        double worst_z = 0.0;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double below2 = std::nextafter(2.0, 0.0);
    std::array<Region, 6> regions{{
        {"|z| <= 1.28 (central), absolute", -1.0, 1.28, 0, false, 1.30e-8},
        {"1.28 < |z| < 2, absolute", 1.28, below2, 0, false, 5e-12},
        {"2 <= |z| <= 7, absolute", below2, 7.0, 0, false, 1e-12},
        {"z > 7 (PHI = 1), absolute", 7.0, inf, +1, false, 1.3e-12},
        {"-18.66 <= z < -1.28, relative", 1.28, 18.66, -1, true, 5e-11},
        {"z < -18.66 (PHI = 0), absolute", 18.66, inf, -1, false, 1e-76},
    }};
    double worst = 0.0;
    double worst_z = 0.0;
    auto measure = [&](double z) {
        const double ref = exact_phi(z);
        const double abs_err = std::fabs(PHI(z) - ref);
        if (abs_err > worst) {
            worst = abs_err;
            worst_z = z;
        }
        const double a = std::fabs(z);
        for (Region& r : regions) {
            if (!(a > r.lo && a <= r.hi) || (r.sign < 0 && z >= 0.0) || (r.sign > 0 && z <= 0.0)) continue;
            const double err = r.relative ? abs_err / ref : abs_err;
            if (err > r.worst) {
                r.worst = err;
                r.worst_z = z;
            }
        }
    };
    for (int k = -24 * 4096; k <= 24 * 4096; ++k) measure(k / 4096.0);
    for (double z : {1.28, -1.28, 1.2800001, -1.2800001, 2.0, -2.0, 7.0, -7.0, -18.66}) measure(z);

    for (const Region& r : regions)
        EXPECT_LE(r.worst, r.budget) << r.name << ": worst at z = " << g17(r.worst_z) << ", PHI "
                                     << g17(PHI(r.worst_z)) << " vs " << g17(exact_phi(r.worst_z));
    EXPECT_NEAR(worst, 1.29e-8, 0.01e-8) << "at z = " << g17(worst_z);
    EXPECT_EQ(std::fabs(worst_z), 1.28) << "largest error not at the switch";
    // At the quoted points.
    EXPECT_NEAR(std::fabs(PHI(1.0) - exact_phi(1.0)), 6.7e-9, 0.05e-9);
    EXPECT_NEAR(std::fabs(PHI(-1.0) - exact_phi(-1.0)), 6.7e-9, 0.05e-9);
    EXPECT_LT(std::fabs(PHI(2.0) - exact_phi(2.0)), 1e-12);
    EXPECT_LT(std::fabs(PHI(-2.0) - exact_phi(-2.0)), 1e-12);
}

// --- Inverse ---------------------------------------------------------------

// Check values of the coefficient reference sheet, section 3 (one per region).
TEST(Ppnd16, ReferenceSheetCheckValuesBitForBit) {
    struct Row {
        double p;
        double z;
    };
    constexpr std::array<Row, 5> rows{{
        {0.975, 1.9599639845400536e+00},
        {0.3, -5.2440051270804067e-01},
        {0.01, -2.3263478740408408e+00},
        {1e-12, -7.0344838253011321e+00},
        {0.5, 0.0},
    }};
    for (const Row& row : rows) {
        int fault = -1;
        EXPECT_EQ(PPND16(row.p, fault), row.z) << "PPND16(" << g17(row.p) << ")";
        EXPECT_EQ(fault, 0);
    }
}

// True quantiles from mpmath (make_model_values.py), 1e-300 to 1 - 1e-10.
TEST(Ppnd16, AgreesWithTrueQuantilesToAFewUlps) {
    constexpr double kBudget = 4.0;  // eps, relative to the true quantile
    double worst = 0.0;
    std::size_t worst_row = 0;
    for (std::size_t i = 0; i < kPpnd16Reference.size(); ++i) {
        const QuantileRow& row = kPpnd16Reference[i];
        int fault = -1;
        const double z = PPND16(row.p, fault);
        EXPECT_EQ(fault, 0) << "p = " << g17(row.p);
        const double err = row.z == 0.0 ? std::fabs(z) / kEps : eps_error(z, row.z);
        if (err > worst) {
            worst = err;
            worst_row = i;
        }
    }
    const QuantileRow& w = kPpnd16Reference[worst_row];
    int fault = 0;
    EXPECT_LE(worst, kBudget) << "worst row " << worst_row << ": p = " << g17(w.p) << ", PPND16 "
                              << g17(PPND16(w.p, fault)) << " vs true " << g17(w.z) << " (" << worst
                              << " eps)";
}

// On both sides of each switch the two approximations differ in the last bits
// only, so the expected values are the bits of the published algorithm (see
// make_model_values.py). 0.075 - 0.5 rounds to exactly -0.425 and stays
// central; 0.925 - 0.5 is exact and just above 0.425.
TEST(Ppnd16, RegionSwitchesFallOnThePublishedSplitPoints) {
    for (const SwitchRow& row : kPpnd16Switch) {
        int fault = -1;
        EXPECT_EQ(PPND16(row.p, fault), row.value) << "p = " << g17(row.p) << " (" << row.region << ")";
        EXPECT_EQ(fault, 0);
    }
    // The far-tail switch is r = e^-25: sqrt(-ln r) crosses 5 there.
    EXPECT_EQ(std::sqrt(-std::log(1.3887943864963948e-11)), 5.0);
    EXPECT_GT(std::sqrt(-std::log(1.3887943864963947e-11)), 5.0);
    EXPECT_NEAR(std::exp(-25.0), 1.3887943864963948e-11, 1e-25);
}

// With p and 1 - p both exact (dyadic p), the computation of one mirrors the
// other operation for operation: q and r are the same up to sign.
TEST(Ppnd16, SymmetricExactlyForDyadicProbabilities) {
    int fault = 0;
    for (int k = 1; k < 1024; ++k) {
        const double p = k / 1024.0;
        EXPECT_EQ(PPND16(p, fault), -PPND16(1.0 - p, fault)) << "p = " << k << "/1024";
    }
    for (int k = 2; k <= 53; ++k) {
        const double p = std::ldexp(1.0, -k);
        EXPECT_EQ(PPND16(p, fault), -PPND16(1.0 - p, fault)) << "p = 2^-" << k;
    }
}

TEST(Ppnd16, FaultOutsideTheOpenUnitInterval) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double p : {0.0, 1.0, -0.0, -0.5, 1.5, std::nextafter(1.0, 2.0), -inf, inf}) {
        int fault = -1;
        EXPECT_EQ(PPND16(p, fault), 0.0) << "p = " << g17(p);
        EXPECT_EQ(fault, 1) << "p = " << g17(p);
    }
    // Just inside: valid, and the fault indicator is cleared.
    for (double p : {std::numeric_limits<double>::denorm_min(), std::nextafter(1.0, 0.0)}) {
        int fault = 1;
        EXPECT_NE(PPND16(p, fault), 0.0) << "p = " << g17(p);
        EXPECT_EQ(fault, 0) << "p = " << g17(p);
    }
}

// PPND16(PHI(z)) gives back z to within PHI's own error divided by the density:
// 1.3e-8 absolute in the centre, 5e-11 relative in the lower tail, 4e-12
// absolute (plus the rounding of 1 - tail) in the upper tail. Above z = 7 PHI
// is exactly 1 and the round trip ends in the fault, so it stops at 6.
TEST(Ppnd16, RoundTripThroughPhi) {
    double worst = 0.0;
    double worst_z = 0.0;
    for (int k = -18 * 64; k <= 6 * 64; ++k) {
        const double z = k / 64.0;
        const double phi = PHI(z);
        const double phi_budget = std::fabs(z) <= 1.28 ? 1.3e-8 : z < 0.0 ? 5e-11 * phi : 4e-12 + kEps;
        int fault = -1;
        const double back = PPND16(phi, fault);
        ASSERT_EQ(fault, 0) << "z = " << g17(z);
        const double ratio = std::fabs(back - z) / (phi_budget / density(z) + 4.0 * kEps * std::fabs(z));
        if (ratio > worst) {
            worst = ratio;
            worst_z = z;
        }
    }
    int fault = 0;
    EXPECT_LE(worst, 1.0) << "worst at z = " << g17(worst_z) << ": back " << g17(PPND16(PHI(worst_z), fault));
    EXPECT_EQ(PPND16(PHI(7.5), fault), 0.0);
    EXPECT_EQ(fault, 1);
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

TEST(Normal, ArgumentsThatAreNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(PHI(nan)));
    EXPECT_EQ(PHI(inf), 1.0);
    EXPECT_EQ(PHI(-inf), 0.0);
    EXPECT_TRUE(std::isnan(ALNORM(nan, true)));
    EXPECT_EQ(ALNORM(inf, true), 0.0);
    EXPECT_EQ(ALNORM(-inf, true), 1.0);
    for (double p : {nan, inf, -inf}) {
        int fault = 0;
        EXPECT_EQ(PPND16(p, fault), 0.0) << p;
        EXPECT_EQ(fault, 1) << p;
    }
}

}  // namespace
}  // namespace quorvant
