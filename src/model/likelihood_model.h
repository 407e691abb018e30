#pragma once
// The seam between the estimation and a likelihood model of an r x c table.
//
// A model knows its parameter layout (rho, then rater 1's rows - 1 and rater
// 2's cols - 1 thresholds in joint estimation; rho alone in two-step
// estimation), its feasible region beyond the bounds of rho, and evaluates
// G2 and the expected counts at a parameter vector. The minimizer sees it
// only through the objective and the feasibility test the estimation builds
// from it. GridModel, the 51-point latent grid, is the first implementation.

#include <span>

#include "model/model_state.h"
#include "model/objfun.h"

namespace quorvant {

class LikelihoodModel {
public:
    /// Parameters the search varies.
    virtual int parameters() const = 0;
    /// Whether element i (1-based) of x may stand where it is, given the
    /// others (i = 0: every element).
    virtual bool feasible(std::span<const double> x, int i) const = 0;
    /// G2 of the observed against the expected counts at x; the expected
    /// counts of that evaluation stay available until the next one.
    virtual double g2(std::span<const double> x) = 0;
    /// Expected count of each cell, row by row, at the latest evaluation.
    virtual std::span<const double> expected() const = 0;

protected:
    ~LikelihoodModel() = default;
};

/// The 51-point latent-grid model on a model state that the set-up (INIT)
/// has filled: each evaluation places x in X(1..) and runs OBJFUN, with its
/// incremental evaluation behind it; the state then holds the model's
/// quantities at x, as the reports read them.
class GridModel final : public LikelihoodModel {
public:
    GridModel(ModelState& s, EvaluationObserver& observer) : s_(s), observer_(observer) {}

    int parameters() const override { return s_.NVAR; }

    bool feasible(std::span<const double> x, int i) const override {
        return i == 0 ? in_order(s_, x) : in_order(s_, x, i);
    }

    double g2(std::span<const double> x) override {
        for (std::size_t k = 0; k < x.size(); ++k) s_.X(static_cast<int>(k) + 1) = x[k];
        OBJFUN(s_, observer_);
        return s_.OBJVAL;
    }

    std::span<const double> expected() const override {
        return {s_.EXPF.data(), static_cast<std::size_t>(s_.NPAT)};
    }

private:
    ModelState& s_;
    EvaluationObserver& observer_;
};

}  // namespace quorvant
