// Whole runs in temporary directories: the bundled examples byte for byte,
// and the three ends of a run with their files.
#include "app/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/run_capture.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::RunResult;

// Every test but the last runs with default options through this wrapper; the last calls
// run_captured itself so it can pass an after_report hook.
RunResult run_in(const fs::path& dir) { return testing::run_captured(dir); }

// The parameter names a directory under examples that holds INPUT.qv, console.txt and the expected
// OUTPUT.qv, STEPIT.OUT and START.qv.
class ExampleRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleRun, LeavesIdenticalFiles) {
    const fs::path example = testing::source_dir() / "examples" / GetParam();
    TempDir dir;
    fs::copy_file(example / "INPUT.qv", dir / "INPUT.qv");
    const RunResult r = run_in(dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.console, read_file(example / "console.txt"));
    // Bytes are compared as read, so any change in number formatting or line endings fails;
    // streaming the name tells which file differed.
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
        EXPECT_EQ(read_file(dir / name), read_file(example / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun, ::testing::Values("three-point-joint", "three-point-twostep"));

TEST(Run, MissingInputFileCreatesNothing) {
    TempDir dir;
    const RunResult r = run_in(dir.path());
    // Status 4 ends a refused run; with no INPUT.qv the run stops before printing BEGIN or opening
    // any output, so the directory stays empty.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.console, "");
    EXPECT_NE(r.errors.find("quorvant: INPUT.qv"), std::string::npos) << r.errors;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Records in order: title, evaluation limit 2000, a 0 on record 3 (a 1 there asks for START.qv), 3
// categories on record 4, another 0, then one table row per record. Tests edit it by replacing the
// first match of a substring, so each searched text must first occur in the intended record.
const std::string kThreePoint = testing::crlf({"Two observers, three-point scale", "2000", "   0", "   3", "   0", "20 5 1", "4 30 6", "0 8 26"});

TEST(Run, UnusedLevelLeavesEmptyReportAndStartUntouched) {
    TempDir dir;
    // The third column is all zero, so rater 2 never uses category 3.
    write_file(dir / "INPUT.qv", testing::crlf({"t", "2000", "   0", "   3", "   0", "20 5 0", "4 30 0", "0 8 0"}));
    write_file(dir / "START.qv", "keep\r\n");
    const RunResult r = run_in(dir.path());
    // Status 3 puts the message on the console, not stderr, with its trailing spaces; OUTPUT.qv
    // and STEPIT.OUT are left empty and an existing START.qv is not rewritten.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.console,
              "\nBEGIN\n\nERROR:  All rating levels were not used by both items/raters."
              "\n        Polychoric correlation cannot be calculated.   "
              "\n        See documentation for details.                 ");
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "");
    EXPECT_EQ(read_file(dir / "STEPIT.OUT"), "");
    EXPECT_EQ(read_file(dir / "START.qv"), "keep\r\n");
}

TEST(Run, EvaluationLimitOfOne) {
    TempDir dir;
    std::string input = kThreePoint;
    // The limit 2000 becomes 1, so the search stops after one evaluation.
    input.replace(input.find("2000"), 4, "1");
    write_file(dir / "INPUT.qv", input);
    const RunResult r = run_in(dir.path());
    // Status 2 is the non-converged end; unlike the refusals, the report is still written, with
    // the iteration count and the notice.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.console, "\nBEGIN\n    1           9.28505289\n\n**Convergence not reached**");
    const std::string report = read_file(dir / "OUTPUT.qv");
    EXPECT_NE(report.find("   STEPIT iterations                     1\r\n   **Convergence not reached**\r\n"),
              std::string::npos);
    EXPECT_EQ(read_file(dir / "STEPIT.OUT"), "  \r\n");
}

TEST(Run, BadNumberOfCategories) {
    TempDir dir;
    std::string input = kThreePoint;
    // Keeps the field four characters wide; 12 is above the maximum of 10.
    input.replace(input.find("   3\r\n"), 6, "  12\r\n");
    write_file(dir / "INPUT.qv", input);
    const RunResult r = run_in(dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.errors, "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 12\n");
    // BEGIN is printed before the table is checked, so OUTPUT.qv exists but stays empty, unlike
    // the missing-input case.
    EXPECT_EQ(r.console, "\nBEGIN");
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "");
}


