// fit() against whole runs of the file program: the same table gives the
// same estimates, bit for bit, and the statuses say how a fit ended.

#include <gtest/gtest.h>

#include <charconv>
#include <stdexcept>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "formats/input_settings.h"
#include "app/run.h"
#include "quorvant/quorvant.h"
#include "model/statistics.h"
#include "support/tables.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

/// The file program's model, which these tests compare with (the library's
/// default is the exact model).
FitOptions grid_options() {
    FitOptions o;
    o.model = Model::grid;
    return o;
}


using testing::TempDir;

struct FileRun {
    int status = -1;
    bool reported = false;
    RunState state{};
};

/// Runs the file program on a copy of `input_dir`'s INPUT.qv and keeps the
/// state it reports.
FileRun file_run(const std::filesystem::path& input_dir) {
    TempDir dir;
    std::filesystem::copy_file(input_dir / "INPUT.qv", dir / "INPUT.qv");
    FileRun out;
    RunOptions options;
    options.console = nullptr;
    options.errors = nullptr;
    options.after_report = [&](const RunState& s, int) {
        out.state = s;
        out.reported = true;
    };
    out.status = run(dir.path(), options);
    return out;
}

Table table_of(const RunState& s) {
    std::vector<double> counts;
    for (int j = 1; j <= s.NPAT; ++j) counts.push_back(s.OBS(j));
    return Table(s.NCAT, s.NCAT, counts);
}

class SameAsFileRun : public ::testing::TestWithParam<const char*> {};

TEST_P(SameAsFileRun, EstimatesAreBitIdentical) {
    const FileRun run = file_run(testing::source_dir() / GetParam());
    ASSERT_TRUE(run.reported);
    const RunState& s = run.state;
    FitOptions options = grid_options();
    options.method = (s.TWOSTEP == 1) ? Method::two_step : Method::joint;
    options.max_evaluations = s.MAXEVAL;
    const FitResult r = fit(table_of(s), options);

    const ReportStatistics st = report_statistics(s);
    EXPECT_EQ(r.rho, st.RHO);
    EXPECT_EQ(r.g2.statistic, s.G2);
    EXPECT_EQ(r.g2.df, st.NDF);
    EXPECT_EQ(r.pearson_x2.statistic, st.X2);
    EXPECT_EQ(r.log_likelihood, st.ALNL);
    EXPECT_EQ(r.independence.statistic, s.G2IND);
    EXPECT_EQ(r.pearson_r, s.RPEAR);
    ASSERT_EQ(static_cast<int>(r.thresholds1.size()), s.NCAT - 1);
    for (int k = 2; k <= s.NCAT; ++k) {
        EXPECT_EQ(r.thresholds1[k - 2], s.THR(1, k));
        EXPECT_EQ(r.thresholds2[k - 2], s.THR(2, k));
    }
    for (int j = 1; j <= s.NPAT; ++j) EXPECT_EQ(r.expected[j - 1], s.EXPF(j));
    if (run.status == 0) {
        EXPECT_EQ(r.status, FitStatus::converged);
        EXPECT_EQ(r.evaluations_search, s.search.NITER);
        EXPECT_EQ(r.evaluations_error_analysis, s.search.NEVAL);
        if (r.error_analysis == ErrorAnalysisStatus::complete) {
            ASSERT_TRUE(r.se.has_value());
            // The file program's two-step error is the conditional one,
            // which fit() keeps beside its robust se.
            if (options.method == Method::two_step) {
                ASSERT_TRUE(r.se_conditional.has_value());
                EXPECT_EQ(*r.se_conditional, st.SERHO);
                EXPECT_EQ(r.se_method, SeMethod::robust);
            } else {
                EXPECT_EQ(*r.se, st.SERHO);
            }
            if (options.method == Method::joint) {
                for (int k = 2; k <= s.NCAT; ++k) {
                    EXPECT_EQ(r.thresholds1_se[k - 2].value(), st.SETHR(1, k));
                    EXPECT_EQ(r.thresholds2_se[k - 2].value(), st.SETHR(2, k));
                }
            }
        } else {
            EXPECT_FALSE(r.se.has_value());
            EXPECT_FALSE(r.covariance.has_value());
        }
    } else {
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(r.status, FitStatus::limit_in_search);
        EXPECT_FALSE(r.se.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, SameAsFileRun,
                         ::testing::Values("examples/three-point-joint", "examples/three-point-twostep",
                                           "tests/app/golden/two-categories", "tests/app/golden/seven",
                                           "tests/app/golden/six-twostep", "tests/app/golden/negative",
                                           "tests/app/golden/fractional", "tests/app/golden/large-sample",
                                           "tests/app/golden/limit-in-search",
                                           "tests/app/golden/ten-categories"));

TEST(Fit, ThreePointExampleFigures) {
    const FitResult r = fit(Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}), grid_options());
    ASSERT_EQ(r.status, FitStatus::converged);
    ASSERT_EQ(r.error_analysis, ErrorAnalysisStatus::complete);
    EXPECT_NEAR(r.rho, 0.8748, 5e-5);
    EXPECT_NEAR(*r.se, 0.0387, 5e-5);
    EXPECT_NEAR(r.g2.statistic, 4.31, 5e-3);
    EXPECT_EQ(r.g2.df, 3);
    EXPECT_EQ(r.evaluations_search, 202);
    ASSERT_TRUE(r.covariance.has_value());
    EXPECT_EQ(r.covariance->size(), 25u);
    EXPECT_DOUBLE_EQ((*r.covariance)[0], *r.se * *r.se);
    ASSERT_TRUE(r.rho_zero_test.has_value());
    EXPECT_EQ(r.rho_zero_test->statistic, r.independence.statistic - r.g2.statistic);
}

