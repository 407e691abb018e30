/*
 * Implements FitTrace's two observer roles. Each G2 evaluation goes straight to on_evaluation, and
 * each objective or minimizer event becomes one plain-text line handed to on_trace. Every line is
 * built the same way: begin() refills the reused buffer with a fixed head, or returns false when
 * on_trace is empty, so no formatting is done for nobody. The event then appends its numbers and
 * send() delivers the line. Both callbacks run inside guarded(), so anything a caller's callback
 * throws leaves as CallbackFailed naming that callback.
 */
#include "fit/fit_trace.h"

#include <charconv>
#include <string>

namespace quorvant {
namespace {

/// A double in its shortest form that reads back as the same double.
void append_number(std::string& text, double v) {
    // to_chars with no format or precision gives the shortest text that reads back exactly, and 32
    // characters hold any double in that form. If an error is reported anyway, the range ends at
    // digits and nothing is appended.
    char digits[32];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    text.append(digits, ec == std::errc{} ? end : digits);
}

/// The numbers, each after one space.
void append_numbers(std::string& text, std::span<const double> values) {
    // A leading space before each value lets the head end in a colon: "increments:" with {0.1, 2}
    // becomes "increments: 0.1 2".
    for (double v : values) {
        text += ' ';
        append_number(text, v);
    }
}

void append_count(std::string& text, int n) { text += std::to_string(n); }

// Message text for each WithdrawReason, used after "no standard errors: ". The empty fallback is
// reached only by a value outside the four enumerators.
const char* why_withdrawn(WithdrawReason reason) {
    switch (reason) {
        case WithdrawReason::Singular: return "the matrix of second derivatives is singular";
        case WithdrawReason::NotPositiveDefinite: return "the matrix of second derivatives is not positive definite";
        case WithdrawReason::DeterminantTooLarge:
            return "the determinant of the matrix of second derivatives exceeds 1e300";
        case WithdrawReason::DeterminantTooSmall:
            return "the determinant of the matrix of second derivatives is below 1e-300";
    }
    return "";
}

/// Calls `f`; an exception from it becomes CallbackFailed naming `callback`.
template <class F>
void guarded(const char* callback, F&& f) {
    // Any std::exception keeps its what() text; anything else thrown becomes CallbackFailed with
    // an empty message.
    try {
        f();
    } catch (const std::exception& e) {
        throw CallbackFailed{callback, e.what()};
    } catch (...) {
        throw CallbackFailed{callback, {}};
    }
}

}  // namespace

// assign() overwrites the previous line while keeping text_'s capacity, so repeated events do not
// reallocate.
bool FitTrace::begin(std::string_view head) {
    if (!on_trace_) return false;
    text_.assign(head);
    return true;
}

void FitTrace::send() {
    // The line is passed as a view of text_, so it is only valid during the callback.
    guarded("on_trace", [&] { on_trace_(text_); });
}

// `moved` is the rho actually used in the error analysis, printed in round-trip form.
void FitTrace::rho_at_bound(double moved) {
    if (!begin("rho lies outside (0, 1) in the error analysis; the model is evaluated at rho ")) return;
    append_number(text_, moved);
    text_ += " and its standard error is not reliable";
    send();
}

// This depends only on on_evaluation being set, not on on_trace, so evaluations can be followed
// without any trace lines.
void FitTrace::evaluated(int neval, double value) {
    if (on_evaluation_) guarded("on_evaluation", [&] { on_evaluation_(neval, value); });
}

void FitTrace::search_started() {
    if (begin("search started")) send();
}

void FitTrace::search_converged(int computations) {
    if (!begin("search converged after ")) return;
    append_count(text_, computations);
    text_ += " evaluations";
    send();
}

void FitTrace::increments(std::span<const double> h) {
    if (!begin("increments:")) return;
    append_numbers(text_, h);
    send();
}

void FitTrace::derivative_row(std::span<const double> row) {
    if (!begin("second derivatives, row ")) return;
    // The label is the row's length: a row of 3 values prints as "second derivatives, row 3: a b
    // c".
    append_count(text_, static_cast<int>(row.size()));
    text_ += ':';
    append_numbers(text_, row);
    send();
}

void FitTrace::derivatives_hold_zero() {
    if (begin("the matrix of second derivatives holds a zero")) send();
}

void FitTrace::matrix_singular(int computations) {
    if (!begin("the matrix of second derivatives is singular after ")) return;
    append_count(text_, computations);
    text_ += " evaluations in all";
    send();
}

void FitTrace::determinant_out_of_range() {
    if (begin("the determinant of the matrix of second derivatives left its range before the inversion ended"))
        send();
}

void FitTrace::standard_errors_withdrawn(WithdrawReason reason) {
    if (!begin("no standard errors: ")) return;
    text_ += why_withdrawn(reason);
    send();
}

void FitTrace::negative_definite() {
    if (begin("the determinant is negative: the matrix of second derivatives is not positive definite")) send();
}

void FitTrace::determinant(double det, double log10_det) {
    if (!begin("determinant ")) return;
    append_number(text_, det);
    text_ += ", decimal logarithm ";
    append_number(text_, log10_det);
    send();
}

void FitTrace::nonpositive_variance(double v) {
    if (!begin("a variance is not positive: ")) return;
    append_number(text_, v);
    send();
}

void FitTrace::standard_errors(std::span<const double> se) {
    if (!begin("standard errors:")) return;
    append_numbers(text_, se);
    send();
}

void FitTrace::correlation_row(std::span<const double> row) {
    if (!begin("correlations, row ")) return;
    // The label is one past the row's length: a row of 2 values prints as "correlations, row 3: a
    // b".
    append_count(text_, static_cast<int>(row.size()) + 1);
    text_ += ':';
    append_numbers(text_, row);
    send();
}

void FitTrace::analysis_ended(int computations) {
    if (!begin("error analysis ended after ")) return;
    append_count(text_, computations);
    text_ += " evaluations in all";
    send();
}

// For example, x = {0.5, 1.2} with G2 3.25 prints as "final point: 0.5 1.2; G2 3.25".
void FitTrace::final_point(std::span<const double> x, double value) {
    if (!begin("final point:")) return;
    append_numbers(text_, x);
    text_ += "; G2 ";
    append_number(text_, value);
    send();
}

}  // namespace quorvant
