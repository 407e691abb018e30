// The standard errors of whole runs against an independent second-derivative
// check (support/hessian_check.h): central differences of G2 under the same
// 51-point model with a fixed step of 1e-3, inverted by Gauss-Jordan
// elimination. Every standard error the report prints must agree within 2%.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/model_state.h"
#include "driver/run.h"
#include "report/statistics.h"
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
    return read_file(testing::source_dir() / "tests" / "driver" / "golden" / name / "INPUT.qv");
}


/// The final state of a run in a fresh directory.
std::unique_ptr<ModelState> final_state(const Checked& c, std::string* errors = nullptr) {
    TempDir dir;
    write_file(dir / "INPUT.qv", c.input);
    if (c.start) write_file(dir / "START.qv", *c.start);
    std::unique_ptr<ModelState> state;
    RunOptions options;
    options.after_report = [&](const ModelState& s, int) { state = std::make_unique<ModelState>(s); };
    const testing::RunResult r = testing::run_captured(dir.path(), options);
    EXPECT_EQ(r.status, 0) << r.errors;
    if (errors != nullptr) *errors = r.errors;
    return state;
}

void expect_agreement(const ModelState& s, double tolerance) {
    ASSERT_EQ(s.ERRSTAT, ErrorStatus::Completed);
    const std::vector<double> ref = testing::reference_standard_errors(s, 1e-3);
    for (int k = 1; k <= s.NVAR; ++k) {
        const double se = standard_error(s, k);
        const double want = ref[static_cast<std::size_t>(k - 1)];
        std::printf("    parameter %2d: %.5f, check %.5f\n", k, se, want);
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

}  // namespace
}  // namespace quorvant