TEST(Fit, MalformedInputIsAStatusNotAnException) {
    struct Case {
        Table table;
        const char* message;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {Table({{1, 2}, {3}}), "the rows of the table are not all of the same length"},
        // Every size in the words of the model asked for (the grid's here).
        {Table({{1, 2, 3}}),
         "the table is 1 x 3; the grid model takes 2 to 10 categories per rater, the exact model (model = exact) up "
         "to 20"},
        {Table({{1, -2}, {3, 4}}), "the count in row 1, column 2 is negative"},
        {Table({{1, 2}, {nan, 4}}), "the count in row 2, column 1 is not a finite number"},
        {Table({{1, 2}, {HUGE_VAL, 4}}), "the count in row 2, column 1 is not a finite number"},
        {Table(21, 2, std::vector<double>(42, 1.0)),
         "the table is 21 x 2; the grid model takes 2 to 10 categories per rater, the exact model (model = exact) up "
         "to 20"},
        {Table(11, 11, std::vector<double>(121, 1.0)),
         "the table is 11 x 11; the grid model takes 2 to 10 categories per rater, the exact model (model = exact) up "
         "to 20"},
    };
    for (const Case& c : cases) {
        const FitResult r = fit(c.table, grid_options());
        EXPECT_EQ(r.status, FitStatus::invalid_input) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

// The rules of the options alone are stated once, in FitOptions::validate(),
// and fit() refuses with its words.
TEST(Fit, OptionsAreValidatedInOnePlace) {
    struct Case {
        void (*change)(FitOptions&);
        const char* message;
    };
    const Case cases[] = {
        {[](FitOptions&) {}, ""},
        {[](FitOptions& o) { o.max_evaluations = 0; }, "the evaluation limit must be at least 1"},
        {[](FitOptions& o) { o.interval_level = 1.0; }, "the interval level must lie strictly between 0 and 1"},
        {[](FitOptions& o) { o.interval_level = 0.0; }, "the interval level must lie strictly between 0 and 1"},
        {[](FitOptions& o) { o.two_step_se = SeMethod::model_based; },
         "the two-step standard error is robust or conditional, not model_based"},
        {[](FitOptions& o) { o.two_step_thresholds = TwoStepThresholds{{0.0}, {0.0}, {}, {}}; },
         "given two-step thresholds need two-step estimation"},
        {[](FitOptions& o) { o.correct.add = -0.5; }, "the zero-cell correction must be a finite number of at least 0"},
        {[](FitOptions& o) { o.correct.add = std::nan(""); },
         "the zero-cell correction must be a finite number of at least 0"},
    };
    for (const Case& c : cases) {
        FitOptions o = grid_options();
        c.change(o);
        EXPECT_EQ(o.validate(), c.message);
        const FitResult r = fit(Table({{20, 5}, {4, 30}}), o);
        EXPECT_EQ(r.status, *c.message ? FitStatus::invalid_input : FitStatus::converged) << c.message;
        if (*c.message) {
            EXPECT_EQ(r.message, c.message);
        }
    }
}

TEST(Fit, UnusedCategoryIsDroppedOrRefused) {
    const Table t({{20, 0, 5, 1}, {4, 0, 30, 6}, {0, 0, 8, 26}, {0, 0, 0, 0}});
    FitOptions refuse = grid_options();
    refuse.empty_categories = EmptyCategories::refuse;
    EXPECT_EQ(fit(t, refuse).status, FitStatus::unused_category);

    const FitResult dropped = fit(t, grid_options());
    const FitResult direct = fit(Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}), grid_options());
    ASSERT_EQ(dropped.status, FitStatus::converged);
    EXPECT_EQ(dropped.dropped_rows, std::vector<int>{3});
    EXPECT_EQ(dropped.dropped_cols, std::vector<int>{1});
    EXPECT_EQ(dropped.rho, direct.rho);
    EXPECT_EQ(dropped.g2.statistic, direct.g2.statistic);
}

