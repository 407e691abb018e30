/*
 * Fills the HTML table page from the final run state and writes it. table_page collects estimates,
 * standard errors, tests, the observed, expected and residual cells, and, when given, the interval
 * with a sampled profile curve into an html::TablePage. write_table_page renders that page. The
 * OutputFile overload leaves committing to its caller. The path overload creates its own file and
 * commits it only after a complete write.
 */
#include "formats/table_page.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "numerics/chisq.h"
#include "model/statistics.h"
#include "records/io_errors.h"

namespace quorvant {
namespace {

/// Points of the profile curve drawn on the page.
constexpr int kCurvePoints = 121;

// Takes four characters from each title piece and trims trailing blanks; an all-blank title gives
// npos and becomes empty.
std::string title_of(const RunState& s) {
    std::string t;
    for (int i = 1; i <= TITLE_PIECES; ++i) t.append(s.TITLE(i).data(), 4);
    const auto end = t.find_last_not_of(' ');
    t.erase(end == std::string::npos ? 0 : end + 1);
    return t;
}

}  // namespace

html::TablePage table_page(const RunState& s, int IFLAG, const ProfileG2& profile,
                           const profile::RhoInterval* interval) {
    // The derived figures (rho, standard errors, degrees of freedom, p-values) come from
    // report_statistics. G2, G2IND and NDFIND are read straight from the state.
    const ReportStatistics r = report_statistics(s);
    html::TablePage p;
    p.title = title_of(s);
    p.method = s.TWOSTEP == 1 ? Method::two_step : Method::joint;
    p.model = s.MODEL;
    p.se_method = se_method(s);
    p.converged = IFLAG == 1;
    p.rho = r.RHO;
    // At the boundary the error analysis does not describe the estimate:
    // the page gives no standard error, as OUTPUT.json.
    p.at_boundary = IFLAG == 1 && s.AT_BOUNDARY;
    // Standard errors appear only for a converged run away from the boundary; a non-finite or zero
    // value also stays nullopt.
    const bool errors = IFLAG == 1 && !p.at_boundary;
    if (std::isfinite(r.SERHO) && r.SERHO > 0 && errors) p.se = r.SERHO;
    // Rater by rater, categories 2 to NCAT: NCAT 5 gives 4 thresholds per rater, 8 in all.
    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 2; k <= s.NCAT; ++k) {
            html::ThresholdFigures th{i, k, s.THR(i, k), std::nullopt};
            if (r.HAS_SETHR && errors && std::isfinite(r.SETHR(i, k)) && r.SETHR(i, k) > 0) th.se = r.SETHR(i, k);
            p.thresholds.push_back(th);
        }
    p.tests.push_back({"G\u00b2 of the model (likelihood ratio)", s.G2, r.NDF, r.PRG2});
    p.tests.push_back({"X\u00b2 of the model (Pearson)", r.X2, r.NDF, r.PRX2});
    p.tests.push_back({"G\u00b2 of independence (zero polychoric correlation)", s.G2IND, s.NDFIND, r.PRIND});
    // The rho = 0 test is only added on convergence, as a likelihood ratio on 1 df with CHISIG's
    // p-value.
    if (IFLAG == 1) {
        const double lr = rho_zero_statistic(s);
        p.tests.push_back({"rho = 0, likelihood ratio on 1 df (independence G\u00b2 \u2212 model G\u00b2)", lr, 1,
                           CHISIG(lr, 1.0)});
    }
    // The table is square, NCAT by NCAT, and cells 1 to NPAT are copied in the state's order.
    p.rows = s.NCAT;
    p.cols = s.NCAT;
    for (int j = 1; j <= s.NPAT; ++j) {
        p.observed.push_back(s.OBS(j));
        p.expected.push_back(s.EXPF(j));
        p.residuals.push_back(adjusted_residual(s, j));
    }
    // An empty ProfileG2 tests false, so both a profile and an interval are needed for the curve.
    if (profile && interval != nullptr) {
        p.interval = html::IntervalFigures{interval->level, interval->lower, interval->upper, interval->lower_at_bound,
                                           interval->upper_at_bound};
        p.g2_minimum = interval->g2_minimum;
        p.cutoff = interval->cutoff;
        // The curve over the interval and as much again on each side, within
        // the correlations the profile is evaluated at.
        const double top = profile::largest_correlation();
        // Example: interval 0.3 to 0.5 with top above 0.62 gives pad 0.12 and a curve from 0.18 to
        // 0.62. The 0.002 floor keeps a zero-width interval from giving a zero-width curve.
        const double lo = std::max(interval->lower, -top), hi = std::min(interval->upper, top);
        const double pad = std::max(0.6 * (hi - lo), 0.002);
        const double a = std::max(lo - pad, -top), b = std::min(hi + pad, top);
        for (int k = 0; k < kCurvePoints; ++k) {
            // k = 0 gives a and k = 120 gives b, in 120 equal steps.
            const double rho = a + (b - a) * k / (kCurvePoints - 1);
            p.profile.emplace_back(rho, profile(rho));
        }
    }
    return p;
}

void write_table_page(OutputFile& file, const RunState& s, int IFLAG, const ProfileG2& profile,
                      const profile::RhoInterval* interval) {
    const std::string text = html::render_table_page(table_page(s, IFLAG, profile, interval));
    const bool written = file.file() != nullptr && std::fwrite(text.data(), 1, text.size(), file.file()) == text.size();
    // Close runs first, so the file is closed even when the write failed or there was no file.
    if (!file.close() || !written) throw IoError("cannot write " + file.name() + ": the write failed");
}

void write_table_page(const std::filesystem::path& path, const RunState& s, int IFLAG, const ProfileG2& profile,
                      const profile::RhoInterval* interval) {
    const std::string name = path.filename().string();
    // A bare file name has an empty parent path; "." creates the new file in the current
    // directory.
    OutputFile file = OutputFile::create(path.parent_path().empty() ? "." : path.parent_path(), name, "create");
    write_table_page(file, s, IFLAG, profile, interval);
    if (const int err = file.commit(); err != 0)
        throw IoError("cannot write " + name + ": " + std::generic_category().message(err));
}

}  // namespace quorvant
