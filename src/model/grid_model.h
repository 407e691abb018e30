#pragma once
// The 51-point latent-grid model on a model state: the table model the file
// program's search and its files are made of. The state is the caller's
// (the file program reads its reports from it after the estimation); the
// model runs the set-up on it (INIT, the caller's start values, INIT2),
// evaluates G2 through OBJFUN with its incremental cache, and reads the
// model's quantities from it. The search's parameter vector is the state's
// X: |rho| in NEGCOR's orientation, then the thresholds in joint estimation.

#include <array>
#include <memory>
#include <span>

#include "model/model_state.h"
#include "model/objfun.h"
#include "model/profile.h"
#include "model/table_model.h"

namespace quorvant {

/// Where the caller puts its start values: after a set-up that found every
/// rating level used, before the minimizer's settings are derived from X.
/// By default those of the set-up stay.
class GridStart {
public:
    /// Whether start_values() gives every start value, so that the set-up
    /// computes none (the program's START.qv); otherwise it may replace some
    /// of the set-up's.
    virtual bool given() const { return false; }
    virtual void start_values(ModelState& s) { (void)s; }

protected:
    ~GridStart() = default;
};

class GridModel final : public TableModel {
public:
    /// On `s` with NCATR, NPAT, OBS, NTOT, TWOSTEP and MAXEVAL filled.
    /// Each evaluation is told to `observer`.
    GridModel(ModelState& s, GridStart& start, EvaluationObserver& observer)
        : s_(s), start_(start), observer_(observer) {}
    ~GridModel() override;

    bool has_derivatives() const override { return false; }
    UnusedLevel prepare() override;
    void set_mask(ParameterMask mask) override { (void)mask; }  // two-step is the state's TWOSTEP
    int parameters() const override { return s_.NVAR; }
    bool start_point(std::span<double> x) const override;
    bool feasible(std::span<const double> x, int i) const override {
        return i == 0 ? in_order(s_, x) : in_order(s_, x, i);
    }
    double g2(std::span<const double> x) override;

    double total() const override { return s_.NTOT; }
    /// The state's own search block, with the settings INIT2 derived,
    /// started from X; at its end X is the search's point.
    Search* search_block() override;
    void search_ended() override;

    double rho() const override { return signed_correlation(s_, s_.RHO(1)); }
    double rho_sign() const override { return s_.NEGCOR == 1 ? -1.0 : 1.0; }
    std::span<const double> thresholds1() const override;
    std::span<const double> thresholds2() const override;
    std::span<const double> expected() const override {
        return {s_.EXPF.data(), static_cast<std::size_t>(s_.NPAT)};
    }
    double expected_floor() const override { return 1.0E-10; }
    bool rho_clamped() const override { return s_.grid.RHO_CLAMPED; }
    void cell_terms(std::span<CellTerms> out) const override;
    double profile_g2(double rho) override;

private:
    ModelState& s_;
    GridStart& start_;
    EvaluationObserver& observer_;
    mutable std::array<double, MAXCAT> t1_{}, t2_{};
    std::unique_ptr<profile::Profile> profile_;  ///< made at the first profile point
};

}  // namespace quorvant