// A zero-cell correction is the fit of the corrected table, bit for bit:
// psych's form fills every empty cell (a category no case uses is then
// fitted, not dropped); lavaan's touches a 2 x 2 table with one empty cell
// only, keeping its margins.
TEST(Fit, ZeroCellCorrectionFitsTheCorrectedTable) {
    struct Case {
        Table given;
        ZeroCellCorrection correct;
        Table fitted;  // the table the correction makes
        int filled;
    };
    const ZeroCellCorrection every{0.5, CorrectedTables::all}, two_by_two{0.5, CorrectedTables::two_by_two};
    const Case cases[] = {
        {Table({{20, 5, 0}, {4, 30, 6}, {0, 8, 26}}), every, Table({{20, 5, 0.5}, {4, 30, 6}, {0.5, 8, 26}}), 2},
        {Table({{20, 5, 0}, {4, 30, 6}, {0, 0, 0}}), every, Table({{20, 5, 0.5}, {4, 30, 6}, {0.5, 0.5, 0.5}}), 4},
        {Table({{20, 5, 0}, {4, 30, 6}, {0, 8, 26}}), two_by_two, Table({{20, 5, 0}, {4, 30, 6}, {0, 8, 26}}), 0},
        {Table({{30, 12}, {0, 25}}), two_by_two, Table({{29.5, 12.5}, {0.5, 24.5}}), 1},
        {Table({{0, 12}, {9, 25}}), two_by_two, Table({{0.5, 11.5}, {8.5, 25.5}}), 1},
        {Table({{30, 0}, {0, 25}}), two_by_two, Table({{30, 0}, {0, 25}}), 0},  // two empty cells: left alone
        {Table({{0.25, 12}, {0, 25}}), two_by_two, Table({{0.25, 12}, {0.5, 25}}), 1},  // a cell to lower below C
        {Table({{30, 12}, {0, 25}}), ZeroCellCorrection{}, Table({{30, 12}, {0, 25}}), 0},
    };
    for (const Case& c : cases) {
        for (const Method method : {Method::joint, Method::two_step}) {
            FitOptions options;
            options.method = method;
            options.model = Model::exact;
            const FitResult plain = fit(c.fitted, options);
            options.correct = c.correct;
            const FitResult r = fit(c.given, options);
            ASSERT_EQ(r.status, plain.status) << r.message;
            EXPECT_EQ(r.corrected_cells, c.filled);
            EXPECT_EQ(r.observed, plain.observed);
            EXPECT_EQ(r.rho, plain.rho);
            EXPECT_EQ(r.se, plain.se);
            EXPECT_EQ(r.g2.statistic, plain.g2.statistic);
        }
    }
}

