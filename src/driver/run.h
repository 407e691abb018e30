#pragma once
// A whole run in one directory: the library entry that main calls.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "profile/profile.h"

namespace quorvant {

struct ModelState;
struct RunFiles;

struct RunOptions {
    std::FILE* console = stdout;  ///< progress lines
    std::FILE* errors = stderr;   ///< error and warning lines
    bool quiet = false;           ///< no per-evaluation lines on the console
    bool json = false;            ///< also write OUTPUT.json wherever the report is written
    bool incremental_objective = true;  ///< false: every evaluation of G2 is computed from scratch
    /// Level of the profile-likelihood interval of rho in OUTPUT.json, the
    /// page and on_interval (none when empty).
    std::optional<double> interval_level = 0.95;
    /// Also write this page (HTML) wherever the report is written; empty: none.
    std::filesystem::path html{};
    /// Called after the report of a converged run with the interval, when
    /// one was computed (with an interval level set).
    std::function<void(const profile::RhoInterval&)> on_interval{};
    /// Called with the final state wherever the report is written (after it).
    std::function<void(const ModelState&, int IFLAG)> after_report{};
};

/// The end of a run whose evaluation limit was reached: the console line,
/// START.qv with the point evaluated last, the report as not converged
/// (and io.after_report). A START.qv that cannot be written does not cost
/// the report: its IoError is thrown after it.
void end_at_limit(ModelState& s, RunFiles& io);

/// Runs the estimation in `dir` (INPUT.qv, START.qv, OUTPUT.qv, STEPIT.OUT)
/// and returns the exit status.
int run(const std::filesystem::path& dir, const RunOptions& options = {});

}  // namespace quorvant
