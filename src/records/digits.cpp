#include "records/digits.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace quorvant {
namespace {

// The compilers this builds with provide a 128-bit integer as an extension.
__extension__ typedef unsigned __int128 u128;

// A finite nonzero double as m * 2^q with m an integer below 2^53.
struct Binary {
    std::uint64_t m = 0;
    int q = 0;
};

Binary decompose(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto field = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (field == 0) return {fraction, -1074};  // subnormal
    return {fraction | (std::uint64_t{1} << 52), field - 1075};
}

// Appends the characters of a converted field.
struct Builder {
    FieldText f;
    void put(char c) { f.chars[static_cast<std::size_t>(f.length++)] = c; }
};

FieldText overflowed() {
    FieldText f;
    f.overflow = true;
    return f;
}

// ---------------------------------------------------------------------------
// The exact decimal value of a finite nonzero |x|: its significant digits and
// its exponent e, |x| = 0.d1 d2 d3 ... * 10^e. A double's exact decimal
// expansion has at most 767 significant digits, so std::to_chars with 767
// places in scientific form ("d.ddd...de+XX") rounds nothing: it writes the
// exact value, and its exponent is exact too, also at powers of ten.
class ExactDecimal {
public:
    explicit ExactDecimal(double x) {
        const char* const end =
            std::to_chars(text_, text_ + sizeof text_, std::fabs(x), std::chars_format::scientific, PLACES).ptr;
        const char* p = text_ + PLACES + 3;  // the exponent's sign, after "d.", the places and 'e'
        const bool negative = *p++ == '-';
        int e = 0;
        std::from_chars(p, end, e);
        exponent_ = (negative ? -e : e) + 1;
    }

    int exponent() const { return exponent_; }

    /// The first k significant digits, rounded half away from zero; see generate_digits.
    DecimalDigits rounded(int k) const {
        DecimalDigits out;
        if (k < 0) return out;  // |x| * 10^(k-e) < 0.1 rounds to zero
        const int kk = std::min(k, MAX_GENERATED_DIGITS);
        for (int i = 1; i <= kk; ++i) out.text[static_cast<std::size_t>(i - 1)] = digit(i);
        out.count = kk;
        out.exponent = exponent_;
        // Half away from zero: the first digit dropped decides alone.
        if (digit(kk + 1) >= '5') {
            char* const first = out.text.data();
            char* p = first + kk;
            while (p != first && p[-1] == '9') *--p = '0';
            if (p != first) {
                ++p[-1];
            } else {
                // A carry out of every digit (9.96 -> 10., or a k of 0
                // rounding to one unit): the value is 10^kk and its exponent
                // one higher; its first kk digits are kept, at least the leading one.
                out.text[0] = '1';
                out.count = std::max(kk, 1);
                ++out.exponent;
            }
        } else if (kk == 0) {
            return DecimalDigits{};
        }
        out.zero = false;
        return out;
    }

private:
    static constexpr int PLACES = 767;

    /// Significant digit i (1-based, at most PLACES + 1).
    char digit(int i) const { return text_[i == 1 ? 0 : i]; }

    char text_[PLACES + 16];  // "d." the places, "e" and a signed exponent of up to three digits
    int exponent_ = 0;
};

}  // namespace

int decimal_exponent(double x) {
    if (x == 0 || !std::isfinite(x)) return 1;
    return ExactDecimal(x).exponent();
}

DecimalDigits generate_digits(double x, int k) {
    if (x == 0 || k < 0 || !std::isfinite(x)) return DecimalDigits{};
    return ExactDecimal(x).rounded(k);
}

FieldText format_int(std::int64_t value, int w) {
    char digits[24];
    const int length = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (length > w || length > FIELD_CAPACITY) return overflowed();
    FieldText out;
    std::copy_n(digits, length, out.chars.begin());
    out.length = length;
    return out;
}

FieldText format_int_of_real(double x, int w) {
    if (!std::isfinite(x)) return overflowed();
    const double t = std::trunc(x);
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (t >= LIMIT || t < -LIMIT) return overflowed();
    return format_int(static_cast<std::int64_t>(t), w);
}

