#pragma once
// The exact bivariate-normal model of an r x c table: the two raters'
// latent traits are standard bivariate normal with correlation rho, and
// cell (a, b) is the rectangle between rater 1's thresholds around category
// a and rater 2's around b. Its probability is computed from the bivariate
// normal distribution (numerics/bivariate_normal.h), its derivatives in rho
// and the thresholds analytically from the bivariate normal density and
// univariate normals, so that G2 comes with its exact gradient and Hessian.
//
// The parameters are those the estimation leaves free: rho (signed, no
// reflection needed), then rater 1's rows - 1 and rater 2's cols - 1
// thresholds. Two-step estimation holds the thresholds; the profile of rho
// holds rho. Up to 20 categories per rater. Fixed extents: the model is one
// block that allocates nothing.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model/cell_terms.h"
#include "model/table_model.h"

namespace quorvant {

inline constexpr int EXACT_MAXCAT = 20;                           ///< most categories of a rater
inline constexpr int EXACT_MAXPAT = EXACT_MAXCAT * EXACT_MAXCAT;  ///< most cells
inline constexpr int EXACT_MAXPAR = 2 * (EXACT_MAXCAT - 1) + 1;   ///< most parameters

/// What the estimation of the exact model starts from: all spans empty
/// unless the caller gave them.
struct ExactSetup {
    bool two_step = false;
    /// The caller's start value of the signed rho (the Pearson correlation
    /// of the category numbers otherwise) and, for joint estimation, its
    /// start thresholds (those of the margins otherwise).
    std::optional<double> start_rho;
    std::span<const double> start1, start2;
    /// Two-step thresholds held in place of those of the margins.
    std::span<const double> held1, held2;
};

class ExactModel final : public TableModel {
public:
    ExactModel();
    ~ExactModel() override;
    ExactModel(const ExactModel& other);
    ExactModel& operator=(const ExactModel&) = delete;

    /// The rows x cols table (2..20 each) of counts, row-major. Every
    /// category should be used; a count must be finite and not negative.
    void set_table(int rows, int cols, std::span<const double> counts);
    /// The table and where its estimation starts (the spans are copied).
    void set_table(int rows, int cols, std::span<const double> counts, const ExactSetup& setup);

    /// What the parameter vector holds: rho when `rho_free` (else `rho` is
    /// held), the thresholds when `thresholds_free` (else t1 and t2 are
    /// held; pass them, rows - 1 and cols - 1 values).
    void set_free(bool rho_free, bool thresholds_free);
    void hold_rho(double rho) { rho_ = rho; }
    void hold_thresholds(std::span<const double> t1, std::span<const double> t2);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    double total() const override { return total_; }
    double count(int cell) const { return n_[static_cast<std::size_t>(cell)]; }

    bool has_derivatives() const override { return true; }
    /// The margins, the held thresholds (the caller's or the margins') and
    /// the start point.
    UnusedLevel prepare() override;
    void set_mask(ParameterMask mask) override;
    int parameters() const override;
    bool start_point(std::span<double> x) const override;
    /// |rho| < 1 and each rater's thresholds finite and strictly increasing.
    bool feasible(std::span<const double> x, int i) const override;
    double g2(std::span<const double> x) override { return evaluate(x, {}, {}); }
    std::span<const double> expected() const override {
        return {expected_.data(), static_cast<std::size_t>(rows_ * cols_)};
    }

    /// G2 at x, and when `gradient` and `hessian` are not empty (parameters()
    /// and its square, row-major) its gradient and Hessian there. A point
    /// where a cell with cases has probability 0 gives +infinity.
    double evaluate(std::span<const double> x, std::span<double> gradient, std::span<double> hessian) override;

    /// The cell probabilities of the latest evaluation, row-major.
    std::span<const double> probabilities() const {
        return {p_.data(), static_cast<std::size_t>(rows_ * cols_)};
    }
    /// rho and the thresholds of the latest evaluation.
    double rho() const override { return rho_; }
    std::span<const double> thresholds1() const override {
        return {t1_.data(), static_cast<std::size_t>(rows_ - 1)};
    }
    std::span<const double> thresholds2() const override {
        return {t2_.data(), static_cast<std::size_t>(cols_ - 1)};
    }
    void cell_terms(std::span<CellTerms> out) const override;
    /// Each point minimised by Newton's method from the estimate's
    /// thresholds, on a copy of the model, so that a point does not depend
    /// on the ones before it.
    double profile_g2(double rho) override;

private:
    void place(std::span<const double> x);

    int rows_ = 0, cols_ = 0;
    double total_ = 0;
    bool rho_free_ = true, thresholds_free_ = true;
    double rho_ = 0;
    std::array<double, EXACT_MAXCAT> t1_{}, t2_{};
    std::array<double, EXACT_MAXPAT> n_{}, p_{}, expected_{};
    /// Each cell's terms at the latest evaluation with derivatives: sized
    /// to the table by set_table(), so that a small table's model is made
    /// without clearing room for the largest.
    std::vector<CellTerms> terms_;

    // Where the estimation starts.
    bool two_step_ = false;
    std::optional<double> start_rho_;
    bool given_start_ = false;     ///< start thresholds given (joint)
    double default_rho_ = 0;       ///< the Pearson correlation of the category numbers
    std::array<double, EXACT_MAXCAT> start1_{}, start2_{}, held1_{}, held2_{};
    bool given_held_ = false;

    // The profile: a copy of the model at the estimate and its Newton block.
    struct Profile;
    std::unique_ptr<Profile> profile_;
};

/// The probability of the rectangle (a1, b1] x (a2, b2] under the standard
/// bivariate normal with correlation rho, computed in the reflection that
/// puts the rectangle nearest the lower corner, where the distribution
/// function is smallest and its differences lose least to rounding.
double exact_cell_probability(double a1, double b1, double a2, double b2, double rho);

/// exact_cell_probability of every cell of the table the thresholds t1
/// (rows - 1, increasing) and t2 (cols - 1) cut, into p[a * cols + b]: the
/// same bits, with each corner's distribution function computed once per
/// reflection that uses it (cells share their corners) rather than four
/// times per cell. Allocates nothing.
void exact_cell_probabilities(std::span<const double> t1, std::span<const double> t2, double rho, std::span<double> p);

}  // namespace quorvant
