#include "textio/digits.h"

#include <algorithm>
#include <bit>
#include <cassert>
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

constexpr std::uint64_t pow5_u64(int n) {
    std::uint64_t p = 1;
    for (int i = 0; i < n; ++i) p *= 5;
    return p;
}

// 5^27 is the largest power of five below 2^64.
constexpr int MAX_POW5_U64 = 27;

int bit_length(u128 v) {
    const auto hi = static_cast<std::uint64_t>(v >> 64);
    if (hi != 0) return 128 - std::countl_zero(hi);
    return 64 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// ---------------------------------------------------------------------------
// Exact ratios. The value m * 2^q * 10^s is the ratio num / den with
//   num = m * 5^max(s,0) * 2^max(t,0),  den = 5^max(-s,0) * 2^max(-t,0),  t = q + s.
// Two operations are needed: "is the ratio at least 1" (for the decimal
// exponent) and "the ratio rounded half away from zero", floor((2 num + den) / (2 den)),
// whose result is below 2^64 wherever the digit generator asks for it.

// The 128-bit form; false when num or den would not fit with room for 2 num + den.
bool ratio128(const Binary& b, int s, u128& num, u128& den) {
    const int a = std::max(s, 0);
    const int c = std::max(-s, 0);
    if (a > MAX_POW5_U64 || c > MAX_POW5_U64) return false;
    const int t = b.q + s;
    num = static_cast<u128>(b.m) * pow5_u64(a);  // below 2^117
    den = pow5_u64(c);
    constexpr int LIMIT = 125;  // leaves room for 2 num + den
    if (t > 0) {
        if (bit_length(num) + t > LIMIT) return false;
        num <<= t;
    } else if (t < 0) {
        if (bit_length(den) - t > LIMIT) return false;
        den <<= -t;
    }
    return true;
}

// A nonnegative integer of fixed capacity, enough for every ratio of a double
// (num and den stay below about 2^1100; 2048 bits leaves room for the shifts
// of the division).
class Big {
public:
    static constexpr int LIMBS = 64;

    explicit Big(std::uint64_t v = 0) {
        limb_[0] = static_cast<std::uint32_t>(v);
        limb_[1] = static_cast<std::uint32_t>(v >> 32);
        size_ = 2;
        trim();
    }

    void mul_small(std::uint32_t f) {
        std::uint64_t carry = 0;
        for (int i = 0; i < size_; ++i) {
            const std::uint64_t p = std::uint64_t{limb_[i]} * f + carry;
            limb_[i] = static_cast<std::uint32_t>(p);
            carry = p >> 32;
        }
        if (carry != 0) limb_[size_++] = static_cast<std::uint32_t>(carry);
    }

    void mul_pow5(int n) {
        constexpr std::uint32_t POW5_13 = 1220703125;  // largest power of five below 2^32
        for (; n >= 13; n -= 13) mul_small(POW5_13);
        if (n > 0) mul_small(static_cast<std::uint32_t>(pow5_u64(n)));
    }

    void shift_left(int n) {
        if (size_ == 0 || n == 0) return;
        const int words = n / 32;
        const int bits = n % 32;
        const int new_size = size_ + words + 1;
        assert(new_size <= LIMBS);
        for (int i = new_size - 1; i >= 0; --i) {
            const int src = i - words;
            std::uint64_t v = 0;
            if (src >= 0 && src < size_) v = std::uint64_t{limb_[src]} << bits;
            if (bits != 0 && src - 1 >= 0 && src - 1 < size_) v |= std::uint64_t{limb_[src - 1]} >> (32 - bits);
            limb_[i] = static_cast<std::uint32_t>(v);
        }
        size_ = new_size;
        trim();
    }

    void shift_right_one() {
        for (int i = 0; i < size_; ++i) {
            std::uint32_t v = limb_[i] >> 1;
            if (i + 1 < size_) v |= limb_[i + 1] << 31;
            limb_[i] = v;
        }
        trim();
    }

    void add(const Big& o) {
        std::uint64_t carry = 0;
        const int n = std::max(size_, o.size_);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t sum = std::uint64_t{at(i)} + o.at(i) + carry;
            limb_[i] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
        size_ = n;
        if (carry != 0) limb_[size_++] = static_cast<std::uint32_t>(carry);
    }

    // Requires *this >= o.
    void subtract(const Big& o) {
        std::int64_t borrow = 0;
        for (int i = 0; i < size_; ++i) {
            std::int64_t d = std::int64_t{limb_[i]} - o.at(i) - borrow;
            borrow = d < 0 ? 1 : 0;
            if (d < 0) d += std::int64_t{1} << 32;
            limb_[i] = static_cast<std::uint32_t>(d);
        }
        trim();
    }

    friend int compare(const Big& a, const Big& b) {
        if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
        for (int i = a.size_ - 1; i >= 0; --i) {
            if (a.limb_[i] != b.limb_[i]) return a.limb_[i] < b.limb_[i] ? -1 : 1;
        }
        return 0;
    }

private:
    std::uint32_t at(int i) const { return i < size_ ? limb_[i] : 0; }
    void trim() {
        while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
    }

    std::uint32_t limb_[LIMBS]{};
    int size_ = 0;
};

void ratio_big(const Binary& b, int s, Big& num, Big& den) {
    const int t = b.q + s;
    num = Big(b.m);
    den = Big(1);
    if (s > 0) num.mul_pow5(s);
    if (s < 0) den.mul_pow5(-s);
    if (t > 0) num.shift_left(t);
    if (t < 0) den.shift_left(-t);
}

// floor(num / den) for a quotient known to be below 2^64, by binary long division.
std::uint64_t divide_small_quotient(Big num, Big den) {
    den.shift_left(63);
    std::uint64_t q = 0;
    for (int bit = 63; bit >= 0; --bit) {
        if (compare(num, den) >= 0) {
            num.subtract(den);
            q |= std::uint64_t{1} << bit;
        }
        den.shift_right_one();
    }
    return q;
}

enum class Path { Fast, Big };

// |x| * 10^s >= 1, exactly.
bool at_least_one(const Binary& b, int s, Path path) {
    if (path == Path::Fast) {
        u128 num = 0;
        u128 den = 0;
        if (ratio128(b, s, num, den)) return num >= den;
    }
    Big num;
    Big den;
    ratio_big(b, s, num, den);
    return compare(num, den) >= 0;
}

// floor(|x| * 10^s + 1/2), exactly; the result must be below 2^64.
std::uint64_t round_scaled(const Binary& b, int s, Path path) {
    if (path == Path::Fast) {
        u128 num = 0;
        u128 den = 0;
        if (ratio128(b, s, num, den)) return static_cast<std::uint64_t>((2 * num + den) / (2 * den));
    }
    Big num;
    Big den;
    ratio_big(b, s, num, den);
    num.add(num);
    num.add(den);
    den.add(den);
    return divide_small_quotient(num, den);
}

int exponent_of(const Binary& b, Path path) {
    // 2^B <= |x| < 2^(B+1); floor(B * log10(2)) by the integer form
    // (B * 315653) >> 20, exact over the whole double range, gives a first
    // guess that the exact comparisons below correct.
    const int B = b.q + (64 - std::countl_zero(b.m)) - 1;
    int e = ((B * 315653) >> 20) + 1;
    while (at_least_one(b, -e, path)) ++e;        // |x| >= 10^e
    while (!at_least_one(b, 1 - e, path)) --e;    // |x| < 10^(e-1)
    return e;
}

DecimalDigits generate(double x, int k, Path path) {
    DecimalDigits out;
    if (x == 0 || k < 0) return out;  // with k < 0, |x| * 10^(k-e) < 0.1 rounds to zero
    const Binary b = decompose(x);
    int e = exponent_of(b, path);
    const int kk = std::min(k, MAX_GENERATED_DIGITS);
    const std::uint64_t n = round_scaled(b, kk - e, path);
    if (n == 0) return out;

    char rev[24];
    int length = 0;
    for (std::uint64_t v = n; v != 0; v /= 10) rev[length++] = static_cast<char>('0' + v % 10);
    int count = length;
    // A carry to kk + 1 digits (9.96 -> 10., or a k of 0 rounding to one
    // unit): the value is 10^kk and its exponent one higher; its first kk
    // digits are kept, at least the leading one.
    if (length == kk + 1) {
        ++e;
        count = std::max(kk, 1);
    }
    for (int i = 0; i < count; ++i) out.text[static_cast<std::size_t>(i)] = rev[length - 1 - i];
    out.count = count;
    out.exponent = e;
    out.zero = false;
    return out;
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

}  // namespace

int decimal_exponent(double x) {
    if (x == 0 || !std::isfinite(x)) return 1;
    return exponent_of(decompose(x), Path::Fast);
}

DecimalDigits generate_digits(double x, int k) { return generate(x, k, Path::Fast); }

namespace digits_detail {
DecimalDigits generate_digits_big(double x, int k) { return generate(x, k, Path::Big); }
int decimal_exponent_big(double x) {
    if (x == 0 || !std::isfinite(x)) return 1;
    return exponent_of(decompose(x), Path::Big);
}
}  // namespace digits_detail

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

FieldText format_fixed(double x, int w, int d) {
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
