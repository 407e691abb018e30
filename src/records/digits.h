#pragma once
// Number conversion for the record writer, as pure functions: the decimal
// digit generator shared by the F, E and D fields, the converters that turn
// one item into the characters of its field, and the one routine that
// right-justifies a converted field or fills it with asterisks.
//
// The digit generator works on the exact value of the double: its exact
// decimal expansion (std::to_chars with as many places as a double can have
// digits, so that nothing is rounded there) is rounded half away from zero
// at the k-th significant digit, so no library rounding rule is involved. F
// fields of up to 16 significant digits skip the generator: their digits are
// those of the integer |x| * 10^d rounded half away from zero, formed exactly
// from the double's bits.

#include <array>
#include <cstdint>
#include <string_view>

#include "records/record_layout.h"

namespace quorvant {

/// Most significant digits produced for a double; further positions are zeros.
inline constexpr int MAX_GENERATED_DIGITS = 16;
/// Characters of one converted field.
inline constexpr int FIELD_CAPACITY = 40;
static_assert(LAYOUT_MAX_WIDTH <= FIELD_CAPACITY, "a field must fit the conversion buffer");

/// The significant digits of |x| rounded to k digits: |x| = 0.d1 d2 d3 ... * 10^exponent.
struct DecimalDigits {
    std::array<char, MAX_GENERATED_DIGITS + 2> text{};  ///< the rounded digits, most significant first
    int count = 0;      ///< digits held in text; positions beyond are zeros
    int exponent = 0;   ///< decimal exponent after rounding (0 for a zero result)
    bool zero = true;   ///< the rounded value is zero (then no minus sign is written)

    /// Significant digit i (1-based); '0' at every position not generated.
    char digit(int i) const { return (i >= 1 && i <= count) ? text[static_cast<std::size_t>(i - 1)] : '0'; }
};

/// The decimal exponent e of a finite nonzero x: 10^(e-1) <= |x| < 10^e.
/// Computed exactly, also at powers of ten. For x = 0 it is 1.
int decimal_exponent(double x);

/// The first k significant digits of a finite x, rounded half away from zero
/// on the exact value. k above 16 generates 16 digits; k of 0 or below rounds
/// to zero or to one unit in the place after the exponent (digit "1", the
/// exponent raised by one).
DecimalDigits generate_digits(double x, int k);

/// A field converted to its characters, not yet justified.
struct FieldText {
    std::array<char, FIELD_CAPACITY> chars{};
    int length = 0;
    bool overflow = false;  ///< does not fit its field: the field is asterisks

    std::string_view view() const { return std::string_view(chars.data(), static_cast<std::size_t>(length)); }
};

namespace digits_detail {
/// Fw.d through the general digit generator alone (the decimal exponent,
/// then e + d digits): the reference the short path of format_fixed is
/// checked against.
FieldText format_fixed_reference(double x, int w, int d);
}  // namespace digits_detail

/// Iw: digits with a minus sign for a negative value.
FieldText format_int(std::int64_t value, int w);
/// Fw.d of a double; a non-finite value overflows. A field whose value
/// |x| * 10^d rounds below 10^16 (at most 16 significant digits, so no
/// zeros stand in for digits) with d <= 19, nearly every field the program
/// writes, takes a short path: one exact 128-bit product and the integer's
/// digits from std::to_chars, without the decimal exponent. Others go the general way
/// (digits_detail::format_fixed_reference). Both give the same characters.
FieldText format_fixed(double x, int w, int d);
/// Ew.d (and Dw.d) of a double; a non-finite value overflows.
FieldText format_exp(double x, int w, int d);
/// Iw of a double: truncated toward zero; a non-finite value, or one beyond
/// the 64-bit integers, overflows.
FieldText format_int_of_real(double x, int w);

/// The w characters of a field: the text right-justified with leading
/// blanks, or w asterisks when it overflowed or is longer than w.
/// w must be at most FIELD_CAPACITY.
struct Field {
    std::array<char, FIELD_CAPACITY> chars{};
    int width = 0;
    std::string_view view() const { return std::string_view(chars.data(), static_cast<std::size_t>(width)); }
};
Field justify(const FieldText& text, int w);

}  // namespace quorvant
