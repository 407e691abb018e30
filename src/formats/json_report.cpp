#include "formats/json_report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "formats/datain.h"
#include "numerics/chisq.h"
#include "model/statistics.h"
#include "records/io_errors.h"
#include "quorvant/names.h"

#ifndef QUORVANT_VERSION
#define QUORVANT_VERSION "unknown"
#endif

namespace quorvant {
namespace {

// Keys stay in the order they are written, which follows the report.
using Json = nlohmann::ordered_json;

/// A real number; null when it is not finite, since JSON has no NaN or
/// infinity.
Json real(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

/// The 72 characters the report shows (the first four of each piece),
/// without trailing blanks.
std::string title(const RunState& s) {
    std::string t;
    for (int i = 1; i <= TITLE_PIECES; ++i) t.append(s.TITLE(i).data(), 4);
    const auto end = t.find_last_not_of(' ');
    t.erase(end == std::string::npos ? 0 : end + 1);
    return t;
}

/// A chi-squared test under the names of quorvant::ChiSquaredTest.
Json test(double statistic, int df, double p_value) {
    return Json{{"statistic", real(statistic)}, {"df", df}, {"p_value", real(p_value)}};
}

Json margins(const RunState& s, const Mat<double, 2, MAXCAT>& m) {
    Json rows = Json::array();
    for (int i = 1; i <= NRATERS; ++i) {
        Json row = Json::array();
        for (int k = 1; k <= s.NCAT; ++k) row.push_back(real(m(i, k)));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::string json_report(const RunState& s, int IFLAG, const profile::RhoInterval* interval) {
    const ReportStatistics r = report_statistics(s);
    // Standard errors and the error matrix only where an error analysis
    // ended with one: at the evaluation limit ERRMAT is the search's
    // workspace (or a half-finished matrix), which the report prints as it
    // always has but which is no covariance.
    // A negative variance gives no standard error either.
    const ErrorAnalysisStatus analysis = error_analysis_status(s, IFLAG);
    const bool errors = has_error_matrix(analysis);
    auto se = [&](int k, double v) { return has_standard_error(s, IFLAG, k) ? real(v) : Json(nullptr); };
    Json doc;
    doc["format"] = "quorvant-report";
    doc["format_version"] = 3;
    doc["program"] = {{"name", "quorvant"}, {"version", QUORVANT_VERSION}};
    doc["title"] = title(s);
    doc["settings"] = {{"max_evaluations", s.MAXEVAL},
                       {"user_start_values", s.ISTART == 1},
                       {"categories", s.NCAT},
                       {"method", status_name(s.TWOSTEP == 1 ? Method::two_step : Method::joint)},
                       {"model", status_name(s.MODEL)},
                       {"raters", NRATERS}};
    doc["convergence"] = {{"reached", IFLAG == 1},
                          {"iterations", r.ITERATIONS},
                          {"search_evaluations", s.search.NITER},
                          {"evaluations_since_reset", s.search.NEVAL}};
    doc["status"] = status_name(fit_status(s, IFLAG));
    doc["error_analysis"] = status_name(analysis);
    // Set only after a converged search (estimate() asks the profile then).
    doc["at_boundary"] = s.AT_BOUNDARY;
    doc["warnings"] = input_warnings(s);

    Json thresholds = Json::array();
    for (int i = 1, x = 2; i <= NRATERS; ++i) {
        for (int k = 2; k <= s.NCAT; ++k, ++x) {
            thresholds.push_back({{"rater", i},
                                  {"category", k},
                                  {"estimate", real(s.THR(i, k))},
                                  {"se", r.HAS_SETHR ? se(x, r.SETHR(i, k)) : Json(nullptr)}});
        }
    }
    Json ci(nullptr);
    if (interval != nullptr) {
        ci = {{"level", real(interval->level)},
              {"lower", real(interval->lower)},
              {"upper", real(interval->upper)},
              {"method", "profile likelihood"},
              {"lower_at_bound", interval->lower_at_bound},
              {"upper_at_bound", interval->upper_at_bound}};
    }
    // The Wald interval on Fisher's z scale, at the profile interval's level.
    Json wald(nullptr);
    double lower = 0, upper = 0;
    if (interval != nullptr && has_standard_error(s, IFLAG, 1) &&
        wald_interval(r.RHO, r.SERHO, interval->level, lower, upper)) {
        wald = {{"level", real(interval->level)},
                {"lower", real(lower)},
                {"upper", real(upper)},
                {"method", "Wald, Fisher z"},
                {"lower_at_bound", false},
                {"upper_at_bound", false}};
    }
    doc["estimates"] = {
        {"rho",
         {{"estimate", real(r.RHO)},
          {"se", se(1, r.SERHO)},
          {"se_method", status_name(se_method(s))},
          {"interval", std::move(ci)},
          {"wald_interval", std::move(wald)}}},
        {"thresholds", std::move(thresholds)}};

    doc["fit"] = {{"g2", test(s.G2, r.NDF, r.PRG2)},
                  {"pearson_x2", test(r.X2, r.NDF, r.PRX2)},
                  {"df", r.NDF},
                  {"parameters", s.NPARAM},
                  {"log_likelihood", real(r.ALNL)}};
    doc["independence"] = test(s.G2IND, s.NDFIND, r.PRIND);
    // The likelihood-ratio test of rho = 0 on 1 df: independence is the
    // model at rho = 0, so its G2 less the model's is the statistic.
    if (IFLAG == 1) {
        const double lr = rho_zero_statistic(s);
        doc["rho_zero_test"] = test(lr, 1, CHISIG(lr, 1.0));
    } else {
        doc["rho_zero_test"] = nullptr;
    }
    doc["pearson_r"] = real(s.RPEAR);

    Json cells = Json::array();
    for (int j = 1; j <= s.NPAT; ++j) {
        cells.push_back({{"rater1", s.PAT(j, 1)},
                         {"rater2", s.PAT(j, 2)},
                         {"observed", real(s.OBS(j))},
                         {"expected", real(s.EXPF(j))},
                         {"adjusted_residual", real(adjusted_residual(s, j))}});
    }
    doc["cells"] = std::move(cells);
    doc["totals"] = {{"observed", real(s.NTOT)}, {"expected", real(r.SUMEXP)}};
    doc["marginals"] = {{"observed", margins(s, s.MARG)}, {"expected", margins(s, r.EMARG)}};

    // The covariance matrix of the parameters the search varied, in the
    // order of X, with the signed rho as fit() gives it: the search works
    // with rho in NEGCOR's orientation, and a negative orientation flips the
    // sign of rho's covariances with the thresholds.
    Json names = Json::array();
    names.push_back("rho");
    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 2; k <= s.NCATR(i) && static_cast<int>(names.size()) < s.NVAR; ++k)
            names.push_back("threshold_" + std::to_string(i) + "_" + std::to_string(k));
    const double sign = s.NEGCOR == 1 ? -1.0 : 1.0;
    Json matrix = Json::array();
    for (int i = 1; i <= s.NVAR; ++i) {
        Json row = Json::array();
        for (int k = 1; k <= s.NVAR; ++k) row.push_back(real(((i == 1) != (k == 1) ? sign : 1.0) * s.search.ERRMAT(i, k)));
        matrix.push_back(std::move(row));
    }
    doc["error_matrix"] = {{"parameters", std::move(names)}, {"matrix", errors ? std::move(matrix) : Json(nullptr)}};

    // Bytes of the title that are not UTF-8 become U+FFFD, so that the
    // document is always valid UTF-8 (a Latin-1 title, or one cut inside a
    // character at column 72).
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void write_json_report(OutputFile& file, const RunState& s, int IFLAG, const profile::RhoInterval* interval) {
    const std::string text = json_report(s, IFLAG, interval);
    const bool written = file.file() != nullptr && std::fwrite(text.data(), 1, text.size(), file.file()) == text.size();
    if (!file.close() || !written) throw IoError("cannot write " + file.name() + ": the write failed");
}

void write_json_report(const std::filesystem::path& path, const RunState& s, int IFLAG,
                       const profile::RhoInterval* interval) {
    const std::string name = path.filename().string();
    OutputFile file = OutputFile::create(path.parent_path().empty() ? "." : path.parent_path(), name, "create");
    write_json_report(file, s, IFLAG, interval);
    if (const int err = file.commit(); err != 0)
        throw IoError("cannot write " + name + ": " + std::generic_category().message(err));
}

}  // namespace quorvant