TEST(Fit, PresetsOfThePeers) {
    const FitOptions lavaan = fit_options_like(Peer::lavaan);
    const FitOptions psych = fit_options_like(Peer::psych);
    const FitOptions polycor = fit_options_like(Peer::polycor);
    for (const FitOptions* o : {&lavaan, &psych, &polycor}) {
        EXPECT_EQ(o->method, Method::two_step);
        EXPECT_EQ(o->model, Model::exact);
        EXPECT_EQ(o->validate(), "");
    }
    EXPECT_EQ(lavaan.correct, (ZeroCellCorrection{0.5, CorrectedTables::two_by_two}));
    EXPECT_EQ(psych.correct, (ZeroCellCorrection{0.5, CorrectedTables::all}));
    EXPECT_TRUE(polycor.correct.none());
    EXPECT_FALSE(lavaan.standard_errors);
    EXPECT_FALSE(psych.standard_errors);
    EXPECT_EQ(polycor.two_step_se, SeMethod::conditional);
    EXPECT_EQ(parse<Peer>("lavaan"), Peer::lavaan);
    EXPECT_EQ(parse<Peer>("SPSS"), std::nullopt);
}

TEST(Fit, LimitInTheSearchGivesNoStandardErrors) {
    FitOptions options = grid_options();
    options.max_evaluations = 20;
    const FitResult r = fit(Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}), options);
    EXPECT_EQ(r.status, FitStatus::limit_in_search);
    EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::not_run);
    EXPECT_FALSE(r.se.has_value());
    EXPECT_EQ(r.evaluations_search, 20);
}

/// Every model with every method: what a fit shows and what its callbacks
/// see must not depend on which model runs it (the interrupt checks of
/// Python and R hang on the callbacks).
struct ModelAndMethod {
    Model model;
    Method method;
};

class EveryModel : public ::testing::TestWithParam<ModelAndMethod> {
protected:
    FitOptions options() const {
        FitOptions o = grid_options();
        o.model = GetParam().model;
        o.method = GetParam().method;
        return o;
    }
};

INSTANTIATE_TEST_SUITE_P(Fit, EveryModel,
                         ::testing::Values(ModelAndMethod{Model::grid, Method::joint},
                                           ModelAndMethod{Model::grid, Method::two_step},
                                           ModelAndMethod{Model::exact, Method::joint},
                                           ModelAndMethod{Model::exact, Method::two_step}),
                         [](const auto& info) {
                             return std::string(info.param.model == Model::grid ? "Grid" : "Exact") +
                                    (info.param.method == Method::joint ? "Joint" : "TwoStep");
                         });

TEST_P(EveryModel, PerfectAgreementLiesAtTheBoundary) {
    const FitResult r = fit(Table({{30, 0, 0}, {0, 40, 0}, {0, 0, 30}}), options());
    ASSERT_EQ(r.status, FitStatus::converged);
    EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::rho_at_bound);
    EXPECT_FALSE(r.se.has_value());
    EXPECT_GT(r.rho, 0.999);
    ASSERT_TRUE(r.rho_interval.has_value());
    EXPECT_TRUE(r.rho_interval->upper_at_bound);
    EXPECT_EQ(r.rho_interval->upper, 1.0);
    EXPECT_LE(r.rho_interval->lower, r.rho);
}

// The boundary flag and the 95% interval come from one walk of the
// profile: the flag is set exactly when the interval reaches the bound on
// the estimate's side. (An exact fit of the first table once gave an
// interval reaching the bound, no flag and a "complete" standard error.)
TEST_P(EveryModel, TheBoundaryFlagAgreesWithTheInterval) {
    const Table tables[] = {
        Table({{0.5, 0.25}, {0.125, 2.5}}),
        Table({{30, 0, 0}, {0, 40, 0}, {0, 0, 30}}),
        Table({{300, 10, 0}, {10, 400, 10}, {0, 10, 300}}),
        Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}),
        testing::reversed_columns(Table({{30, 1, 0}, {0, 30, 0}, {0, 0, 30}})),
    };
    for (const Table& t : tables) {
        const FitResult r = fit(t, options());
        ASSERT_EQ(r.status, FitStatus::converged);
        ASSERT_TRUE(r.rho_interval);
        const bool reaches = r.rho >= 0 ? r.rho_interval->upper_at_bound : r.rho_interval->lower_at_bound;
        EXPECT_EQ(r.at_boundary, reaches) << t(0, 0) << " " << r.rho;
        if (r.at_boundary) {
            EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::rho_at_bound);
            EXPECT_FALSE(r.se);
        }
        EXPECT_LE(r.rho_interval->lower, r.rho);
        EXPECT_GE(r.rho_interval->upper, r.rho);
    }
}