namespace {

// ---------------------------------------------------------------------------
// Fw.d without the decimal exponent. While k = e + d is at most 16 (that is,
// |x| * 10^d < 10^16), the digits the generator keeps are exactly those of the
// integer N = floor(|x| * 10^d + 1/2), the carry and k <= 0 included: N has k
// digits, or k + 1 after a carry (then it is 10^k, whose digits beyond the
// k-th are zeros anyway), and for k <= 0 it is 0 or 1. The field is then N
// written with the decimal point d places from its right end, and N is zero
// exactly when the rounded value is. With |x| = m * 2^q, N comes from one
// 64 x 64 -> 128-bit product m * 10^d and a shift by q, whose remainder bits
// decide the rounding exactly (a tie is a remainder of exactly one half).
// The short path keeps N < 10^16, which implies k <= 16; a carry to 10^16 and
// larger values go the general way.

constexpr std::uint64_t pow10_u64(int n) {
    std::uint64_t p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// 10^19 is the largest power of ten below 2^64.
constexpr int MAX_FAST_PLACES = 19;

constexpr std::array<std::uint64_t, MAX_FAST_PLACES + 1> POW10 = [] {
    std::array<std::uint64_t, MAX_FAST_PLACES + 1> t{};
    for (int i = 0; i <= MAX_FAST_PLACES; ++i) t[static_cast<std::size_t>(i)] = pow10_u64(i);
    return t;
}();

// |x| * 10^d must stay below this for the short path.
constexpr std::uint64_t FAST_LIMIT = pow10_u64(MAX_GENERATED_DIGITS);

// The longest field of the short path (sign, zero or 16 digits, point, 19
// places) fits a field.
static_assert(1 + 16 + 1 + MAX_FAST_PLACES <= FIELD_CAPACITY);

// N = floor(|x| * 10^d + 1/2) of a finite x for the short path; false when
// its conditions do not hold (d above 19, or N would reach 10^16: more than
// 16 significant digits, or a carry to 10^16).
bool scaled_units(double x, int d, std::uint64_t& n) {
    if (d < 0 || d > MAX_FAST_PLACES) return false;
    const Binary b = decompose(x);
    const u128 p = static_cast<u128>(b.m) * POW10[static_cast<std::size_t>(d)];  // below 2^117
    u128 v = 0;
    if (b.q >= 0) {
        // |x| >= 2^52 is an integer; only d = 0 with q of 0 or 1 can stay below 10^16.
        if (b.q > 1) return false;
        v = p << b.q;
    } else if (const int s = -b.q; s < 118) {
        v = (p + (u128{1} << (s - 1))) >> s;
    }  // else p < 2^117 <= 2^(s-1): below one half, N = 0
    if (v >= FAST_LIMIT) return false;
    n = static_cast<std::uint64_t>(v);
    return true;
}

}  // namespace

namespace digits_detail {
FieldText format_fixed_reference(double x, int w, int d) {
    if (!std::isfinite(x)) return overflowed();
    DecimalDigits dg;  // zero for x = 0
    if (x != 0) {
        const ExactDecimal exact(x);
        dg = exact.rounded(exact.exponent() + d);
    }
    const bool negative = std::signbit(x) && !dg.zero;
    const int n = dg.zero ? 0 : std::max(dg.exponent, 0);  // digits before the point
    int length = (negative ? 1 : 0) + n + 1 + d;
    if (length > w || length > FIELD_CAPACITY) return overflowed();
    const bool lead_zero = (n == 0 && length < w);
    Builder out;
    if (negative) out.put('-');
    if (lead_zero) out.put('0');
    for (int i = 1; i <= n; ++i) out.put(dg.digit(i));
    out.put('.');
    for (int j = 1; j <= d; ++j) {
        const int i = dg.exponent + j;  // significant digit at this place; below 1: a leading zero
        out.put(i >= 1 ? dg.digit(i) : '0');
    }
    return out.f;
}
}  // namespace digits_detail

FieldText format_fixed(double x, int w, int d) {
    if (!std::isfinite(x)) return overflowed();
    std::uint64_t n = 0;
    if (!scaled_units(x, d, n)) return digits_detail::format_fixed_reference(x, w, d);
    // N's digits; none for N = 0, whose field is the point and d zeros.
    char digits[24];
    const int count = n == 0 ? 0 : static_cast<int>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    const int before = std::max(count - d, 0);  // digits before the point
    const bool negative = std::signbit(x) && n != 0;
    const int length = (negative ? 1 : 0) + before + 1 + d;
    if (length > w) return overflowed();
    Builder out;
    if (negative) out.put('-');
    if (before == 0 && length < w) out.put('0');
    for (int i = 0; i < before; ++i) out.put(digits[i]);
    out.put('.');
    for (int j = count - before; j < d; ++j) out.put('0');  // places ahead of N's digits
    for (int i = before; i < count; ++i) out.put(digits[i]);
    return out.f;
}

FieldText format_exp(double x, int w, int d) {
    if (!std::isfinite(x)) return overflowed();
    const DecimalDigits dg = generate_digits(x, d);
    const bool negative = std::signbit(x) && !dg.zero;
    const int e = dg.zero ? 0 : dg.exponent;
    const int mag = e < 0 ? -e : e;
    constexpr int EXPONENT_PART = 4;  // E+dd, or +ddd without the letter
    const int length = (negative ? 1 : 0) + 1 + d + EXPONENT_PART;
    if (length > w || length > FIELD_CAPACITY || mag > 999) return overflowed();
    Builder out;
    if (negative) out.put('-');
    if (length < w) out.put('0');
    out.put('.');
    for (int j = 1; j <= d; ++j) out.put(dg.digit(j));
    if (mag < 100) {
        out.put('E');
        out.put(e < 0 ? '-' : '+');
    } else {
        out.put(e < 0 ? '-' : '+');
        out.put(static_cast<char>('0' + mag / 100));
    }
    out.put(static_cast<char>('0' + mag / 10 % 10));
    out.put(static_cast<char>('0' + mag % 10));
    return out.f;
}

Field justify(const FieldText& text, int w) {
    Field f;
    f.width = std::clamp(w, 0, FIELD_CAPACITY);
    if (text.overflow || text.length > f.width) {
        std::fill_n(f.chars.begin(), f.width, '*');
        return f;
    }
    const int blanks = f.width - text.length;
    std::fill_n(f.chars.begin(), blanks, ' ');
    std::copy_n(text.chars.begin(), text.length, f.chars.begin() + blanks);
    return f;
}

}  // namespace quorvant