// Refused inputs: the status, the one line on stderr, and the files left.
TEST(Run, RefusedInputs) {
    struct Row {
        std::string input;
        bool start_requested;
        std::string error;
    };
    // Replaces the first match of from; from must occur, since a position of npos makes replace
    // throw std::out_of_range.
    const auto with = [](const std::string& from, const std::string& to) {
        std::string s = kThreePoint;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Column numbers count characters: in '4 -30 6' the count starts at the third character of
    // record 7. The last row asks for START.qv, which no test directory has.
    const Row rows[] = {
        {with("   3\r\n", "   1\r\n"), false,
         "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 1\n"},
        {with("4 30 6", "4 -30 6"), false,
         "quorvant: INPUT.qv, record 7, column 3: a count must be a finite number of 0 or more, found -30\n"},
        {with("4 30 6", "4 1e400 6"), false,
         "quorvant: INPUT.qv, record 7, column 3: the table: expected a number within the range of a double, found "
         "'1e400'\n"},
        {with("2000", "3000000000"), false,
         "quorvant: INPUT.qv, record 2, column 1: the evaluation limit: expected an integer from -2147483648 to "
         "2147483647, found "
         "'3000000000'\n"},
        {with("   0\r\n   3", "   1\r\n   3"), true,
         "quorvant: START.qv: cannot open the file: it does not exist\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        write_file(dir / "INPUT.qv", row.input);
        const RunResult r = run_in(dir.path());
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.errors, row.error);
        EXPECT_EQ(r.console, "\nBEGIN");
        EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "");
        EXPECT_EQ(read_file(dir / "STEPIT.OUT"), "");
        // No refusal, not even the missing START.qv, leaves a START.qv behind.
        EXPECT_FALSE(fs::exists(dir / "START.qv"));
    }
}

// Perfect agreement drives rho to its bound: the error analysis steps beyond
// it, the model is evaluated at the bound, once announced, and the run still
// ends normally with finite numbers everywhere. The derivative matrix is
// singular there, so no standard error is shown.
TEST(Run, PerfectAgreementEndsNormallyAtTheBound) {
    TempDir dir;
    // Only the diagonal is filled, so the raters agree on every case and the likelihood rises
    // toward rho = 1.
    write_file(dir / "INPUT.qv", testing::crlf({"Perfect agreement", "5000", "   0", "   3", "   0", "20 0 0", "0 30 0", "0 0 26"}));
    const RunResult r = run_in(dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors,
              "quorvant: warning: the correlation lies at its bound; its standard error is not reliable\n"
              "quorvant: warning: the standard errors could not be computed (the matrix of second derivatives is "
              "singular)\n");
    const std::string trace = read_file(dir / "STEPIT.OUT");
    EXPECT_NE(trace.find(" RHO OUTSIDE (0,1) IN THE ERROR ANALYSIS.  MODEL EVALUATED WITH RHO = 0.99999899\r\n"),
              std::string::npos);
    EXPECT_NE(read_file(dir / "OUTPUT.qv").find("   Polychoric correlation:      1.0000  (******)\r\n"), std::string::npos);
    // The first 24 bytes are rho's field and its CRLF: rho is stored just below 1, and
    // 0.99999898672 rounds to the 0.99999899 of the trace.
    EXPECT_EQ(read_file(dir / "START.qv").substr(0, 24), "   0.99999898672103880\r\n");
    // The checks match substrings, so any word containing 'nan' or 'inf' in these texts would fail
    // them too.
    for (const std::string& text : {r.console, trace, read_file(dir / "OUTPUT.qv"), read_file(dir / "START.qv")}) {
        EXPECT_EQ(text.find("nan"), std::string::npos);
        EXPECT_EQ(text.find("inf"), std::string::npos);
    }
}

// A limit of 0 or below acts as a limit of 1.
TEST(Run, NonPositiveLimitActsAsOne) {
    for (const char* limit : {"0", "-7"}) {
        TempDir dir;
        std::string input = kThreePoint;
        input.replace(input.find("2000"), 4, limit);
        write_file(dir / "INPUT.qv", input);
        const RunResult r = run_in(dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.console, "\nBEGIN\n    1           9.28505289\n\n**Convergence not reached**");
    }
}

// No exception of any kind leaves a run: an unexpected failure after the
// report ends with status 1 and one line, and the earlier files stay.
TEST(Run, UnexpectedFailureEndsWithStatusOne) {
    struct Case {
        const char* name;
        void (*thrower)();
        const char* line;
    };
    // A std::exception's message is put into the line; any other thrown value gives the line
    // without one.
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("boom"); },
         "quorvant: unexpected failure: boom; the earlier files are kept\n"},
        {"anything else", [] { throw 7; }, "quorvant: unexpected failure; the earlier files are kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "INPUT.qv", kThreePoint);
        // A report from before; the hook throws after the new report is produced, and this text
        // must survive unchanged.
        write_file(dir / "OUTPUT.qv", "the earlier report\n");
        RunOptions options;
        options.after_report = [&](const RunState&, int) { c.thrower(); };
        const RunResult r = testing::run_captured(dir.path(), options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, c.line);
        EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "the earlier report\n");
        EXPECT_FALSE(fs::exists(dir / "START.qv"));
        // Exactly INPUT.qv and OUTPUT.qv remain: no START.qv, no STEPIT.OUT and no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no temporary file
    }
}

}  // namespace
}  // namespace quorvant