// Exchanging the raters exchanges their thresholds; reversing one rater's
// categories negates rho and mirrors the interval.
TEST_P(EveryModel, TransposeAndReflectionAreTheSameModel) {
    const Table t = testing::banded(3, 5, 0.1, 5);
    const FitResult a = fit(t, options());
    const FitResult b = fit(testing::transposed(t), options());
    const FitResult m = fit(testing::reversed_columns(t), options());
    ASSERT_EQ(a.status, FitStatus::converged);
    ASSERT_EQ(b.status, FitStatus::converged);
    ASSERT_EQ(m.status, FitStatus::converged);
    // The grid's search ends within its steps; the exact model's Newton
    // steps reach the minimum to rounding.
    const bool grid = GetParam().model == Model::grid;
    const double rho_tol = grid ? 1e-5 : 1e-9, t_tol = grid ? 1e-4 : 1e-8, g2_tol = grid ? 1e-6 : 1e-8;
    EXPECT_NEAR(a.rho, b.rho, rho_tol);
    EXPECT_NEAR(a.g2.statistic, b.g2.statistic, g2_tol);
    for (std::size_t k = 0; k < a.thresholds1.size(); ++k) EXPECT_NEAR(a.thresholds1[k], b.thresholds2[k], t_tol);
    for (std::size_t k = 0; k < a.thresholds2.size(); ++k) EXPECT_NEAR(a.thresholds2[k], b.thresholds1[k], t_tol);
    EXPECT_NEAR(m.rho, -a.rho, rho_tol);
    EXPECT_NEAR(m.g2.statistic, a.g2.statistic, g2_tol);
    ASSERT_TRUE(a.se && m.se);
    EXPECT_NEAR(*m.se, *a.se, grid ? 1e-4 : 1e-8);
    EXPECT_NEAR(m.rho_interval->lower, -a.rho_interval->upper, grid ? 1e-4 : 1e-8);
}

// Every shape the model takes, from 2 x 2 to its most categories.
TEST_P(EveryModel, FitsEveryShape) {
    const int most = max_categories(GetParam().model);
    const int shapes[][2] = {{2, 2}, {2, 3}, {4, 2}, {3, 7}, {5, 5}, {10, 10}, {7, 10}, {12, 12}, {11, 20}, {20, 20}};
    for (const auto& shape : shapes) {
        if (shape[0] > most || shape[1] > most) continue;
        SCOPED_TRACE(std::to_string(shape[0]) + " x " + std::to_string(shape[1]));
        // A rater of two categories needs a looser band for a table inside
        // the bounds of the correlation.
        const double spread = std::min(shape[0], shape[1]) == 2 ? 0.5 : 0.05;
        const FitResult r = fit(testing::banded(shape[0], shape[1], spread, 7), options());
        ASSERT_EQ(r.status, FitStatus::converged) << r.message;
        EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::complete);
        EXPECT_EQ(r.model, GetParam().model);
        EXPECT_GT(r.rho, 0.5);
        ASSERT_TRUE(r.se.has_value());
        EXPECT_GT(*r.se, 0);
        EXPECT_EQ(r.thresholds1.size(), static_cast<std::size_t>(shape[0] - 1));
        EXPECT_EQ(r.thresholds2.size(), static_cast<std::size_t>(shape[1] - 1));
        EXPECT_EQ(r.expected.size(), static_cast<std::size_t>(shape[0] * shape[1]));
        EXPECT_TRUE(std::isfinite(r.g2.statistic));
        EXPECT_EQ(r.se_method, GetParam().method == Method::joint ? SeMethod::model_based : SeMethod::robust);
        ASSERT_TRUE(r.rho_interval.has_value());
        EXPECT_LT(r.rho_interval->lower, r.rho);
        EXPECT_GT(r.rho_interval->upper, r.rho);
        EXPECT_EQ(r.rho_interval->conditional_on_thresholds, GetParam().method == Method::two_step);
    }
}

