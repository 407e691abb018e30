#include "textio/digits.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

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
            int i = kk - 1;
            while (i >= 0 && out.text[static_cast<std::size_t>(i)] == '9') out.text[static_cast<std::size_t>(i--)] = '0';
            if (i >= 0) {
                ++out.text[static_cast<std::size_t>(i)];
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
    const bool negative = value < 0;
    // The magnitude as unsigned, so that the most negative value is exact.
    std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(value) + 1) : static_cast<std::uint64_t>(value);
    char rev[24];
    int count = 0;
    do {
        rev[count++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    const int length = count + (negative ? 1 : 0);
    if (length > w || length > FIELD_CAPACITY) return overflowed();
    Builder out;
    if (negative) out.put('-');
    while (count > 0) out.put(rev[--count]);
    return out.f;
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

// "00" "01" ... "99": two digits per division by 100.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// The number of decimal digits of v, 0 for 0.
int decimal_digits(std::uint64_t v) {
    if (v == 0) return 0;
    // floor(log10(v)) is t or t - 1 with t = floor(bits * log10(2)) from the
    // integer form (bits * 1233) >> 12 (bits <= 64, so t <= 19).
    const int t = ((64 - std::countl_zero(v)) * 1233) >> 12;
    return t + (v >= POW10[static_cast<std::size_t>(t)] ? 1 : 0);
}

// Writes the `count` lowest decimal digits of v leftwards, ending just before
// `end` (zeros once v is used up); returns v without them.
std::uint64_t put_digits(std::uint64_t v, int count, char*& end) {
    for (; count >= 2; count -= 2) {
        const auto pair = static_cast<std::size_t>(2 * (v % 100));
        v /= 100;
        end -= 2;
        std::memcpy(end, &DIGIT_PAIRS[pair], 2);  // one two-byte move
    }
    if (count == 1) {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return v;
}

// Eight decimal digits of v < 10^8, the most significant first in memory,
// made in parallel lanes of one 64-bit word: v splits into two lanes of four
// digits, each of those into two lanes of two, each of those into two digits.
// Per lane, (x * 10486) >> 20 is x / 100 for x < 10^4 and (x * 103) >> 10 is
// x / 10 for x < 100, and no product leaves its lane.
std::uint64_t eight_digits(std::uint64_t v) {
    const std::uint64_t high4 = v / 10000;
    std::uint64_t x = high4 | ((v - high4 * 10000) << 32);
    const std::uint64_t high2 = ((x * 10486) >> 20) & 0x0000007F0000007FULL;
    x = high2 | ((x - high2 * 100) << 16);
    const std::uint64_t high1 = ((x * 103) >> 10) & 0x000F000F000F000FULL;
    x = high1 | ((x - high1 * 10) << 8);
    return x | 0x3030303030303030ULL;  // '0' in every byte
}

// The 16 digits of v < 10^16, leading zeros included, at out[0] ... out[15].
void sixteen_digits(std::uint64_t v, char* out) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t high = v / 100000000;
        const std::uint64_t words[2] = {eight_digits(high), eight_digits(v - high * 100000000)};
        std::memcpy(out, words, 16);
    } else {
        char* end = out + 16;
        put_digits(v, 16, end);
    }
}

// An Fw.d field on the short path, before it is written.
struct ShortFixed {
    static constexpr int DIGITS = 40;
    // N = floor(|x| * 10^d + 1/2) < 10^16 as 40 digits, with leading zeros:
    // the last d are the places (d <= 19), the `before` ahead of them the
    // digits before the point; the zeros let every piece be taken in 16
    // or 24 bytes at once.
    char digits[DIGITS];
    int before = 0;  // digits before the point (0 when N < 10^d)
    bool negative = false;
    int length = 0;  // sign, digits before the point, the point and d places
};
// The longest field of the short path (sign, zero or 16 digits, point, 19
// places) fits a field.
static_assert(1 + 16 + 1 + MAX_FAST_PLACES <= FIELD_CAPACITY);

// The short path for a finite x; false when its conditions do not hold
// (N would reach 10^16: more than 16 significant digits, or a carry to 10^16).
bool short_fixed(double x, int d, ShortFixed& f) {
    if (d < 0 || d > MAX_FAST_PLACES) return false;
    const Binary b = decompose(x);
    const u128 p = static_cast<u128>(b.m) * POW10[static_cast<std::size_t>(d)];  // below 2^117
    u128 n = 0;
    if (b.q >= 0) {
        // |x| >= 2^52 is an integer; only d = 0 with q of 0 or 1 can stay below 10^16.
        if (b.q > 1) return false;
        n = p << b.q;
    } else if (const int s = -b.q; s < 118) {
        n = (p + (u128{1} << (s - 1))) >> s;
    }  // else p < 2^117 <= 2^(s-1): below one half, N = 0
    if (n >= FAST_LIMIT) return false;
    const auto v = static_cast<std::uint64_t>(n);
    std::memcpy(f.digits, "000000000000000000000000", 24);
    sixteen_digits(v, f.digits + 24);
    const int count = decimal_digits(v);
    f.before = count > d ? count - d : 0;
    f.negative = std::signbit(x) && v != 0;
    f.length = (f.negative ? 1 : 0) + f.before + 1 + d;
    return true;
}

// A scratch line in which a short-path field is put together with moves of
// fixed size: its characters end at the line's end, 48 blanks precede them.
constexpr int LINE = 96;

constexpr char BLANKS[48] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Puts the field's characters (the zero in front of the point when asked)
// at the end of `line`; returns their number.
int put_short_fixed(const ShortFixed& f, int d, bool lead_zero, char* line) {
    char* const end = line + LINE;
    const char* const digits = f.digits + ShortFixed::DIGITS;
    std::memcpy(end - 24, digits - 24, 24);           // the places (d <= 19), last
    std::memcpy(end - d - 17, digits - d - 16, 16);   // the digits before the point (at most 16), one further left
    end[-d - 1] = '.';
    char* start = end - d - 1 - f.before;
    if (lead_zero) *--start = '0';
    if (f.negative) *--start = '-';
    std::memcpy(start - 48, BLANKS, 48);              // start is at least 58 into the line
    return static_cast<int>(end - start);
}

// Copies n bytes, n at most 48, in a few overlapping word moves: for a field
// this costs less than a call of the library's copy.
void copy_short(char* out, const char* in, int n) {
    if (n >= 16) {
        std::memcpy(out, in, 16);
        if (n > 32) std::memcpy(out + 16, in + 16, 16);
        std::memcpy(out + n - 16, in + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(out, in, 2);
        std::memcpy(out + n - 2, in + n - 2, 2);
    } else if (n == 1) {
        *out = *in;
    }
}

}  // namespace

namespace digits_detail {
FieldText format_fixed_reference(double x, int w, int d) {
    if (!std::isfinite(x)) return overflowed();
    const int e = decimal_exponent(x);
    const DecimalDigits dg = generate_digits(x, e + d);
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
    ShortFixed f;
    if (!short_fixed(x, d, f)) return digits_detail::format_fixed_reference(x, w, d);
    if (f.length > w) return overflowed();
    char line[LINE];
    FieldText out;
    out.length = put_short_fixed(f, d, f.before == 0 && f.length < w, line);
    copy_short(out.chars.data(), line + LINE - out.length, out.length);
    return out;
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

namespace {
// n copies of c at out (n at most FIELD_CAPACITY) in a few overlapping word
// stores: for a field this costs less than a call of the library's fill.
void fill_field(char* out, int n, char c) {
    const std::uint64_t word = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    if (n >= 8) {
        for (int i = 0; i < n - 8; i += 8) std::memcpy(out + i, &word, 8);
        std::memcpy(out + n - 8, &word, 8);
    } else if (n >= 4) {
        std::memcpy(out, &word, 4);
        std::memcpy(out + n - 4, &word, 4);
    } else if (n >= 2) {
        std::memcpy(out, &word, 2);
        std::memcpy(out + n - 2, &word, 2);
    } else if (n == 1) {
        *out = c;
    }
}
}  // namespace

void fixed_field(double x, int w, int d, char* out) {
    const int width = std::clamp(w, 0, FIELD_CAPACITY);
    ShortFixed f;
    if (!std::isfinite(x) || !short_fixed(x, d, f)) {
        const Field field = justify(digits_detail::format_fixed_reference(x, w, d), w);
        std::copy_n(field.chars.begin(), width, out);
        return;
    }
    if (f.length > w) {
        fill_field(out, width, '*');
        return;
    }
    // The characters (at most w with the zero) end the line, with 48 blanks
    // before them: the field is the line's last `width` columns.
    char line[LINE];
    put_short_fixed(f, d, f.before == 0 && f.length < w, line);
    copy_short(out, line + LINE - width, width);
}

void int_field(std::int64_t value, int w, char* out) {
    const int width = std::clamp(w, 0, FIELD_CAPACITY);
    const bool negative = value < 0;
    // The magnitude as unsigned, so that the most negative value is exact.
    const std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(value) + 1) : static_cast<std::uint64_t>(value);
    const int count = std::max(decimal_digits(mag), 1);
    const int length = count + (negative ? 1 : 0);
    if (length > w || length > width) {
        fill_field(out, width, '*');
        return;
    }
    // As for F: the digits at the end of a scratch line, blanks before them.
    char line[LINE];
    char* const end = line + LINE;
    if (mag < 100000000 && std::endian::native == std::endian::little) {
        const std::uint64_t word = eight_digits(mag);
        std::memcpy(end - 8, &word, 8);
    } else if (mag < FAST_LIMIT) {
        sixteen_digits(mag, end - 16);
    } else {
        char* first = end;
        put_digits(mag, count, first);
    }
    char* start = end - count;
    if (negative) *--start = '-';
    std::memcpy(start - 48, BLANKS, 48);
    copy_short(out, end - width, width);
}

}  // namespace quorvant
