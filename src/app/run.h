#pragma once
// A whole run in one directory: the library entry that main calls.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "model/profile.h"
#include "quorvant/names.h"

namespace quorvant {

struct RunState;
struct RunFiles;

struct RunOptions {
    std::FILE* console = stdout;  ///< progress lines
    std::FILE* errors = stderr;   ///< error and warning lines
    bool quiet = false;           ///< no per-evaluation lines on the console
    bool json = false;            ///< also write OUTPUT.json wherever the report is written
    bool incremental_objective = true;  ///< false: every evaluation of G2 is computed from scratch
    /// The likelihood model: the 51-point grid (whose files are the stored
    /// runs') or the exact bivariate normal, which OUTPUT.qv, OUTPUT.json and
    /// the page then name.
    Model model = Model::grid;
    /// Level of the profile-likelihood interval of rho in OUTPUT.json, the
    /// page and on_interval (none when empty).
    std::optional<double> interval_level = 0.95;
    /// Also write this page (HTML) wherever the report is written; empty: none.
    std::filesystem::path html{};
    /// Called after the report of a converged run with the interval, when
    /// one was computed (with an interval level set).
    std::function<void(const profile::RhoInterval&)> on_interval{};
    /// Called with the final state wherever the report is written (after it).
    std::function<void(const RunState&, int IFLAG)> after_report{};
    /// Set by a signal handler to the signal's number: the run ends at its
    /// next evaluation, or before its files are put in place, with status
    /// 128 + that number and the directory's files as they were.
    const std::atomic<int>* interrupt = nullptr;
    /// Called before every evaluation with its number in the run (a test hook).
    std::function<void(long evaluation)> before_evaluation{};
};

/// The set-up of a run's model state from its table as the run's estimation
/// makes it, for those who drive the steps one by one (tests, harnesses):
/// INIT, and on a rating level that is not used the warning line, the console
/// message and RunStop with EXIT_UNUSED_LEVEL; then, when ISTART is 1, the
/// start values from START.qv, rho moved into its bounds.
void set_up(RunState& s, RunFiles& io);

/// The end of a run whose evaluation limit was reached: the console line,
/// START.qv with the point evaluated last, the report as not converged
/// (and io.after_report).
void end_at_limit(RunState& s, RunFiles& io);

/// Runs the estimation in `dir` (INPUT.qv, START.qv, OUTPUT.qv, STEPIT.OUT)
/// and returns the exit status. The files are written under temporary names
/// and renamed over their names at an end the run defines (normal, evaluation
/// limit, unused rating level, input error); at any other end (a failed
/// write, a signal) the directory keeps the files it had. A second run in the
/// same directory at the same time is refused (status 1).
int run(const std::filesystem::path& dir, const RunOptions& options = {});

}  // namespace quorvant