// A level within 2^-53 of 1 (the largest double below 1) still gives
// intervals around the estimate, wider than those of any lower level: its
// quantile once came from a proportion that rounded to 1 and both
// intervals had zero width.
TEST_P(EveryModel, ALevelNextToOneGivesTheWidestIntervals) {
    FitOptions wide = options();
    wide.interval_level = std::nextafter(1.0, 0.0);
    FitOptions usual = options();
    usual.interval_level = 0.999;
    const Table t({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}});
    const FitResult r = fit(t, wide), u = fit(t, usual);
    ASSERT_TRUE(r.rho_interval && r.wald_interval && u.rho_interval && u.wald_interval);
    for (const Interval* i : {&*r.rho_interval, &*r.wald_interval}) {
        EXPECT_LT(i->lower, r.rho);
        EXPECT_GT(i->upper, r.rho);
    }
    EXPECT_LT(r.rho_interval->lower, u.rho_interval->lower);
    EXPECT_LT(r.wald_interval->lower, u.wald_interval->lower);
    EXPECT_GT(r.wald_interval->upper, u.wald_interval->upper);
}

TEST_P(EveryModel, ObserverSeesEveryEvaluation) {
    int calls = 0;
    int last = 0;
    FitOptions o = options();
    o.on_evaluation = [&](int n, double g2) {
        ++calls;
        last = n;
        EXPECT_FALSE(std::isnan(g2));  // a trial point outside the exact model's domain gives +infinity
    };
    const FitResult r = fit(Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}), o);
    ASSERT_EQ(r.status, FitStatus::converged);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(calls, r.evaluations_search + r.evaluations_error_analysis);
    // Counted from 1 in the search, and again from 1 in the error analysis.
    EXPECT_EQ(last, r.evaluations_error_analysis > 0 ? r.evaluations_error_analysis : r.evaluations_search);
}

// A callback that throws ends the fit with invalid_input and a message that
// names it; nothing leaves fit().
TEST_P(EveryModel, ThrowingCallbackEndsTheFitWithAMessage) {
    const Table table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}});
    FitOptions trace = options();
    trace.on_trace = [](std::string_view) { throw std::runtime_error("log full"); };
    FitResult r = fit(table, trace);
    EXPECT_EQ(r.status, FitStatus::invalid_input);
    EXPECT_EQ(r.message, "the on_trace callback threw an exception: log full; the fit was stopped");
    FitOptions evaluation = options();
    evaluation.on_evaluation = [](int n, double) {
        if (n == 3) throw 7;
    };
    r = fit(table, evaluation);
    EXPECT_EQ(r.status, FitStatus::invalid_input);
    EXPECT_EQ(r.message, "the on_evaluation callback threw an exception; the fit was stopped");
}

// A rectangular table fits, and the estimate is a minimum of G2: no small
// move of one coordinate from it lowers G2. G2 at a point is taken from a fit
// that starts there and may evaluate once.
TEST(Fit, RectangularTableFitsToAMinimum) {
    const Table t({{12, 6, 2, 1, 0}, {5, 14, 11, 4, 1}, {1, 3, 9, 15, 10}});
    for (bool two_step : {false, true}) {
        FitOptions options = grid_options();
        options.method = (two_step) ? Method::two_step : Method::joint;
        const FitResult r = fit(t, options);
        ASSERT_EQ(r.status, FitStatus::converged) << r.message;
        EXPECT_EQ(r.rows, 3);
        EXPECT_EQ(r.cols, 5);
        ASSERT_EQ(r.thresholds1.size(), 2u);
        ASSERT_EQ(r.thresholds2.size(), 4u);
        EXPECT_EQ(r.parameters, 1 + 2 + 4);
        EXPECT_EQ(r.g2.df, 15 - 7 - 1);
        EXPECT_EQ(r.independence.df, 2 * 4);
        EXPECT_EQ(r.expected.size(), 15u);
        EXPECT_GT(r.rho, 0.5);
        EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::complete);
        ASSERT_TRUE(r.se.has_value());
        EXPECT_EQ(r.covariance->size(), two_step ? 1u : 49u);

        auto g2_at = [&](const StartValues& v) {
            FitOptions once = grid_options();
            once.method = (two_step) ? Method::two_step : Method::joint;
            once.max_evaluations = 1;
            once.start = v;
            const FitResult at = fit(t, once);
            EXPECT_EQ(at.status, FitStatus::limit_in_search);
            return at.g2.statistic;
        };
        const StartValues best{r.rho, r.thresholds1, r.thresholds2};
        EXPECT_EQ(g2_at(best), r.g2.statistic);
        const int n = two_step ? 1 : 7;
        for (int k = 0; k < n; ++k)
            for (double h : {-1e-3, 1e-3}) {
                StartValues moved = best;
                if (k == 0) moved.rho += h;
                else if (k <= 2) moved.thresholds1[k - 1] += h;
                else moved.thresholds2[k - 3] += h;
                EXPECT_GE(g2_at(moved), r.g2.statistic - 1e-9) << "coordinate " << k << " moved by " << h;
            }
    }
}

