#pragma once
// What the two-step standard errors need of a model at one point: for each
// cell of the table, its probability and the derivatives of that
// probability in rho and in the four thresholds that bound the cell.
//
// A cell (a, b) (0-based category a of rater 1, b of rater 2) is bounded by
// rater 1's thresholds t1[a-1] below and t1[a] above, and rater 2's t2[b-1]
// and t2[b]; a bound at -infinity (a = 0) or +infinity (the last category)
// is no parameter and its derivatives are 0.

#include <span>

namespace quorvant {

/// Bounds of a cell, in the order the arrays of CellTerms hold them.
enum CellBound { kLower1 = 0, kUpper1 = 1, kLower2 = 2, kUpper2 = 3 };

struct CellTerms {
    double p = 0;          ///< probability of the cell
    double p_rho = 0;      ///< d p / d rho
    double p_rho_rho = 0;  ///< d2 p / d rho2
    double p_t[4]{};       ///< d p / d bound (CellBound order)
    double p_rho_t[4]{};   ///< d2 p / d rho d bound
};

/// The cell terms of the exact bivariate-normal model at the signed rho
/// (|rho| < 1) and increasing thresholds t1 (rows - 1 values) and t2
/// (cols - 1), into out[a * cols + b]. Analytic: the bivariate normal
/// distribution, its density and univariate normals. Allocates nothing.
void exact_cell_terms(std::span<const double> t1, std::span<const double> t2, double rho, std::span<CellTerms> out);

/// The part of exact_cell_terms that an estimation of rho alone needs (the
/// thresholds held): p, p_rho and p_rho_rho of every cell, the same bits;
/// the derivatives in the thresholds are left as they were.
void exact_cell_rho_terms(std::span<const double> t1, std::span<const double> t2, double rho,
                          std::span<CellTerms> out);

}  // namespace quorvant
