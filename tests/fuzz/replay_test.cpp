// Every seed of the fuzz corpora and every recorded finding, run through the
// harness bodies in the ordinary (and the sanitizer) test suite: what the
// fuzzers once found stays fixed, and the seeds stay meaningful.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_matrix.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_whole.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;

// Gathers one harness's fixture files from tests/fuzz/corpus/<harness> and
// tests/fuzz/regressions/<harness> under the source tree. A kind with no directory for the harness
// is skipped, not an error, so a harness may have seeds only or findings only.
std::vector<fs::path> fixtures(const std::string& harness) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = testing::source_dir() / "tests" / "fuzz" / kind / harness;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // directory_iterator gives no order. Sorting the full paths fixes it, and puts every corpus
    // file before every regressions file, so a failing run names its files in the same order
    // everywhere.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzReplay, InputFile) {
    const auto files = fixtures("input");
    // With no files the loop below would pass having checked nothing, for instance when the source
    // directory is wrong, so an empty list stops the test.
    ASSERT_FALSE(files.empty());
    testing::TempDir dir;
    // Each check returns an empty string when the input passes and a message otherwise. Streaming
    // the path names the fixture that failed. One temporary directory serves every file of the
    // harness.
    for (const auto& f : files) EXPECT_EQ(fuzz::check_input_file(testing::read_file(f), dir.path()), "") << f;
}

TEST(FuzzReplay, StartFile) {
    const auto files = fixtures("start");
    ASSERT_FALSE(files.empty());
    testing::TempDir dir;
    for (const auto& f : files) EXPECT_EQ(fuzz::check_start_file(testing::read_file(f), dir.path()), "") << f;
}

TEST(FuzzReplay, WholeRun) {
    const auto files = fixtures("run");
    ASSERT_FALSE(files.empty());
    testing::TempDir dir;
    for (const auto& f : files) EXPECT_EQ(fuzz::check_whole_run(testing::read_file(f), dir.path()), "") << f;
}

TEST(FuzzReplay, CommandLine) {
    const auto files = fixtures("cli");
    ASSERT_FALSE(files.empty());
    testing::TempDir dir;
    // The command-line check works from the working directory: the test moves into the temporary
    // directory, prepares the tables there under ".", and runs every fixture in it.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    ASSERT_TRUE(fuzz::prepare_command_line_tables("."));
    for (const auto& f : files) EXPECT_EQ(fuzz::check_command_line(testing::read_file(f)), "") << f;
    // Returns to the directory the test started in, so tests run after it in the same process see
    // the working directory they expect.
    fs::current_path(here);
}

TEST(FuzzReplay, Writer) {
    const auto files = fixtures("writer");
    ASSERT_FALSE(files.empty());
    // The writer, CSV and shard checks take only the input bytes and need no directory.
    for (const auto& f : files) EXPECT_EQ(fuzz::check_writer(testing::read_file(f)), "") << f;
}

TEST(FuzzReplay, MatrixCsvReader) {
    const auto files = fixtures("csv");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) EXPECT_EQ(fuzz::check_csv_reader(testing::read_file(f)), "") << f;
}

TEST(FuzzReplay, ShardReader) {
    const auto files = fixtures("shard");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) EXPECT_EQ(fuzz::check_shard_reader(testing::read_file(f)), "") << f;
}

// The checks themselves: each catches what it is there to catch.
TEST(FuzzChecks, NonFiniteText) {
    // A match counts with leading spaces, a sign or punctuation around it, and in either case, for
    // nan, inf and the spelled-out Infinity.
    EXPECT_TRUE(fuzz::has_nonfinite_text("   nan"));
    EXPECT_TRUE(fuzz::has_nonfinite_text("x=-inf;"));
    EXPECT_TRUE(fuzz::has_nonfinite_text("Infinity"));
    EXPECT_TRUE(fuzz::has_nonfinite_text("  -NaN  "));
    // "INFORMATION" holds the letters inf inside a word, and a field of stars is an overflow, not
    // a non-finite value: neither may count.
    EXPECT_FALSE(fuzz::has_nonfinite_text("1. DESIGN INFORMATION"));
    EXPECT_FALSE(fuzz::has_nonfinite_text("Ln-likelihood  **********"));
}

TEST(FuzzChecks, FieldReadBack) {
    // The arguments are the text, the value, the width and the decimals. A field may drop its
    // leading zero (-.5000). With 17 decimals, 1/3 must show zeros past its 16th significant
    // digit. A value too wide for its width is all stars. With no decimals the field ends in a
    // point, and 2.5 reads back as 3.
    EXPECT_EQ(fuzz::check_fixed_field("0.5000", 0.5, 6, 4), "");
    EXPECT_EQ(fuzz::check_fixed_field("-.5000", -0.5, 6, 4), "");
    EXPECT_EQ(fuzz::check_fixed_field("   0.33333333333333330", 1.0 / 3, 22, 17), "");
    EXPECT_EQ(fuzz::check_fixed_field("*********", 1.0e7, 9, 2), "");
    EXPECT_EQ(fuzz::check_fixed_field("            3.", 2.5, 14, 0), "");
    // Refused: one unit off in the last place; 0.125 nudged below the tie yet rounded up as if it
    // were the tie (0.13, not 0.12); stars for a value that fits; and a field one character wider
    // than asked.
    EXPECT_NE(fuzz::check_fixed_field("0.5001", 0.5, 6, 4), "");           // off by a unit
    EXPECT_NE(fuzz::check_fixed_field("0.13", std::nextafter(0.125, 0.0), 4, 2), "");  // just below a tie
    EXPECT_NE(fuzz::check_fixed_field("   0.33333333333333333", 1.0 / 3, 22, 17), "");  // digits past the 16th
    EXPECT_NE(fuzz::check_fixed_field("******", 0.5, 6, 4), "");
    EXPECT_NE(fuzz::check_fixed_field(" 0.5000", 0.5, 6, 4), "");          // width
    // An exponent field of width 16 has a 0.ddddddddd mantissa of 9 digits. A three-digit exponent
    // takes the place of the E ("-119"), and zero is written with exponent +00. A wrong last
    // mantissa digit or a wrong exponent is refused.
    EXPECT_EQ(fuzz::check_exp_field(" 0.125000000E+02", 12.5, 16, 9), "");
    EXPECT_EQ(fuzz::check_exp_field(" 0.100000000-119", 1.0e-120, 16, 9), "");
    EXPECT_EQ(fuzz::check_exp_field(" 0.000000000E+00", 0.0, 16, 9), "");
    EXPECT_NE(fuzz::check_exp_field(" 0.125000001E+02", 12.5, 16, 9), "");
    EXPECT_NE(fuzz::check_exp_field(" 0.125000000E+03", 12.5, 16, 9), "");
    // With the flag false, -2.7 must read back as -2 and not -3. With the flag true, 100 in a
    // width of 2 is stars.
    EXPECT_EQ(fuzz::check_int_field("  -2", -2.7, false, 4), "");
    EXPECT_NE(fuzz::check_int_field("  -3", -2.7, false, 4), "");
    EXPECT_EQ(fuzz::check_int_field("**", 100, true, 2), "");
}

}  // namespace
}  // namespace quorvant
