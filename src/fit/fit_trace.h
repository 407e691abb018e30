#pragma once
// What fit() tells its caller while it runs: each evaluation of G2 to
// FitOptions::on_evaluation, and the minimizer's events as plain-text lines,
// one per event, to FitOptions::on_trace. The library renders the lines
// itself; they are meant for people and logs, not for parsing by column.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "minimizer/stepit.h"
#include "model/objfun.h"

namespace quorvant {

/// A caller's callback threw: the fit ends there, and fit() reports which
/// callback and what it threw instead of letting the exception out.
struct CallbackFailed {
    const char* callback;  ///< "on_trace" or "on_evaluation"
    std::string what;
};

class FitTrace final : public EvaluationObserver, public SearchObserver {
public:
    FitTrace(const std::function<void(int, double)>& on_evaluation,
             const std::function<void(std::string_view)>& on_trace)
        : on_evaluation_(on_evaluation), on_trace_(on_trace) {}

    // What the objective tells.
    void rho_at_bound(double moved) override;
    void evaluated(int neval, double value) override;

    // What the minimizer tells.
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
    void correlation_row(std::span<const double> row) override;
    void analysis_ended(int computations) override;
    void final_point(std::span<const double> x, double value) override;

private:
    /// Starts a line with `head`; false (and nothing built) without on_trace.
    bool begin(std::string_view head);
    /// Hands the line built to on_trace.
    void send();

    const std::function<void(int, double)>& on_evaluation_;
    const std::function<void(std::string_view)>& on_trace_;
    std::string text_;  ///< the line being built, kept so that its storage is reused
};

}  // namespace quorvant
