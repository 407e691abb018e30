// The chi-squared tail probability: against true tail probabilities (mpmath,
// chisq_values.inc), with its error explained by the known bias of the
// single-precision log-gamma constants; the path switches; the fault and
// cut-off cases.

#include "numerics/chisq.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace quorvant {
namespace {

struct ChisigRow {
    double x;
    double df;
    char path;  // S series, F continued fraction, W Wilson-Hilferty, X x/2 > 1e8
    double q;   // true P(chi-squared_df > x)
};
#include "chisq_values.inc"

std::string g17(double v) {
    std::ostringstream os;
    os.precision(17);
    os << v;
    return os.str();
}

/// The largest of a series of errors and where it was seen.
template <class Where>
struct Worst {
    double value = 0.0;
    Where at{};
    void see(double err, Where where) {
        if (std::fabs(err) > value) {
            value = std::fabs(err);
            at = where;
        }
    }
};

/// The true tail of a table row.
double truth(double x, double df) {
    for (const ChisigRow& row : kChisigReference)
        if (row.x == x && row.df == df) return row.q;
    ADD_FAILURE() << "no reference row for x = " << x << ", df = " << df;
    return 0.0;
}

/// How far ALOGAM is below ln Gamma (about -1.53e-8).
double alogam_bias(double x) {
    int fault = 0;
    return ALOGAM(x, fault) - std::lgamma(x);
}

/// The error the log-gamma bias alone causes on each path. The series
/// subtracts ALOGAM(p + 1) in the exponent of the lower integral P, so P comes
/// out high by P |bias| and the tail 1 - P low by as much; the continued
/// fraction subtracts ALOGAM(p) in the exponent of the upper integral Q, which
/// comes out high by Q |bias|.
double predicted_error(const ChisigRow& row) {
    const double p = row.df / 2.0;
    if (row.path == 'S') return (1.0 - row.q) * alogam_bias(p + 1.0);
    if (row.path == 'F') return -row.q * alogam_bias(p);
    return 0.0;
}

TEST(Chisig, QuotedValues) {
    struct Row {
        double x, df, approx, tolerance;
    };
    constexpr std::array<Row, 4> rows{{
        {3.84, 1.0, 0.0500435, 5e-8},
        {5.99, 2.0, 0.0500366, 5e-8},
        {18.307, 10.0, 0.0500006, 5e-8},
        // the exact 5% point of df = 1: off by the log-gamma bias, not by 0
        {3.841458820694124, 1.0, 0.0500000008, 5e-11},
    }};
    for (const Row& row : rows)
        EXPECT_NEAR(CHISIG(row.x, row.df), row.approx, row.tolerance) << "CHISIG(" << row.x << ", " << row.df << ")";
}

// Every row within 1.6e-8 of the true tail (series and fraction paths), and
// the deviation is the one the log-gamma bias predicts for the row's path to
// 1e-12: that pins the path each row takes. Wilson-Hilferty rows within 2e-6.
TEST(Chisig, MatchesTrueTailUpToTheLogGammaBias) {
    constexpr double kBudget = 1.6e-8;
    constexpr double kModelBudget = 1e-12;
    constexpr double kWilsonHilfertyBudget = 2e-6;
    Worst<std::size_t> worst, worst_model, worst_wh;
    for (std::size_t i = 0; i < kChisigReference.size(); ++i) {
        const ChisigRow& row = kChisigReference[i];
        const double err = CHISIG(row.x, row.df) - row.q;
        if (row.path == 'W') {
            worst_wh.see(err, i);
        } else {
            worst.see(err, i);
            worst_model.see(err - predicted_error(row), i);
        }
    }
    auto describe = [](std::size_t i) {
        const ChisigRow& r = kChisigReference[i];
        return "row " + std::to_string(i) + ": CHISIG(" + g17(r.x) + ", " + g17(r.df) + ") path " + r.path + " = " +
               g17(CHISIG(r.x, r.df)) + ", true " + g17(r.q) + ", bias predicts " + g17(predicted_error(r));
    };
    EXPECT_LE(worst.value, kBudget) << describe(worst.at);
    EXPECT_LE(worst_model.value, kModelBudget) << describe(worst_model.at);
    EXPECT_LE(worst_wh.value, kWilsonHilfertyBudget) << describe(worst_wh.at);
}

// The series serves x/2 <= 1 or x/2 < df/2, the fraction the rest; the sign
// of the bias shows which one ran: the series lands below the true tail, the
// fraction above.
TEST(Chisig, SeriesAndContinuedFractionSwitch) {
    struct Row {
        double x, df;
        bool series;
    };
    constexpr std::array<Row, 6> rows{{
        {3.9, 4.0, true}, {4.0, 4.0, false}, {4.1, 4.0, false},  // x/2 against df/2 = 2
        {2.0, 1.0, true}, {2.1, 1.0, false},                     // x/2 against 1
        {19.5, 20.0, true},
    }};
    for (const Row& row : rows) {
        const double err = CHISIG(row.x, row.df) - truth(row.x, row.df);
        if (row.series) {
            EXPECT_LT(err, -1e-9) << "CHISIG(" << row.x << ", " << row.df << ") should use the series";
        } else {
            EXPECT_GT(err, 1e-9) << "CHISIG(" << row.x << ", " << row.df << ") should use the continued fraction";
        }
    }
}

TEST(Chisig, NoDegreesOfFreedomOrNoStatisticGiveOne) {
    struct Row {
        double x, df;
    };
    constexpr std::array<Row, 8> rows{{
        {5.0, 0.0}, {5.0, -2.0}, {0.0, 0.0}, {1e9, -1.0},  // df <= 0: fault, GAMMAD = 0
        {-1.0, 3.0},                                      // negative statistic: fault
        {0.0, 1.0}, {0.0, 10.0}, {0.0, 5000.0},           // statistic 0: GAMMAD = 0
    }};
    for (const Row& row : rows) EXPECT_EQ(CHISIG(row.x, row.df), 1.0) << "CHISIG(" << row.x << ", " << row.df << ")";
}

TEST(Gammad, FaultIndicator) {
    struct Row {
        double x, p;
        int fault;
    };
    constexpr std::array<Row, 5> rows{{
        {1.0, 0.0, 1}, {1.0, -1.0, 1}, {-1e-300, 1.0, 1}, {0.0, 1.0, 0}, {0.0, 2000.0, 0},
    }};
    for (const Row& row : rows) {
        int fault = -1;
        EXPECT_EQ(GAMMAD(row.x, row.p, fault), 0.0) << "GAMMAD(" << row.x << ", " << row.p << ")";
        EXPECT_EQ(fault, row.fault) << "GAMMAD(" << row.x << ", " << row.p << ")";
    }
    int fault = 1;
    EXPECT_NEAR(GAMMAD(1.0, 1.0, fault), 1.0 - std::exp(-1.0), 2e-8);
    EXPECT_EQ(fault, 0);
}

// With 2 degrees of freedom the tail is exp(-x/2) exactly; the program's
// value is within the log-gamma bias of it (9.7e-9 at worst, at x = 2).
TEST(Chisig, TwoDegreesOfFreedomIsExponential) {
    Worst<double> worst;
    for (int k = 1; k <= 8000; ++k) {
        const double x = k / 100.0;
        worst.see(CHISIG(x, 2.0) - std::exp(-x / 2.0), x);
    }
    EXPECT_LE(worst.value, 1.5e-8) << "worst at x = " << worst.at;
}

// Above df = 2000 (shape 1000) the Wilson-Hilferty approximation takes over:
// good to about 1e-6 there, where the series and fraction are good to 1.6e-8.
TEST(Chisig, LargeDegreesOfFreedomUseTheNormalApproximation) {
    for (double x : {2002.0, 2100.0}) {
        EXPECT_LT(std::fabs(CHISIG(x, 2000.0) - truth(x, 2000.0)), 1.6e-8) << "x = " << x;
    }
    const double err_2002 = std::fabs(CHISIG(2002.0, 2002.0) - truth(2002.0, 2002.0));
    const double err_2100 = std::fabs(CHISIG(2100.0, 2002.0) - truth(2100.0, 2002.0));
    EXPECT_GT(err_2002, 5e-8);
    EXPECT_GT(err_2100, 5e-7);
    EXPECT_LT(err_2100, 2e-6);
}

TEST(Chisig, HugeStatistic) {
    // x/2 above 1e8: the integral is 1 and the tail 0 ...
    EXPECT_EQ(CHISIG(3e8, 10.0), 0.0);
    EXPECT_EQ(CHISIG(std::nextafter(2e8, 3e8), 2000.0), 0.0);
    int fault = -1;
    EXPECT_EQ(GAMMAD(1.5e8, 1.0, fault), 1.0);
    EXPECT_EQ(fault, 0);
    // ... but the normal approximation for df > 2000 comes first.
    EXPECT_EQ(CHISIG(3e8, 1e9), 1.0);
    EXPECT_EQ(CHISIG(3e8, 3000.0), 0.0);
}

// The single-precision constants of the log-gamma function put it about
// 1.53e-8 below ln Gamma for small arguments, 1.56e-8 for large ones (where
// only ln sqrt(2 pi), low by 1.5634e-8 at single precision, is left).
TEST(Alogam, LowByTheSinglePrecisionConstants) {
    int fault = -1;
    EXPECT_NEAR(ALOGAM(1.0, fault), -1.53e-8, 0.005e-8);
    EXPECT_EQ(fault, 0);
    Worst<double> worst;
    for (double x : {1e-3, 0.5, 1.0, 2.0, 3.5, 6.9, 7.0, 10.0, 100.0, 1000.0, 1000.5}) {
        const double bias = alogam_bias(x);
        EXPECT_GE(bias, -1.57e-8) << "x = " << x;
        EXPECT_LE(bias, -1.52e-8) << "x = " << x;
        worst.see(bias, x);
    }
    // ln sqrt(2 pi) widened from single precision
    EXPECT_NEAR(worst.value, 0.918938533204673 - double(0.918938533204673f), 0.001e-8) << "at x = " << worst.at;
}

TEST(Alogam, FaultForNonPositiveArguments) {
    for (double x : {0.0, -0.0, -1.0, -2.5}) {
        int fault = -1;
        EXPECT_EQ(ALOGAM(x, fault), 0.0) << "x = " << x;
        EXPECT_EQ(fault, 1) << "x = " << x;
    }
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

// Every argument that is not a finite number gets a defined value, and the
// continued fraction never loops on a NaN (it did: CHISIG(NaN, 3) never
// returned).
TEST(Chisig, ArgumentsThatAreNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(CHISIG(nan, 3)));
    EXPECT_TRUE(std::isnan(CHISIG(4.31, nan)));
    EXPECT_TRUE(std::isnan(CHISIG(nan, nan)));
    EXPECT_EQ(CHISIG(inf, 3), 0.0);
    EXPECT_EQ(CHISIG(-inf, 3), 1.0);
    EXPECT_EQ(CHISIG(4.31, inf), 1.0);
    EXPECT_EQ(CHISIG(4.31, -inf), 1.0);

    struct Row {
        double x, p, value;
        int fault;
    };
    for (const Row& r : {Row{nan, 1.5, 0.0, 1}, Row{2.0, nan, 0.0, 1}, Row{inf, 1.5, 1.0, 0}, Row{-inf, 1.5, 0.0, 1},
                         Row{2.0, inf, 0.0, 0}, Row{2.0, -inf, 0.0, 1}}) {
        int fault = -1;
        EXPECT_EQ(GAMMAD(r.x, r.p, fault), r.value) << r.x << ", " << r.p;
        EXPECT_EQ(fault, r.fault) << r.x << ", " << r.p;
    }
    int fault = -1;
    EXPECT_EQ(ALOGAM(nan, fault), 0.0);
    EXPECT_EQ(fault, 1);
    EXPECT_EQ(ALOGAM(inf, fault), inf);
    EXPECT_EQ(fault, 0);
    EXPECT_EQ(ALOGAM(-inf, fault), 0.0);
    EXPECT_EQ(fault, 1);
}

}  // namespace
}  // namespace quorvant
