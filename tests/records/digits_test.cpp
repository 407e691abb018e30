// The digit generator and the field converters on their own.

#include "records/digits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace quorvant {
namespace {

std::string digits_of(const DecimalDigits& d) { return std::string(d.text.data(), static_cast<std::size_t>(d.count)); }

std::string show(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// The reference: the exact decimal expansion of the double (a double has at
// most 767 significant digits, so 800 places are exact), rounded half away
// from zero by hand at the last kept digit.
DecimalDigits reference(double x, int k) {
    DecimalDigits out;
    if (x == 0 || k < 0) return out;
    static char buf[900];
    std::snprintf(buf, sizeof buf, "%.800e", std::fabs(x));
    std::string all;
    const char* p = buf;
    for (; *p != 'e'; ++p) {
        if (*p != '.') all += *p;
    }
    int e = std::atoi(p + 1) + 1;
    const int kk = std::min(k, MAX_GENERATED_DIGITS);
    std::string kept = all.substr(0, static_cast<std::size_t>(kk));
    if (all[static_cast<std::size_t>(kk)] >= '5') {
        int i = kk - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
        if (i >= 0) {
            ++kept[static_cast<std::size_t>(i)];
        } else {
            // A carry: the value is 10^kk, kept as its first kk digits (one at least).
            kept = "1" + std::string(static_cast<std::size_t>(std::max(kk - 1, 0)), '0');
            ++e;
        }
    }
    if (kept.empty() || kept.find_first_not_of('0') == std::string::npos) return out;
    out.count = static_cast<int>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) out.text[i] = kept[i];
    out.exponent = e;
    out.zero = false;
    return out;
}

struct GenRow {
    double x;
    int k;
    const char* digits;  // the generated digits ("" for a zero result)
    int exponent;
};

TEST(Digits, GeneratorRows) {
    const GenRow rows[] = {
        {0.5, 4, "5000", 0},
        {-0.5, 4, "5000", 0},
        {0.005, 2, "50", -2},
        {12.5, 9, "125000000", 2},
        {9.96, 1, "1", 2},                  // carry: 9.96 -> 10.
        {0.99996, 4, "1000", 1},
        {0.00006, 0, "1", -3},              // k = 0 rounding to one unit
        {0.00004, 0, "", 0},                // k = 0 rounding to zero
        {0.00006, -1, "", 0},               // k < 0 is always zero
        {0.0, 5, "", 0},
        {2.5, 1, "3", 1},                   // halfway: away from zero
        {0.125, 2, "13", 0},                // halfway, exact in binary
        {0.375, 2, "38", 0},
        {2251799813685248.5, 16, "2251799813685249", 16},  // halfway at the 16th digit
        {1.0 / 3.0, 17, "3333333333333333", 0},            // 16 digits at most
        {0.1, 20, "1000000000000000", 0},
        {1.0E-120, 9, "100000000", -119},       // 1e-120 is just below 10^-120,
        {1.0E23, 16, "9999999999999999", 23},              // 1e23 is just below 10^23
        {1.0E23, 17, "9999999999999999", 23},
        {9007199254740992.0, 16, "9007199254740992", 16},
        {18014398509481984.0, 16, "1801439850948198", 17},
        {DBL_MAX, 16, "1797693134862316", 309},
        {DBL_MIN, 16, "2225073858507201", -307},
        {4.9406564584124654e-324, 16, "4940656458412465", -323},
        {4.9406564584124654e-324, 1, "5", -323},
        {4.9406564584124654e-324, 0, "", 0},
    };
    for (const GenRow& r : rows) {
        const DecimalDigits d = generate_digits(r.x, r.k);
        EXPECT_EQ(digits_of(d), r.digits) << show(r.x) << " k=" << r.k;
        EXPECT_EQ(d.exponent, r.exponent) << show(r.x) << " k=" << r.k;
        EXPECT_EQ(d.zero, r.digits[0] == '\0') << show(r.x) << " k=" << r.k;
    }
    const DecimalDigits third = generate_digits(1.0 / 3.0, 17);
    EXPECT_EQ(third.digit(16), '3');
    EXPECT_EQ(third.digit(17), '0');
}

TEST(Digits, DecimalExponentIsExactAtPowersOfTen) {
    for (int p = -323; p <= 308; ++p) {
        const std::string text = "1e" + std::to_string(p);
        const double x = std::strtod(text.c_str(), nullptr);
        for (double y : {std::nextafter(x, 0.0), x, std::nextafter(x, HUGE_VAL)}) {
            if (y == 0 || !std::isfinite(y)) continue;
            char buf[900];
            std::snprintf(buf, sizeof buf, "%.800e", y);
            const int expected = std::atoi(std::strchr(buf, 'e') + 1) + 1;
            EXPECT_EQ(decimal_exponent(y), expected) << show(y);
            EXPECT_EQ(decimal_exponent(-y), expected) << show(y);
        }
    }
    EXPECT_EQ(decimal_exponent(0.0), 1);
}

// The generator against the exact reference, over doubles of every magnitude
// (random bit patterns) and of the magnitudes the reports print.
TEST(Digits, GeneratorMatchesTheExactReference) {
    std::mt19937_64 gen(1234567);
    std::uniform_int_distribution<int> kdist(-1, 19);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> scale(-25, 25);
    for (int i = 0; i < 20000; ++i) {
        double x = (i % 2 == 0) ? std::bit_cast<double>(gen()) : mantissa(gen) * std::pow(10.0, scale(gen));
        if (i % 7 == 0) x = std::round(x * 8) / 8;  // many exact halves at short lengths
        if (!std::isfinite(x)) continue;
        const int k = kdist(gen);
        const DecimalDigits want = reference(x, k);
        const DecimalDigits got = generate_digits(x, k);
        ASSERT_EQ(digits_of(got), digits_of(want)) << show(x) << " k=" << k;
        ASSERT_EQ(got.exponent, want.exponent) << show(x) << " k=" << k;
        ASSERT_EQ(got.zero, want.zero) << show(x) << " k=" << k;
    }
}

TEST(Digits, JustifyPadsOrFillsWithAsterisks) {
    EXPECT_EQ(justify(format_int(42, 6), 6).view(), "    42");
    EXPECT_EQ(justify(format_int(-123, 3), 3).view(), "***");
    EXPECT_EQ(justify(format_int(INT64_MIN, 20), 20).view(), "-9223372036854775808");
    EXPECT_EQ(justify(format_fixed(3.14159, 7, 3), 7).view(), "  3.142");
    EXPECT_EQ(justify(format_fixed(1.0E300, 22, 2), 22).view(), std::string(22, '*'));
    EXPECT_EQ(justify(format_fixed(NAN, 5, 1), 5).view(), "*****");
    EXPECT_EQ(justify(format_exp(-INFINITY, 10, 3), 10).view(), "**********");
    EXPECT_EQ(justify(format_exp(DBL_MAX, 11, 4), 11).view(), " 0.1798+309");
    EXPECT_EQ(justify(format_exp(4.9406564584124654e-324, 11, 4), 11).view(), " 0.4941-323");
    EXPECT_EQ(justify(format_int_of_real(-2147483648.9, 11), 11).view(), "-2147483648");
    EXPECT_EQ(justify(format_int_of_real(1.0E19, 22), 22).view(), std::string(22, '*'));
}

}  // namespace
}  // namespace quorvant
