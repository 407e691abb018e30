#include "model/grid_model.h"

#include "model/setup.h"
#include "model/two_step_errors.h"

namespace quorvant {

GridModel::~GridModel() = default;

UnusedLevel GridModel::prepare() {
    if (const UnusedLevel unused = INIT(s_, start_.given())) return unused;
    start_.start_values(s_);
    INIT2(s_);
    return {};
}

bool GridModel::start_point(std::span<double> x) const {
    for (int k = 1; k <= s_.NVAR; ++k) x[static_cast<std::size_t>(k - 1)] = s_.X(k);
    return start_.given();
}

double GridModel::g2(std::span<const double> x) {
    for (std::size_t k = 0; k < x.size(); ++k) s_.X(static_cast<int>(k) + 1) = x[k];
    OBJFUN(s_, observer_);
    return s_.OBJVAL;
}

Search* GridModel::search_block() {
    // The search starts from X with INIT2's settings and none of an earlier
    // search's results (its point and the model's X are two copies: the
    // objective writes each trial point into X).
    Search& m = s_.search;
    m.NVAR = s_.NVAR;
    m.X = s_.X;
    m.MAXEVAL = s_.MAXEVAL;
    m.ERRMAT = {};
    m.OBJVAL = 0;
    return &m;
}

void GridModel::search_ended() {
    // The model's quantities are those of the point evaluated last, which
    // is the search's: the best point, or the trial point at the evaluation
    // limit.
    s_.X = s_.search.X;
}

std::span<const double> GridModel::thresholds1() const {
    for (int k = 2; k <= s_.NCATR(1); ++k) t1_[static_cast<std::size_t>(k - 2)] = s_.THR(1, k);
    return {t1_.data(), static_cast<std::size_t>(s_.NCATR(1) - 1)};
}

std::span<const double> GridModel::thresholds2() const {
    for (int k = 2; k <= s_.NCATR(2); ++k) t2_[static_cast<std::size_t>(k - 2)] = s_.THR(2, k);
    return {t2_.data(), static_cast<std::size_t>(s_.NCATR(2) - 1)};
}

void GridModel::cell_terms(std::span<CellTerms> out) const { grid_cell_terms(s_, out, false); }

double GridModel::profile_g2(double rho) {
    // The profile works on its own copy of the state at the estimate.
    if (!profile_) profile_ = std::make_unique<profile::Profile>(s_);
    return profile_->g2(rho);
}

}  // namespace quorvant
