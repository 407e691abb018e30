// The report checked line by line against its column rules, on a state built
// by the set-up and the objective, so that each value can be compared with
// the model state formatted by its field.
#include "formats/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/setup.h"
#include "numerics/chisq.h"
#include "model/objfun.h"
#include "support/run_harness.h"
#include "records/record_writer.h"

namespace quorvant {
namespace {


// Splits text into records at each CR LF, without the terminators. Text left after the last CR LF
// fails the check, because start then falls short of the text size.
std::vector<std::string> records(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "every record ends with CR LF";
    return out;
}

// A value formatted alone by a field descriptor, e.g. field<F9_2>(x).
template <const RecordLayout& Layout, typename T>
std::string field(T value) {
    TextSink sink(TextSink::Kind::File);
    write_record(sink, Layout, value);
    // Drops the record's closing CR LF, leaving the bare field to compare within a report line.
    return sink.text().substr(0, sink.text().size() - 2);
}
// The layouts are parsed at compile time, so they can be passed by reference as template arguments
// to field.
inline constexpr RecordLayout F9_2 = parse_layout("(F9.2)");
inline constexpr RecordLayout F9_4 = parse_layout("(F9.4)");
inline constexpr RecordLayout F10_4 = parse_layout("(F10.4)");
inline constexpr RecordLayout F6_4 = parse_layout("(F6.4)");
inline constexpr RecordLayout F15_4 = parse_layout("(F15.4)");
inline constexpr RecordLayout F15_2 = parse_layout("(F15.2)");
inline constexpr RecordLayout F10_1 = parse_layout("(F10.1)");
inline constexpr RecordLayout I6 = parse_layout("(I6)");

// Builds a fitted state from the table: a blank-filled title, INIT and INIT2, then evaluate_model
// for the expected frequencies. The error matrix diagonal is then fixed at 0.0001*i, so parameter
// i has standard error sqrt(0.0001*i) (0.01 for i = 1). NITER is set to 202 so the iterations line
// is known in advance.
struct Fixture : testing::RunHarness {
    RunState s;

