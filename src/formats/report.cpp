/*
 * Writes the plain-text report in four sections (design, fit statistics, parameter estimates,
 * observed and expected frequencies) to a TextSink. Each record is a RecordLayout parsed at
 * compile time from a layout string of literals and edit descriptors such as I6, F9.2 and "/".
 * write_record or RecordWriter fills the layout in order from the run state and from
 * ReportStatistics. REPORT computes those statistics once and passes them to each section, so
 * every section prints the same derived figures.
 */
#include "formats/report.h"

#include <string_view>

#include "model/statistics.h"
#include "records/record_writer.h"

namespace quorvant {
namespace {

// A record with no text, written by empty() to space the report; sections start after two of them.
inline constexpr RecordLayout kEmpty = parse_layout(R"q((""))q");

// Header.
inline constexpr RecordLayout kHeader =
    parse_layout(R"q(("QUORVANT -- Polychoric Correlation", /, "KT Version (July 2000)", /, /, 20A4))q");

// Section 1: design information.
inline constexpr RecordLayout kDesign = parse_layout(R"q(("1. DESIGN INFORMATION"))q");
inline constexpr RecordLayout kCategories = parse_layout(R"q(("   Number of manifest categories:   ", I6))q");
inline constexpr RecordLayout kUserStart = parse_layout(R"q(("   User-supplied start values       ", I6))q");
// Exactly one of these two lines is written, chosen by TWOSTEP: any value other than 1 counts as
// joint estimation.
inline constexpr RecordLayout kJoint = parse_layout(R"q(("   Joint estimation"))q");
inline constexpr RecordLayout kTwoStep = parse_layout(R"q(("   Two-step estimation"))q");
/// Only in a run of the exact model: a grid run's report has no such line,
/// so that its bytes stay those of every earlier run.
inline constexpr RecordLayout kExactModel = parse_layout(R"q(("   Exact bivariate normal model"))q");

// Section 2: fit statistics.
inline constexpr RecordLayout kFit = parse_layout(R"q(("2. FIT STATISTICS"))q");
// Each chi-squared layout ends in a blank record, so the Pearson lines follow the likelihood lines
// after one blank line with no separate empty() call.
inline constexpr RecordLayout kLikelihood = parse_layout(
    R"q(("   Likelihood ratio chi-squared     ", F9.2, /, "   Probability                      ", 2X, F9.4, /, ""))q");
inline constexpr RecordLayout kPearson = parse_layout(
    R"q(("   Pearson chi-squared              ", F9.2, /, "   Probability                      ", 2X, F9.4, /, ""))q");
inline constexpr RecordLayout kDegrees = parse_layout(R"q(("   Degrees of freedom               ", I6))q");
inline constexpr RecordLayout kParameters = parse_layout(R"q(("   Number of estimated parameters   ", I6))q");
inline constexpr RecordLayout kLnLikelihood = parse_layout(R"q(("   Ln-likelihood                    ", F9.2))q");
inline constexpr RecordLayout kIterations = parse_layout(R"q(("   STEPIT iterations                ", I6))q");
inline constexpr RecordLayout kConverged = parse_layout(R"q(("   Convergence reached"))q");
inline constexpr RecordLayout kNotConverged = parse_layout(R"q(("   **Convergence not reached**"))q");

// Section 3: parameter estimates.
inline constexpr RecordLayout kEstimates = parse_layout(R"q(("3. PARAMETER ESTIMATES"))q");
inline constexpr RecordLayout kRho =
    parse_layout(R"q((3X, "Polychoric correlation:  ", F10.4, 2X, "(", F6.4, ")"))q");
// The leading "/" puts a blank line between the rho line and this heading.
inline constexpr RecordLayout kZeroTest = parse_layout(R"q((/, "   Test of zero polychoric correlation"))q");
inline constexpr RecordLayout kZeroTestStat = parse_layout(
    R"q((7X, "Likelihood ratio chi-squared     ", F9.2, /, 7X, "Probability                      ", F11.4))q");
inline constexpr RecordLayout kZeroTestDf = parse_layout(R"q((7X, "Degrees of freedom               ", I6))q");
inline constexpr RecordLayout kPearsonR = parse_layout(R"q((/, 3X, "Pearson correlation:       ", F8.4))q");
inline constexpr RecordLayout kThresholdHead = parse_layout(
    R"q(("   Threshold parameters", /, /, "        Rater/    Rating               ", /, "        item      category    Threshold", /, "        ------    --------    ---------"))q");
// Used when standard errors of the thresholds exist (r.HAS_SETHR); otherwise the next layout
// prints the estimate alone.
inline constexpr RecordLayout kThresholdJoint = parse_layout(R"q((I12, I11, F15.4, 2X, "(", F6.4, ")"))q");
inline constexpr RecordLayout kThresholdTwoStep = parse_layout(R"q((I12, I11, F15.4))q");

// Section 4: observed and expected frequencies.
inline constexpr RecordLayout kFrequencies = parse_layout(R"q(("4. OBSERVED/EXPECTED FREQUENCIES"))q");
inline constexpr RecordLayout kCellHead = parse_layout(
    R"q(("              Observed       Expected", /, "   Cell      frequency      frequency", 7X, "              ", /, "   -----     ---------      ---------", 7X, 30(" ")))q");
inline constexpr RecordLayout kCell = parse_layout(R"q((3X, 2I2, F14.0, F15.2, 8X, 15I2))q");
inline constexpr RecordLayout kTotalCases = parse_layout(R"q(("   Total number of cases           ", F12.0))q");
inline constexpr RecordLayout kTotalExpected = parse_layout(R"q(("   Total expected frequencies      ", F16.4))q");
inline constexpr RecordLayout kObservedMargins =
    parse_layout(R"q((/, /, 1X, "Observed Marginal Frequencies", /, 1X, 73("-")))q");
inline constexpr RecordLayout kExpectedMargins =
    parse_layout(R"q((/, 1X, "Expected Marginal Frequencies", /, 1X, 73("-")))q");
// Up to six margins fit on one line; margin_row switches to the long layout for more categories.
inline constexpr RecordLayout kMarginRow = parse_layout(R"q((1X, "Item/rater ", I2, 6F10.1))q");
// For NCAT 7 to 10 the remaining margins continue on a second line indented 13 columns. With NCAT
// = 8, six values go on the first line and two on the second.
inline constexpr RecordLayout kMarginRowLong = parse_layout(R"q((1X, "Item/rater ", I2, 6F10.1, /, 13X, 4F10.1))q");

void empty(TextSink& out) { write_record(out, kEmpty); }

// The title is handed over as all 18 pieces at their full eight bytes each; the header layout
// decides how much of each piece appears.
void header_and_design(const RunState& s, TextSink& out) {
    {
        // The braces end the writer's life before the blank records below are written to the same
        // sink.
        RecordWriter w(out, kHeader);
        for (int i = 1; i <= TITLE_PIECES; ++i) w.item(std::string_view(s.TITLE(i).data(), s.TITLE(i).size()));
        w.end();
    }
    empty(out);
    empty(out);
    write_record(out, kDesign);
    empty(out);
    write_record(out, kCategories, s.NCAT);
    if (s.ISTART == 1) write_record(out, kUserStart);
    write_record(out, s.TWOSTEP != 1 ? kJoint : kTwoStep);
    if (s.MODEL == Model::exact) write_record(out, kExactModel);
}

void fit_statistics(const RunState& s, const ReportStatistics& r, TextSink& out, int IFLAG) {
    empty(out);
    empty(out);
    write_record(out, kFit);
    empty(out);
    write_record(out, kLikelihood, s.G2, r.PRG2);
    write_record(out, kPearson, r.X2, r.PRX2);
    write_record(out, kDegrees, r.NDF);
    write_record(out, kParameters, s.NPARAM);
    empty(out);
    write_record(out, kLnLikelihood, r.ALNL);
    empty(out);
    write_record(out, kIterations, r.ITERATIONS);
    // IFLAG 1 means the search converged; any other value prints the not-converged line.
    write_record(out, IFLAG == 1 ? kConverged : kNotConverged);
}

void parameter_estimates(const RunState& s, const ReportStatistics& r, TextSink& out) {
    empty(out);
    empty(out);
    write_record(out, kEstimates);
    empty(out);
    write_record(out, kRho, r.RHO, r.SERHO);

    write_record(out, kZeroTest);
    // The zero-correlation test printed here is the independence model's G2 and probability, on
    // NDFIND degrees of freedom.
    write_record(out, kZeroTestStat, s.G2IND, r.PRIND);
    write_record(out, kZeroTestDf, s.NDFIND);
    write_record(out, kPearsonR, s.RPEAR);
    empty(out);
    write_record(out, kThresholdHead);

    for (int i = 1; i <= NRATERS; ++i) {
        // A blank line separates the raters only when each rater has more than one threshold. With
        // NCAT = 2 the two single lines stay together.
        if (i > 1 && s.NCAT > 2) empty(out);
        for (int j = 2; j <= s.NCAT; ++j) {
            if (r.HAS_SETHR) {
                write_record(out, kThresholdJoint, i, j, s.THR(i, j), r.SETHR(i, j));
            } else {
                write_record(out, kThresholdTwoStep, i, j, s.THR(i, j));
            }
        }
    }
}

// Prints rater i's NCAT margins from whichever matrix is given, observed or expected, so both
// margin blocks share one format.
void margin_row(const RunState& s, TextSink& out, int i, const Mat<double, 2, MAXCAT>& margins) {
    RecordWriter w(out, s.NCAT <= 6 ? kMarginRow : kMarginRowLong);
    w.item(i);
    for (int k = 1; k <= s.NCAT; ++k) w.item(margins(i, k));
    w.end();
}

void frequencies(const RunState& s, const ReportStatistics& r, TextSink& out) {
    empty(out);
    empty(out);
    write_record(out, kFrequencies);
    empty(out);
    write_record(out, kCellHead);
    // One line per response pattern: the two raters' categories, then the observed and expected
    // counts.
    for (int j = 1; j <= s.NPAT; ++j) write_record(out, kCell, s.PAT(j, 1), s.PAT(j, 2), s.OBS(j), s.EXPF(j));
    empty(out);
    write_record(out, kTotalCases, s.NTOT);
    write_record(out, kTotalExpected, r.SUMEXP);

    write_record(out, kObservedMargins);
    for (int i = 1; i <= NRATERS; ++i) margin_row(s, out, i, s.MARG);
    write_record(out, kExpectedMargins);
    for (int i = 1; i <= NRATERS; ++i) margin_row(s, out, i, r.EMARG);
}

}  // namespace

// The sections must be written in this order, since each begins with its own blank lines and
// heading; r is computed once so that all sections agree.
void REPORT(const RunState& s, TextSink& output, int IFLAG) {
    const ReportStatistics r = report_statistics(s);
    header_and_design(s, output);
    fit_statistics(s, r, output, IFLAG);
    parameter_estimates(s, r, output);
    frequencies(s, r, output);
}

}  // namespace quorvant
