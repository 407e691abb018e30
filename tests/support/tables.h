#pragma once
// The tables the tests fit, made in one place: a rows x cols table whose
// counts gather about the diagonal (the raters agree), with a little noise
// from a fixed seed, every category used.

#include <cmath>
#include <vector>

#include "quorvant/quorvant.h"

namespace quorvant::testing {

/// Cell (a, b) holds round(40 exp(-d^2 / spread)) plus 0 to 2, d the
/// distance of a / (rows - 1) from b / (cols - 1): a smaller spread is a
/// stronger association.
inline Table banded(int rows, int cols, double spread, unsigned seed) {
    std::vector<double> counts;
    unsigned state = seed;
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            state = state * 1103515245u + 12345u;
            const double d = std::fabs(double(a) / (rows - 1) - double(b) / (cols - 1));
            counts.push_back(std::round(40 * std::exp(-d * d / spread)) + (state >> 16) % 3);
        }
    return Table(rows, cols, counts);
}

/// The table with its rows and columns exchanged.
inline Table transposed(const Table& t) {
    std::vector<double> counts;
    for (int b = 0; b < t.cols(); ++b)
        for (int a = 0; a < t.rows(); ++a) counts.push_back(t(a, b));
    return Table(t.cols(), t.rows(), counts);
}

/// The table with rater 2's categories in the opposite order.
inline Table reversed_columns(const Table& t) {
    std::vector<double> counts;
    for (int a = 0; a < t.rows(); ++a)
        for (int b = t.cols() - 1; b >= 0; --b) counts.push_back(t(a, b));
    return Table(t.rows(), t.cols(), counts);
}

}  // namespace quorvant::testing
