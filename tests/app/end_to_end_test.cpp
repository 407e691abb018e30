// Whole runs of fixture tables in temporary directories. Each report is first
// checked against the column rules of its sections, independently of any
// stored file; then every file the run leaves is compared with the stored
// result of that case (tests/app/golden/<case>/expected/), so that any
// change of a digit shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "support/run_capture.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

struct Case {
    const char* name;
    int status;
    int ncat;
    bool twostep;
    bool user_start;
    const char* rho;  ///< the estimate as the report prints it (F10.4)
};

// The columns of the report that do not depend on the numbers: every record
// ends with CR LF; the lines that end in blanks are exactly those whose
// literals do; the title is 72 columns; every cell row is 36 columns with its
// categories in columns 4-7; marginal rows of more than six categories go on
// to a second record that starts with 13 blanks.
void check_layout(const std::string& report, const Case& c) {
    std::vector<std::string> r;
    std::size_t start = 0;
    for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2)
        r.push_back(report.substr(start, end - start));
    ASSERT_EQ(start, report.size()) << "a record without CR LF";
    ASSERT_GT(r.size(), 60u);

    EXPECT_EQ(r[0], "QUORVANT -- Polychoric Correlation");
    EXPECT_EQ(r[3].size(), 72u);
    std::size_t at = 8;
    EXPECT_EQ(r[at].substr(0, 36), "   Number of manifest categories:   ");
    EXPECT_EQ(std::stoi(r[at].substr(36)), c.ncat);
    EXPECT_EQ(r[at].size(), 42u);
    if (c.user_start) {
        EXPECT_EQ(r[++at], "   User-supplied start values       ");
    }
    EXPECT_EQ(r[++at], c.twostep ? "   Two-step estimation" : "   Joint estimation");

    const auto find = [&](const std::string& prefix) {
        for (std::size_t i = 0; i < r.size(); ++i)
            if (r[i].rfind(prefix, 0) == 0) return i;
        ADD_FAILURE() << "no line starting with [" << prefix << "]";
        return std::size_t{0};
    };
    EXPECT_EQ(r[find("   Likelihood ratio chi-squared")].size(), 45u);
    EXPECT_EQ(r[find("   Pearson chi-squared")].size(), 45u);
    EXPECT_EQ(std::stoi(r[find("   Degrees of freedom")].substr(36)), c.ncat * (c.ncat - 2));
    EXPECT_EQ(std::stoi(r[find("   Number of estimated parameters")].substr(36)), 2 * c.ncat - 1);
    const std::size_t iterations = find("   STEPIT iterations");
    EXPECT_EQ(r[iterations].size(), 42u);
    EXPECT_EQ(r[iterations + 1], c.status == 0 ? "   Convergence reached" : "   **Convergence not reached**");
    EXPECT_EQ(r[find("   Polychoric correlation:  ")].substr(28, 10), c.rho);

    // Threshold table: NCAT - 1 rows per rater, an empty line between the
    // raters only when there is more than one row each.
    std::size_t t = find("        ------    --------    ---------") + 1;
    for (int rater = 1; rater <= 2; ++rater) {
        if (rater == 2 && c.ncat > 2) {
            EXPECT_EQ(r[t++], "");
        }
        for (int k = 2; k <= c.ncat; ++k, ++t) {
            EXPECT_EQ(r[t].size(), c.twostep ? 38u : 48u) << r[t];
            EXPECT_EQ(std::stoi(r[t].substr(0, 12)), rater);
            EXPECT_EQ(std::stoi(r[t].substr(12, 11)), k);
        }
    }
    EXPECT_EQ(r[t], "");

    std::size_t cell = find("   -----     ---------      ---------");
    EXPECT_EQ(r[cell - 1].size(), 58u);
    EXPECT_EQ(r[cell].size(), 74u);
    for (int j = 1; j <= c.ncat * c.ncat; ++j) {
        const std::string& row = r[cell + static_cast<std::size_t>(j)];
        EXPECT_EQ(row.size(), 36u) << row;
        EXPECT_EQ(std::stoi(row.substr(3, 2)), (j - 1) / c.ncat + 1);
        EXPECT_EQ(std::stoi(row.substr(5, 2)), (j - 1) % c.ncat + 1);
        EXPECT_EQ(row[20], '.');
    }
    EXPECT_EQ(r[cell + static_cast<std::size_t>(c.ncat * c.ncat) + 1], "");

    for (const char* table : {" Observed Marginal Frequencies", " Expected Marginal Frequencies"}) {
        std::size_t m = find(table) + 1;
        EXPECT_EQ(r[m], " " + std::string(73, '-'));
        for (int rater = 1; rater <= 2; ++rater) {
            const std::string& row = r[++m];
            EXPECT_EQ(row.substr(0, 14), " Item/rater  " + std::to_string(rater));
            EXPECT_EQ(row.size(), 14u + 10u * static_cast<std::size_t>(std::min(c.ncat, 6)));
            if (c.ncat > 6) {
                const std::string& more = r[++m];
                EXPECT_EQ(more.substr(0, 13), std::string(13, ' '));
                EXPECT_EQ(more.size(), 13u + 10u * static_cast<std::size_t>(c.ncat - 6));
            }
        }
    }
    EXPECT_EQ(r.back().substr(0, 14), c.ncat > 6 ? std::string(14, ' ') : " Item/rater  2");

    // Trailing blanks only where a literal puts them.
    for (const std::string& line : r) {
        if (line.empty() || line.back() != ' ') continue;
        const bool allowed = line.size() == 72 || line.size() == 58 || line.size() == 74 ||
                             line == "        Rater/    Rating               " ||
                             line == "   User-supplied start values       ";
        EXPECT_TRUE(allowed) << "trailing blank in [" << line << "]";
    }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, ReportFollowsItsColumnsAndFilesMatch) {
    const Case& c = GetParam();
    const fs::path fixture = testing::source_dir() / "tests" / "app" / "golden" / c.name;
    TempDir dir;
    for (const char* input : {"INPUT.qv", "START.qv"})
        if (fs::exists(fixture / input)) fs::copy_file(fixture / input, dir / input);

    const auto [status, console, errors] = testing::run_captured(dir.path());

    EXPECT_EQ(status, c.status);
    check_layout(read_file(dir / "OUTPUT.qv"), c);
    EXPECT_EQ(console, read_file(fixture / "expected" / "console.txt"));
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
        EXPECT_EQ(read_file(dir / name), read_file(fixture / "expected" / name)) << name;
    for (const std::string& text : {console, errors, read_file(dir / "OUTPUT.qv"), read_file(dir / "STEPIT.OUT")}) {
        EXPECT_EQ(text.find("nan"), std::string::npos);
        EXPECT_EQ(text.find("inf"), std::string::npos);
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string s = info.param.name;
    for (char& ch : s)
        if (ch == '-') ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, EndToEnd,
    ::testing::Values(Case{"two-categories", 0, 2, false, false, "    0.7715"},
                      Case{"negative", 0, 3, false, false, "   -0.8169"},
                      Case{"negative-user-start", 0, 3, false, true, "   -0.8169"},
                      Case{"six-twostep", 0, 6, true, false, "    0.8345"},
                      Case{"seven", 0, 7, false, false, "    0.9259"},
                      Case{"ten-categories", 0, 10, false, false, "    0.9136"},
                      Case{"fractional", 0, 3, false, false, "    0.6725"},
                      Case{"joint-from-twostep", 0, 3, false, true, "    0.8748"},
                      Case{"twostep-from-joint", 0, 3, true, true, "    0.8719"},
                      Case{"large-sample", 0, 3, false, false, "    0.8748"},
                      Case{"limit-in-search", 2, 3, false, false, "    0.8749"},
                      Case{"limit-in-analysis", 2, 3, false, true, "    0.5000"}),
    case_name);

// The points where the two limits stop: during the search the report counts
// the evaluations so far; during the error analysis it counts the search's
// evaluations, and START.qv holds the trial point with its increment.
TEST(EndToEndLimits, IterationLineAndSavedPoint) {
    const fs::path golden = testing::source_dir() / "tests" / "app" / "golden";
    const std::string search = read_file(golden / "limit-in-search" / "expected" / "OUTPUT.qv");
    EXPECT_NE(search.find("   STEPIT iterations                    50\r\n   **Convergence not reached**\r\n"),
              std::string::npos);
    const std::string analysis = read_file(golden / "limit-in-analysis" / "expected" / "OUTPUT.qv");
    EXPECT_NE(analysis.find("   STEPIT iterations                    11\r\n   **Convergence not reached**\r\n"),
              std::string::npos);
    EXPECT_NE(read_file(golden / "limit-in-analysis" / "expected" / "console.txt")
                  .find("Convergence reached.  Estimating standard errors"),
              std::string::npos);
    // The large sample overflows its fields but ends normally.
    const std::string large = read_file(golden / "large-sample" / "expected" / "OUTPUT.qv");
    EXPECT_NE(large.find("   Ln-likelihood                    *********\r\n"), std::string::npos);
    EXPECT_NE(large.find("   Convergence reached\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvant
