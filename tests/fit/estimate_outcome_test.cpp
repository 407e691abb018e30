// estimate(), the estimation that the program's run and fit() share: how
// it ends, when it asks for start values, and what its observers are told.
// It links the library alone, as fit() does.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fit/state_estimate.h"
#include "model/model_state.h"

namespace quorvant {
namespace {

/// A square table with its settings, as INPUT.qv would fill the state.
std::unique_ptr<ModelState> table_state(int ncat, const std::vector<double>& counts, int twostep, int maxeval) {
    auto s = std::make_unique<ModelState>();
    s->NCATR(1) = s->NCATR(2) = ncat;
    s->NPAT = ncat * ncat;
    s->TWOSTEP = twostep;
    s->MAXEVAL = maxeval;
    for (int j = 1; j <= s->NPAT; ++j) {
        s->OBS(j) = counts[static_cast<std::size_t>(j - 1)];
        s->NTOT = s->NTOT + s->OBS(j);
    }
    return s;
}

/// Counts what it is told and, when asked, puts a start rho in place,
/// noting what the state held at that moment.
struct Recorder final : GridStart, EvaluationObserver, SearchObserver {
    double start_rho = 0;  ///< 0: keep the set-up's start
    int hook_calls = 0;
    int nvar_at_hook = -1;
    double step_at_hook = -1;
    int evaluations = 0;
    int converged_after = -1;

    void start_values(ModelState& s) override {
        ++hook_calls;
        nvar_at_hook = s.NVAR;
        step_at_hook = s.search.XSTEP(1);
        if (start_rho != 0) s.X(1) = start_rho;
    }
    void evaluated(int, double) override { ++evaluations; }
    void search_converged(int computations) override { converged_after = computations; }
};

const std::vector<double> kThreePoint = {20, 5, 1, 4, 30, 6, 0, 8, 26};

TEST(Estimate, EndsAsAValue) {
    struct Row {
        const char* what;
        std::vector<double> counts;
        int twostep, maxeval;
        EstimateEnd end;
        int rater, category;  ///< of the unused level
    };
    const Row rows[] = {
        {"converged", kThreePoint, 0, 2000, EstimateEnd::converged, 0, 0},
        {"two-step", kThreePoint, 1, 2000, EstimateEnd::converged, 0, 0},
        {"limit", kThreePoint, 0, 40, EstimateEnd::limit_in_search, 0, 0},
        {"unused", {20, 5, 0, 4, 30, 0, 0, 8, 0}, 0, 2000, EstimateEnd::unused_level, 2, 3},
    };
    for (const Row& row : rows) {
        auto s = table_state(3, row.counts, row.twostep, row.maxeval);
        Recorder r;
        const Estimate out = estimate(*s, r, r, r);
        EXPECT_EQ(out.end, row.end) << row.what;
        EXPECT_EQ(out.unused.rater, row.rater) << row.what;
        EXPECT_EQ(out.unused.category, row.category) << row.what;
        if (row.end == EstimateEnd::unused_level) {
            // Nothing past the set-up: no start values asked for, no evaluation.
            EXPECT_EQ(r.hook_calls, 0);
            EXPECT_EQ(r.evaluations, 0);
            continue;
        }
        EXPECT_EQ(r.hook_calls, 1) << row.what;
        if (row.end == EstimateEnd::limit_in_search) {
            EXPECT_EQ(r.evaluations, row.maxeval);
            EXPECT_EQ(r.converged_after, -1);
        } else {
            // Every evaluation told: the search's, the error analysis's and
            // the last one at the estimate.
            EXPECT_EQ(r.converged_after, s->search.NITER) << row.what;
            EXPECT_EQ(r.evaluations, s->search.NITER + s->search.NEVAL) << row.what;
        }
    }
}

// The start values are asked for between the set-up and the minimizer's
// settings, so that the steps are derived from them: the same start put in
// through the hook and by the set-up gives the same estimation.
TEST(Estimate, StartValuesComeBeforeTheSettings) {
    auto by_set_up = table_state(3, kThreePoint, 1, 2000);
    Recorder plain;
    ASSERT_EQ(estimate(*by_set_up, plain, plain, plain).end, EstimateEnd::converged);
    EXPECT_EQ(plain.nvar_at_hook, 1);    // INIT has run
    EXPECT_EQ(plain.step_at_hook, 0.0);  // INIT2 has not

    // A start rho other than the set-up's changes the search.
    auto moved = table_state(3, kThreePoint, 1, 2000);
    Recorder hook;
    hook.start_rho = 0.3;
    ASSERT_EQ(estimate(*moved, hook, hook, hook).end, EstimateEnd::converged);
    EXPECT_NE(hook.converged_after, plain.converged_after);
    EXPECT_NEAR(moved->X(1), by_set_up->X(1), 1e-3);
}

}  // namespace
}  // namespace quorvant