// Without the error analysis the search alone runs: the same estimate, one
// evaluation after convergence, no standard errors.
TEST(Fit, StandardErrorsCanBeSkipped) {
    const Table t({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}});
    const FitResult full = fit(t, grid_options());
    FitOptions options = grid_options();
    options.standard_errors = false;
    const FitResult r = fit(t, options);
    EXPECT_EQ(r.status, FitStatus::converged);
    EXPECT_EQ(r.error_analysis, ErrorAnalysisStatus::not_run);
    EXPECT_FALSE(r.se.has_value());
    EXPECT_FALSE(r.covariance.has_value());
    EXPECT_EQ(r.rho, full.rho);
    EXPECT_EQ(r.g2.statistic, full.g2.statistic);
    EXPECT_EQ(r.evaluations_search, full.evaluations_search);
    EXPECT_EQ(r.evaluations_error_analysis, 1);
}

/// The numbers of `text`, each after one space.
std::vector<double> numbers_of(std::string_view text) {
    std::vector<double> out;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end && *p == ' ') {
        double v = 0;
        const auto [next, ec] = std::from_chars(p + 1, end, v);
        if (ec != std::errc{}) return {};
        out.push_back(v);
        p = next;
    }
    return p == end ? out : std::vector<double>{};
}

/// Each line up to its first digit or colon: what the event is.
std::vector<std::string> events_of(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(line.substr(0, line.find_first_of(":0123456789")));
    return out;
}

// The trace observer gets one plain line per event of the minimizer, in the
// order the events come, for each way a fit can end.
TEST(Fit, TraceObserverGetsOneLineAnEvent) {
    const std::vector<std::string> derivatives(5, "second derivatives, row ");
    const std::vector<std::string> correlations(4, "correlations, row ");
    std::vector<std::string> complete = {"search started", "search converged after ", "increments"};
    complete.insert(complete.end(), derivatives.begin(), derivatives.end());
    complete.insert(complete.end(), {"determinant ", "standard errors"});
    complete.insert(complete.end(), correlations.begin(), correlations.end());
    complete.insert(complete.end(), {"error analysis ended after ", "final point"});
    struct Row {
        int max_evaluations;
        bool standard_errors;
        FitStatus status;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {2000, true, FitStatus::converged, complete},
        {2000, false, FitStatus::converged, {"search started", "search converged after ", "final point"}},
        {50, true, FitStatus::limit_in_search, {"search started"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> lines;
        FitOptions options = grid_options();
        options.max_evaluations = row.max_evaluations;
        options.standard_errors = row.standard_errors;
        options.on_trace = [&](std::string_view line) { lines.emplace_back(line); };
        const FitResult r = fit(Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}), options);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(events_of(lines), row.events) << "limit " << row.max_evaluations;
    }
}

