#pragma once
// The run's writer of what the objective and the minimizer tell: the
// per-evaluation progress line on the console, the minimizer's trace records
// in STEPIT.OUT, the console's convergence line and the warning lines. It
// writes through the run's files (RunFiles) with the record layouts of the
// trace; the model and the minimizer only report events with their numbers.

#include <span>

#include "model/objfun.h"
#include "minimizer/stepit.h"
#include "formats/run_files.h"

namespace quorvant {

class RunTrace final : public EvaluationObserver, public SearchObserver {
public:
    explicit RunTrace(RunFiles& files) : files_(files) {}

    RunFiles& files() { return files_; }

    // What the objective tells.
    void before_evaluation() override;
    void rho_at_bound(double moved) override;

    // What the minimizer tells.
    void evaluated(int neval, double value) override;
    void search_started() override;
    void search_converged(int computations) override;
    void increments(std::span<const double> h) override;
    void derivative_row(std::span<const double> row) override;
    void derivatives_hold_zero() override;
    void matrix_singular(int computations) override;
    void determinant_out_of_range() override;
    void standard_errors_withdrawn(WithdrawReason reason) override;
    void negative_definite() override;
    void determinant(double det, double log10_det) override;
    void nonpositive_variance(double v) override;
    void standard_errors(std::span<const double> se) override;
    void correlations_started() override;
    void correlation_row(std::span<const double> row) override;
    void analysis_ended(int computations) override;
    void final_point(std::span<const double> x, double value) override;

private:
    RunFiles& files_;
};

}  // namespace quorvant
