// Whole runs in temporary directories: the bundled examples byte for byte,
// and the three ends of a run with their files.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What run returned, with all it wrote to the console and to the error stream.
struct RunResult {
    int status;
    std::string console;
    std::string errors;
};

// Runs in `dir`, capturing the console and stderr.
RunResult run_in(const fs::path& dir) {
    // Both streams go to anonymous temporary files, read back only after run returns.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunOptions options;
    options.console = out;
    options.errors = err;
    RunResult r{run(dir, options), "", ""};
    // For each stream: flush, rewind, append every byte in 4096-byte reads, then close, which also
    // deletes the temporary file.
    for (auto [f, s] : {std::pair{out, &r.console}, std::pair{err, &r.errors}}) {
        std::fflush(f);
        std::rewind(f);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
        std::fclose(f);
    }
    return r;
}

class ExampleRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleRun, LeavesIdenticalFiles) {
    const fs::path example = testing::source_dir() / "examples" / GetParam();
    TempDir dir;
    // Only the input is copied; each compared file must be written by this run.
    fs::copy_file(example / "INPUT.qv", dir / "INPUT.qv");
    const RunResult r = run_in(dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.console, read_file(example / "console.txt"));
    // Byte comparison: number formatting and line endings must match the stored example exactly.
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
        EXPECT_EQ(read_file(dir / name), read_file(example / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun, ::testing::Values("three-point-joint", "three-point-twostep"));

TEST(Run, MissingInputFileCreatesNothing) {
    TempDir dir;
    const RunResult r = run_in(dir.path());
    // Status 4 with nothing printed and no file created: the run stops before BEGIN.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.console, "");
    EXPECT_NE(r.errors.find("quorvant: INPUT.qv"), std::string::npos) << r.errors;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Record 2 holds the evaluation limit and record 4 the number of categories; tests edit them by
// replacing the first matching substring.
const std::string kThreePoint = testing::crlf({"Two observers, three-point scale", "2000", "   0", "   3", "   0", "20 5 1", "4 30 6", "0 8 26"});

TEST(Run, UnusedLevelLeavesEmptyReportAndStartUntouched) {
    TempDir dir;
    write_file(dir / "INPUT.qv", testing::crlf({"t", "2000", "   0", "   3", "   0", "20 5 0", "4 30 0", "0 8 0"}));
    write_file(dir / "START.qv", "keep\r\n");
    const RunResult r = run_in(dir.path());
    // Status 3 puts the message on the console and leaves START.qv as it was.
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
    input.replace(input.find("2000"), 4, "1");
    write_file(dir / "INPUT.qv", input);
    const RunResult r = run_in(dir.path());
    // A limit of 1 ends with status 2, yet the report is written with its iteration count.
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
    // Record 4 stays four characters wide; 12 exceeds the maximum of 10.
    input.replace(input.find("   3\r\n"), 6, "  12\r\n");
    write_file(dir / "INPUT.qv", input);
    const RunResult r = run_in(dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.errors, "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 12\n");
    // BEGIN appears before the refusal, so OUTPUT.qv exists but is empty.
    EXPECT_EQ(r.console, "\nBEGIN");
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "");
}

}  // namespace
}  // namespace quorvant