// The numbers of the lines are those of the fit, digit for digit: the
// evaluation counts of examples/three-point-joint's STEPIT.OUT, the standard
// errors and the final point of the result.
TEST(Fit, TraceLinesCarryTheNumbersOfTheFit) {
    std::vector<std::string> lines;
    FitOptions options = grid_options();
    options.max_evaluations = 2000;
    options.on_trace = [&](std::string_view line) { lines.emplace_back(line); };
    const FitResult r = fit(Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}), options);
    ASSERT_EQ(r.status, FitStatus::converged);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[1], "search converged after 202 evaluations");
    EXPECT_EQ(lines[14], "error analysis ended after 252 evaluations in all");

    std::vector<double> se = {*r.se};
    for (const auto& v : r.thresholds1_se) se.push_back(*v);
    for (const auto& v : r.thresholds2_se) se.push_back(*v);
    const std::string_view se_head = "standard errors:";
    ASSERT_EQ(lines[9].substr(0, se_head.size()), se_head);
    EXPECT_EQ(numbers_of(std::string_view(lines[9]).substr(se_head.size())), se) << lines[9];

    std::vector<double> point = {std::fabs(r.rho)};
    point.insert(point.end(), r.thresholds1.begin(), r.thresholds1.end());
    point.insert(point.end(), r.thresholds2.begin(), r.thresholds2.end());
    const std::string_view point_head = "final point:";
    const std::size_t value_at = lines[15].find("; G2");
    ASSERT_EQ(lines[15].substr(0, point_head.size()), point_head);
    ASSERT_NE(value_at, std::string::npos);
    const std::string_view line = lines[15];
    EXPECT_EQ(numbers_of(line.substr(point_head.size(), value_at - point_head.size())), point) << line;
    EXPECT_EQ(numbers_of(line.substr(value_at + 4)), std::vector<double>{r.g2.statistic}) << line;
}

TEST(Fit, ThreadsGiveTheSingleThreadedResult) {
    const Table t({{20, 5, 1, 0}, {4, 30, 6, 2}, {0, 8, 26, 5}, {1, 2, 9, 30}});
    const FitResult ref = fit(t, grid_options());
    std::vector<FitResult> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g, &t] { g = fit(t, grid_options()); });
    for (auto& th : threads) th.join();
    for (const auto& g : got) {
        EXPECT_EQ(g.rho, ref.rho);
        EXPECT_EQ(g.se, ref.se);
        EXPECT_EQ(g.thresholds1, ref.thresholds1);
        EXPECT_EQ(g.g2.statistic, ref.g2.statistic);
    }
}

}  // namespace
}  // namespace quorvant

namespace {

using namespace quorvant;

// Counts whose total lies near the grid's floor on the expected counts are
// refused; totals from 1e-5 give the estimate of the table scaled up.
TEST(Fit, TinyTotalsAreRefusedNotFittedWrong) {
    const std::vector<double> counts = {20, 5, 1, 4, 30, 6, 0, 8, 26};
    const FitResult whole = fit(Table(3, 3, counts), grid_options());
    for (double total : {1e-5, 1e-3, 1.0}) {
        std::vector<double> scaled;
        for (double v : counts) scaled.push_back(v * total / 100);
        const FitResult r = fit(Table(3, 3, scaled), grid_options());
        ASSERT_EQ(r.status, FitStatus::converged) << total;
        EXPECT_NEAR(r.rho, whole.rho, 1e-6) << total;
    }
    for (double total : {9e-6, 1e-7, 1e-9}) {
        std::vector<double> scaled;
        for (double v : counts) scaled.push_back(v * total / 100);
        const FitResult r = fit(Table(3, 3, scaled), grid_options());
        EXPECT_EQ(r.status, FitStatus::invalid_input) << total;
        EXPECT_NE(r.message.find("the grid model needs a total of at least 1e-5"), std::string::npos) << r.message;
    }
}

// Start thresholds far outside the data leave the search on a flat G2; the
// fit restarts from the margins' thresholds and says so. A good start gives
// the same fit as before, without a note.
TEST(Fit, StartFarFromTheDataRestartsFromTheMargins) {
    const Table table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}});
    const FitResult best = fit(table, grid_options());
    FitOptions far = grid_options();
    far.start = StartValues{0.3, {-8, 8}, {-8, 8}};
    const FitResult r = fit(table, far);
    ASSERT_EQ(r.status, FitStatus::converged);
    EXPECT_NEAR(r.g2.statistic, best.g2.statistic, 1e-6);
    EXPECT_NEAR(r.rho, best.rho, 1e-5);
    EXPECT_NE(r.message.find("the search from the start values given ended at G2 3522.59, not a minimum; restarted "
                             "from the thresholds of the margins"),
              std::string::npos)
        << r.message;
    FitOptions near = grid_options();
    near.start = StartValues{best.rho, best.thresholds1, best.thresholds2};
    const FitResult again = fit(table, near);
    EXPECT_EQ(again.message, "");
    EXPECT_NEAR(again.g2.statistic, best.g2.statistic, 1e-9);
}

}  // namespace