    Fixture(int ncat, const std::vector<double>& counts, int twostep, const char* title)
        : s(testing::table_state(ncat, counts, twostep)) {
        for (int i = 1; i <= TITLE_PIECES; ++i) s.TITLE(i).fill(' ');
        // Character c goes to piece c/4 + 1 at offset c % 4; for example, c = 9 lands in piece 3
        // at offset 1. Anything past 72 characters is dropped.
        for (int c = 0; title[c] != 0 && c < 72; ++c) s.TITLE(c / 4 + 1)[static_cast<std::size_t>(c % 4)] = title[c];
        EXPECT_FALSE(INIT(s));
        INIT2(s);
        evaluate_model(s);
        for (int i = 1; i <= s.NVAR; ++i) s.search.ERRMAT(i, i) = 0.0001 * i;
        s.search.NITER = 202;
    }
    // The tests show that iflag 1 reports convergence reached and iflag 0 reports it not reached.
    std::vector<std::string> report(int iflag = 1) {
        REPORT(s, output, iflag);
        return records(output.text());
    }
};

// The same 3 x 3 table as the input example, 100 cases in all.
const std::vector<double> kThreePoint = {20, 5, 1, 4, 30, 6, 0, 8, 26};

TEST(Report, ThreePointJointColumnByColumn) {
    Fixture f(3, kThreePoint, 0, "Two observers, three-point scale");
    const RunState& s = f.s;
    const auto r = f.report();

    EXPECT_EQ(r[0], "QUORVANT -- Polychoric Correlation");
    EXPECT_EQ(r[1], "KT Version (July 2000)");
    EXPECT_EQ(r[2], "");
    EXPECT_EQ(r[3], "Two observers, three-point scale" + std::string(40, ' '));
    EXPECT_EQ(r[8], "   Number of manifest categories:        3");
    EXPECT_EQ(r[9], "   Joint estimation");

    // Fit statistics: values right-aligned at columns 45 and 47.
    double alnl = 0, x2 = 0, sum = 0;
    for (int j = 1; j <= 9; ++j) {
        alnl += s.OBS(j) * std::log(s.EXPF(j) / s.NTOT);
        x2 += (s.OBS(j) - s.EXPF(j)) * (s.OBS(j) - s.EXPF(j)) / s.EXPF(j);
        sum += s.EXPF(j);
    }
    x2 = x2 + s.NTOT - sum;
    EXPECT_EQ(r[14], "   Likelihood ratio chi-squared     " + field<F9_2>(s.G2));
    // Three degrees of freedom, matching the line below: 9 cells minus 1 minus 5 parameters.
    EXPECT_EQ(r[15], "   Probability                        " + field<F9_4>(CHISIG(s.G2, 3)));
    EXPECT_EQ(r[16], "");
    EXPECT_EQ(r[17], "   Pearson chi-squared              " + field<F9_2>(x2));
    EXPECT_EQ(r[18].size(), 47u);
    EXPECT_EQ(r[20], "   Degrees of freedom                    3");
    // Five parameters are rho plus two thresholds for each of the two raters.
    EXPECT_EQ(r[21], "   Number of estimated parameters        5");
    EXPECT_EQ(r[23], "   Ln-likelihood                    " + field<F9_2>(alnl));
    EXPECT_EQ(r[25], "   STEPIT iterations                   202");
    EXPECT_EQ(r[26], "   Convergence reached");

    // Parameter estimates.
    EXPECT_EQ(r[31], "   Polychoric correlation:  " + field<F10_4>(s.RHO(1)) + "  (" + field<F6_4>(0.01) + ")");
    EXPECT_EQ(r[33], "   Test of zero polychoric correlation");
    EXPECT_EQ(r[34], "       Likelihood ratio chi-squared         85.21");
    EXPECT_EQ(r[35], "       Probability                           0.0000");
    EXPECT_EQ(r[36], "       Degrees of freedom                    4");
    EXPECT_EQ(r[38], "   Pearson correlation:         0.7667");
    EXPECT_EQ(r[42], "        Rater/    Rating               ");
    EXPECT_EQ(r[43], "        item      category    Threshold");
    EXPECT_EQ(r[44], "        ------    --------    ---------");
    // The threshold standard errors use error-matrix entries 2 and 5, so THR(1,2) is parameter 2
    // and THR(2,3) is parameter 5.
    EXPECT_EQ(r[45], "           1          2" + field<F15_4>(s.THR(1, 2)) + "  (" + field<F6_4>(std::sqrt(0.0002)) + ")");
    EXPECT_EQ(r[47], "");
    EXPECT_EQ(r[49], "           2          3" + field<F15_4>(s.THR(2, 3)) + "  (" + field<F6_4>(std::sqrt(0.0005)) + ")");

    // Observed and expected frequencies.
    EXPECT_EQ(r[52], "4. OBSERVED/EXPECTED FREQUENCIES");
    EXPECT_EQ(r[55].size(), 58u);
    EXPECT_EQ(r[56].size(), 74u);
    for (int j = 1; j <= 9; ++j) {
        const std::string& row = r[static_cast<std::size_t>(56 + j)];
        EXPECT_EQ(row.size(), 36u);
        // Each cell row is 21 columns of indices and the observed count, followed by the expected
        // frequency in an F15.2 field (21 + 15 = 36).
        EXPECT_EQ(row.substr(21), field<F15_2>(s.EXPF(j)));
    }
    EXPECT_EQ(r[57].substr(0, 21), "    1 1           20.");
    EXPECT_EQ(r[67], "   Total number of cases                   100.");
    EXPECT_EQ(r[68].substr(0, 35), "   Total expected frequencies      ");
    EXPECT_EQ(r[71], " Observed Marginal Frequencies");
    EXPECT_EQ(r[72], " " + std::string(73, '-'));
    EXPECT_EQ(r[73], " Item/rater  1      26.0      40.0      34.0");
    EXPECT_EQ(r[74], " Item/rater  2      24.0      43.0      33.0");
    EXPECT_EQ(r[75], "");
    EXPECT_EQ(r[76], " Expected Marginal Frequencies");
    EXPECT_EQ(r.size(), 80u);
    // Lines of these lengths are padded on purpose, such as the 72-column title, so they are left
    // out of the trailing-blank check.
    for (const auto& line : r) {
        if (line.size() == 58 || line.size() == 74 || line.size() == 72 || line.size() == 39) continue;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank in [" << line << "]";
    }
}

TEST(Report, TwoStepUserStartNotConverged) {
    // Two categories in two-step mode. ISTART, NITER, NEVAL and NEGCOR are changed after the fit,
    // so they affect only the report.
    Fixture f(2, {30, 10, 5, 25}, 1, "");
    f.s.ISTART = 1;
    f.s.search.NITER = 0;
    f.s.search.NEVAL = 17;
    f.s.NEGCOR = 1;
    const auto r = f.report(0);
    EXPECT_EQ(r[3], std::string(72, ' '));
    EXPECT_EQ(r[9], "   User-supplied start values       ");
    EXPECT_EQ(r[10], "   Two-step estimation");
    EXPECT_EQ(r[16], "   Probability                           1.0000");  // NDF 0
    EXPECT_EQ(r[21], "   Degrees of freedom                    0");
    // With iflag 0 this line shows NEVAL (17) instead of NITER.
    EXPECT_EQ(r[26], "   STEPIT iterations                    17");
    EXPECT_EQ(r[27], "   **Convergence not reached**");
    // NEGCOR 1 makes the report print rho with its sign flipped; error entry 1 gives 0.0100.
    EXPECT_EQ(r[32], "   Polychoric correlation:  " + field<F10_4>(-f.s.RHO(1)) + "  (0.0100)");
    // Two rows, no empty line between raters, no standard errors.
    EXPECT_EQ(r[46], "           1          2" + field<F15_4>(f.s.THR(1, 2)));
    EXPECT_EQ(r[47], "           2          2" + field<F15_4>(f.s.THR(2, 2)));
    EXPECT_EQ(r[48], "");
    EXPECT_EQ(r[49], "");
}

// Seven or more categories put the marginal rows on two records, the second
// one column to the left of the first; non-integer counts round half away
// from zero in the cell table and keep one decimal in the margins.
TEST(Report, MarginalRowsAndCounts) {
    // Six categories fit on one marginal record, while 7 and 10 need two. The first cell holds 2.5
    // and every other cell holds 1.
    for (int ncat : {6, 7, 10}) {
        std::vector<double> counts(static_cast<std::size_t>(ncat * ncat), 1.0);
        counts[0] = 2.5;
        Fixture f(ncat, counts, 0, "t");
        const auto r = f.report();
        std::size_t at = 0;
        while (r[at] != " Observed Marginal Frequencies") ++at;
        std::string first = " Item/rater  1" + field<F10_1>(f.s.MARG(1, 1));
        for (int k = 2; k <= std::min(ncat, 6); ++k) first += field<F10_1>(f.s.MARG(1, k));
        EXPECT_EQ(r[at + 2], first);
        // Rater 1's first margin is 2.5 plus ncat - 1 ones, which is 1.5 + ncat; for ncat = 7 that
        // is 8.5.
        EXPECT_EQ(r[at + 2].substr(14, 10), field<F10_1>(1.5 + ncat));
        if (ncat > 6) {
            // The continuation record starts with 13 blanks where the first has the 14-column
            // label, so its values sit one column further left.
            std::string second(13, ' ');
            for (int k = 7; k <= ncat; ++k) second += field<F10_1>(f.s.MARG(1, k));
            EXPECT_EQ(r[at + 3], second);
        }
        std::size_t cell = 0;
        while (r[cell].rfind("   -----", 0) != 0) ++cell;
        // The 2.5 count prints as "3.", rounded half away from zero.
        EXPECT_EQ(r[cell + 1].substr(0, 21), std::string("    1 1") + std::string(12, ' ') + "3.");
        // The last cell row's indices take two columns each: "1010" for ten categories, and
        // otherwise a blank-padded digit twice, such as " 7 7".
        EXPECT_EQ(r[cell + static_cast<std::size_t>(ncat * ncat)].substr(3, 4), ncat == 10 ? "1010" : std::string(" ") + char('0' + ncat) + " " + char('0' + ncat));
    }
}

// Statistics too large for their fields print as asterisks.
TEST(Report, OverflowPrintsAsterisks) {
    // Counts in the millions push the ln-likelihood and the zero-correlation chi-squared past the
    // nine columns of F9.2.
    Fixture f(2, {4e6, 1e3, 1e3, 4e6}, 0, "big");
    f.s.search.ERRMAT(1, 1) = -4.0;  // a negative variance: standard error -2 does not fit F6.4
    const auto r = f.report();
    EXPECT_EQ(r[23], "   Ln-likelihood                    *********");
    EXPECT_EQ(r[31].substr(40, 8), "(******)");
    EXPECT_EQ(r[34], "       Likelihood ratio chi-squared     *********");
}

}  // namespace
}  // namespace quorvant
