// The short path of the F fields (one exact 128-bit product, its digits from
// std::to_chars) against the general path through the digit generator,
// character for character, and the I fields against a plain conversion.
//
// The normal run compares about a million fields. For a longer run set
// QUORVANT_DIGITS_FAST_CASES to the number of random doubles (each is written
// under every F descriptor of the program and two random ones).

#include "records/digits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace quorvant {
namespace {

std::string show(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// What the writer puts in the columns of Fw.d: the short path, and the
// general path justified as it was before the short path existed.
std::string fast_field(double x, int w, int d) { return std::string(justify(format_fixed(x, w, d), w).view()); }
std::string general_field(double x, int w, int d) {
    return std::string(justify(digits_detail::format_fixed_reference(x, w, d), w).view());
}

struct FixedRow {
    double x;
    int w;
    int d;
    const char* field;
};

// Fields whose characters were worked out from the exact decimal value of
// the double, around the places where the short path could go wrong: ties,
// binary values just below a tie, carries, the sign of a value rounding to
// zero, and the 16 significant digits either side of the short path's limit.
TEST(DigitsFast, FieldRows) {
    const FixedRow rows[] = {
        {0.15, 4, 1, " 0.1"},                       // 0.1499999999999999944...
        {0.05, 3, 1, "0.1"},                        // 0.0500000000000000027...
        {1.005, 5, 2, " 1.00"},                     // 1.00499999999999989...
        {-0.125, 5, 2, "-0.13"},                    // a tie, away from zero
        {0.375, 5, 2, " 0.38"},
        {8.5, 3, 0, " 9."},
        {0.0078125, 10, 6, "  0.007813"},
        {0.0078125, 10, 8, "0.00781250"},
        {0.5, 10, 0, "        1."},                 // k = 0 rounding to one unit
        {0.49999999999999994, 10, 0, "        0."},
        {-0.4, 10, 0, "        0."},                // rounds to zero: no minus sign
        {-5e-324, 10, 8, "0.00000000"},
        {-0.00005, 8, 4, " -0.0001"},
        {0.5, 1, 0, "*"},
        {-0.5, 2, 0, "**"},
        {0.99999999995, 12, 10, "0.9999999999"},    // 0.99999999994999999...
        {-0.99999999995, 12, 10, "-.9999999999"},
        {999999.999995, 12, 5, "999999.99999"},
        {999999.999995, 11, 5, "***********"},
        {123456789.12345679, 16, 8, "****************"},
        {9999999999999998.0, 22, 0, "     9999999999999998."},   // 16 digits: the short path
        {1.0E16, 22, 0, "    10000000000000000."},                // 17 digits: the general path
        {2251799813685248.5, 22, 0, "     2251799813685249."},
        {2251799813685248.5, 22, 1, "    2251799813685249.0"},   // the 17th digit written as a zero
        {4503599627370495.5, 22, 1, "    4503599627370496.0"},   // a carry at the 16th digit
        {1000000000000000.5, 20, 1, "  1000000000000001.0"},
        {1000000000000000.25, 20, 1, "  1000000000000000.0"},
        {1.0 / 3.0, 22, 17, "   0.33333333333333330"},
    };
    for (const FixedRow& r : rows) {
        EXPECT_EQ(fast_field(r.x, r.w, r.d), r.field) << show(r.x) << " F" << r.w << "." << r.d;
        EXPECT_EQ(general_field(r.x, r.w, r.d), r.field) << show(r.x) << " F" << r.w << "." << r.d;
        const FieldText text = format_fixed(r.x, r.w, r.d);
        EXPECT_EQ(justify(text, r.w).view(), r.field) << show(r.x) << " F" << r.w << "." << r.d;
    }
}

struct Descriptor {
    int w;
    int d;
};

// Every F descriptor of the program's layouts.
constexpr Descriptor kProgramFields[] = {{6, 4},  {8, 4},   {9, 2},   {9, 4},   {10, 1},  {10, 4},
                                          {10, 5}, {10, 8},  {11, 4},  {12, 0},  {14, 0},  {15, 2},
                                          {15, 4}, {16, 4},  {16, 8},  {22, 17}};

// Doubles of the kinds that matter for a field with d places, of a kind
// drawn at random: random bit patterns (every magnitude, subnormals, huge),
// random values over the magnitudes that fill or overflow the field, values
// next to powers of ten, next to a rounding tie k + 0.5 * 10^-d and exactly
// on one, integers, subnormals and huge values.
class Doubles {
public:
    explicit Doubles(std::uint64_t seed) : gen_(seed) {}

    double next(int d) {
        const int kind = between(0, 8);
        double x = 0;
        switch (kind) {
            case 0: x = std::bit_cast<double>(gen_()); break;
            case 1: x = uniform(0.1, 1.0) * std::pow(10.0, between(-d - 3, 19 - d)); break;
            case 2: x = ulps(std::pow(10.0, between(-d - 2, 18 - d)), between(-3, 3)); break;
            case 3: {
                // k + 1/2 units of the last place, k of up to 17 digits, then a few ulps either side.
                const double k = std::floor(uniform(0.0, 1.0) * std::pow(10.0, between(0, 17)));
                x = ulps((k + 0.5) / std::pow(10.0, d), between(-2, 2));
                break;
            }
            case 4: {
                // Exactly a tie: odd / 2^(d+1) times 10^d is odd * 5^d / 2.
                const std::uint64_t odd = (gen_() >> between(11, 63)) | 1;
                x = std::ldexp(static_cast<double>(odd), -(d + 1));
                break;
            }
            case 5: {
                // Integers and dyadic fractions of every length.
                const double m = static_cast<double>(gen_() >> between(0, 63));
                x = std::ldexp(m, between(-8, 2) * (gen_() % 2));
                break;
            }
            case 6: x = std::bit_cast<double>(gen_() & ((std::uint64_t{1} << 52) - 1)); break;  // subnormal
            case 7: {
                // 2^52 and above: integers, up to the largest double.
                const auto field = static_cast<std::uint64_t>(between(1075, 2046));
                x = std::bit_cast<double>((gen_() & ((std::uint64_t{1} << 52) - 1)) | (field << 52));
                break;
            }
            case 8: x = uniform(0.1, 1.0) * std::pow(10.0, between(15 - d, 18 - d)); break;  // the short path's limit
        }
        return (gen_() & 1) != 0 ? -x : x;
    }

    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
    static double ulps(double x, int n) {
        for (; n > 0; --n) x = std::nextafter(x, HUGE_VAL);
        for (; n < 0; ++n) x = std::nextafter(x, 0.0);
        return x;
    }

    std::mt19937_64 gen_;
};

long cases_from_environment(long normal) {
    const char* text = std::getenv("QUORVANT_DIGITS_FAST_CASES");
    if (text == nullptr || *text == '\0') return normal;
    return std::max(std::strtol(text, nullptr, 10), 1L);
}

// Both the writer's field and the unjustified text (format_fixed, with its
// overflow) against the general path; each double under every descriptor of
// the program and under two random ones.
TEST(DigitsFast, FieldsMatchTheGeneralPath) {
    const long doubles = cases_from_environment(50000);
    Doubles source(20240611);
    long compared = 0;
    auto check = [&](double x, int w, int d) {
        const std::string want = general_field(x, w, d);
        const std::string got = fast_field(x, w, d);
        ++compared;
        if (got != want) {
            ADD_FAILURE() << show(x) << " F" << w << "." << d << ": short path \"" << got << "\", general path \""
                          << want << "\"";
            return false;
        }
        const FieldText text = format_fixed(x, w, d);
        const FieldText ref = digits_detail::format_fixed_reference(x, w, d);
        if (text.overflow != ref.overflow || text.view() != ref.view()) {
            ADD_FAILURE() << show(x) << " F" << w << "." << d << ": format_fixed \"" << text.view()
                          << "\" overflow " << text.overflow << ", general path \"" << ref.view() << "\" overflow "
                          << ref.overflow;
            return false;
        }
        return true;
    };
    for (long i = 0; i < doubles; ++i) {
        for (const Descriptor& f : kProgramFields) {
            if (!check(source.next(f.d), f.w, f.d)) return;
        }
        // Random fields: the layouts allow w up to 22; d beyond the short
        // path's 19 places and beyond w goes the general way.
        const int w = source.between(1, LAYOUT_MAX_WIDTH);
        const int d = source.between(0, 24);
        if (!check(source.next(d), w, d)) return;
        const int w2 = source.between(1, FIELD_CAPACITY);
        const int d2 = source.between(0, std::min(w2, 21));
        if (!check(source.next(d2), w2, d2)) return;
    }
    for (double x : {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::numeric_limits<double>::quiet_NaN(), DBL_MAX, -DBL_MAX,
                     DBL_MIN, DBL_TRUE_MIN, 1.0E16, 1.0E-16}) {
        for (int w = 1; w <= FIELD_CAPACITY; ++w) {
            for (int d = 0; d <= 24; ++d) {
                if (!check(x, w, d)) return;
            }
        }
    }
    RecordProperty("fields_compared", std::to_string(compared));
}

// Iw against the plain conversion: the decimal text right-justified, or w
// asterisks when it is longer than w.
TEST(DigitsFast, IntFieldsMatchThePlainConversion) {
    const long count = cases_from_environment(50000) * 4;
    std::mt19937_64 gen(77);
    auto check = [&](std::int64_t v, int w) {
        const std::string got(justify(format_int(v, w), w).view());
        const std::string text = std::to_string(v);
        const auto width = static_cast<std::size_t>(w);
        const std::string want =
            text.size() > width ? std::string(width, '*') : std::string(width - text.size(), ' ') + text;
        if (got != want) ADD_FAILURE() << v << " I" << w << ": \"" << got << "\", plain conversion \"" << want << "\"";
        return got == want;
    };
    for (long i = 0; i < count; ++i) {
        const auto v = static_cast<std::int64_t>(gen() >> (gen() % 64));
        const int w = static_cast<int>(gen() % FIELD_CAPACITY) + 1;
        if (!check((gen() & 1) != 0 ? v : -v, w)) return;
    }
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9}, std::int64_t{-9}, std::int64_t{10},
                           std::int64_t{99999}, std::int64_t{100000}, std::int64_t{-99999},
                           std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        for (int w = 1; w <= FIELD_CAPACITY; ++w) {
            if (!check(v, w)) return;
        }
    }
}

}  // namespace
}  // namespace quorvant
