// The standard errors of whole runs against an independent second-derivative
// check (support/hessian_check.h): central differences of G2 under the same
// 51-point model with a fixed step of 1e-4, inverted by Gauss-Jordan
// elimination. Every standard error the report prints must agree within 2%.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/input_settings.h"
#include "app/run.h"
#include "model/statistics.h"
#include "support/hessian_check.h"
#include "support/run_capture.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Checked {
    const char* name;
    std::string input;                 ///< INPUT.qv
    std::optional<std::string> start;  ///< START.qv, when the input asks for it
};

std::string golden_input(const char* name) {
    return read_file(testing::source_dir() / "tests" / "app" / "golden" / name / "INPUT.qv");
}

std::string table_input(const char* title, int ncat, const std::string& counts, const char* istart = "   0") {
    return testing::crlf({title, "20000", istart, "   " + std::to_string(ncat), "   0"}) + counts;
}

/// The final state of a run in a fresh directory.
std::unique_ptr<ModelState> final_state(const Checked& c, std::string* errors = nullptr) {
    TempDir dir;
    write_file(dir / "INPUT.qv", c.input);
    if (c.start) write_file(dir / "START.qv", *c.start);
    std::unique_ptr<ModelState> state;
    RunOptions options;
    options.after_report = [&](const RunState& s, int) { state = std::make_unique<ModelState>(s); };
    const testing::RunResult r = testing::run_captured(dir.path(), options);
    EXPECT_EQ(r.status, 0) << r.errors;
    if (errors != nullptr) *errors = r.errors;
    return state;
}

void expect_agreement(const ModelState& s, double tolerance) {
    ASSERT_EQ(s.search.ERRSTATUS, ErrorStatus::Completed);
    const std::vector<double> ref = testing::reference_standard_errors(s, 1e-4);
    for (int k = 1; k <= s.NVAR; ++k) {
        const double se = standard_error(s, k);
        const double want = ref[static_cast<std::size_t>(k - 1)];
        EXPECT_NEAR(se / want, 1.0, tolerance) << "parameter " << k << ": " << se << " against " << want;
    }
}

// The ten-category run ended its analysis with the determinant out of the
// range of single precision; over the range of a double it completes.
TEST(StandardErrors, TenCategoriesAgreeWithTheCheck) {
    const auto s = final_state({"ten categories", golden_input("ten-categories"), std::nullopt});
    ASSERT_NE(s, nullptr);
    expect_agreement(*s, 0.02);
}

TEST(StandardErrors, ThreePointTablesAgreeWithTheCheck) {
    for (const char* name : {"negative", "seven", "two-categories", "fractional"}) {
        SCOPED_TRACE(name);
        const auto s = final_state({name, golden_input(name), std::nullopt});
        ASSERT_NE(s, nullptr);
        expect_agreement(*s, 0.02);
    }
}

// Start values near 0 once gave initial steps of 1% of themselves, and the
// error analysis then differenced G2 over increments lost in its rounding.

// A median split: both thresholds start at about 1.25e-5.
TEST(StandardErrors, MedianSplitAgreesWithTheCheck) {
    const auto s = final_state({"median split", table_input("median split", 2, "37501 12500\r\n12500 37500\r\n"),
                                std::nullopt});
    ASSERT_NE(s, nullptr);
    expect_agreement(*s, 0.05);
}

// A symmetric table continued from its own START.qv, whose thresholds are
// within about 1e-9 of 0.
TEST(StandardErrors, ContinuedSymmetricTableAgreesWithTheCheck) {
    TempDir dir;
    write_file(dir / "INPUT.qv", table_input("symmetric", 2, "30 10\r\n10 30\r\n"));
    ASSERT_EQ(testing::run_captured(dir.path()).status, 0);
    const std::string start = read_file(dir / "START.qv");
    const auto s = final_state({"continued", table_input("continued", 2, "30 10\r\n10 30\r\n", "   1"), start});
    ASSERT_NE(s, nullptr);
    expect_agreement(*s, 0.05);
}

// The three-point example from start thresholds of +-1e-6 and smaller
// reaches the optimum of its default start (G2 4.31).
TEST(StandardErrors, TinyStartThresholdsReachTheOptimum) {
    for (const char* tiny : {"1e-6", "1e-9", "1e-200"}) {
        SCOPED_TRACE(tiny);
        const std::string start =
            testing::crlf({"0.5", std::string("-") + tiny, tiny, std::string("-") + tiny, tiny});
        const auto s = final_state(
            {"tiny", table_input("tiny", 3, "20 5 1\r\n4 30 6\r\n0 8 26\r\n", "   1"), start});
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->G2, 4.3144, 5e-4);
        expect_agreement(*s, 0.05);
    }
}

// 2 x 2 tables continued from thresholds of magnitude x, which hardly move:
// from 0.01 on the steps are 1% of the start, below it those of a start of
// 0; the standard errors agree with the check either way.
TEST(StandardErrors, ContinuedFromThresholdsOfEveryMagnitude) {
    for (const char* counts : {"37501 12500\r\n12500 37500\r\n", "30 10\r\n10 30\r\n"}) {
        for (const char* x : {"0.3", "0.01", "0.0099", "0.004", "1e-3", "1e-6", "-1e-6", "1e-200"}) {
            SCOPED_TRACE(std::string(counts) + " from " + x);
            const std::string start = testing::crlf({"0.7", x, x});
            const auto s = final_state({"continued", table_input("continued", 2, counts, "   1"), start});
            ASSERT_NE(s, nullptr);
            expect_agreement(*s, 0.05);
        }
    }
}

}  // namespace
}  // namespace quorvant
