#pragma once
// The command line: options, and many tables in one process. A single table
// runs exactly as a run started in its directory; several tables run in
// parallel threads, each with its own model state and files, and are
// summarised one line per table in the order they were given. A thread that
// cannot be started means fewer tables at once (at worst one after another
// in the calling thread), never a lost table.

#include <atomic>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvant/names.h"

namespace quorvant {

/// How a batch of tables is run.
struct BatchOptions {
    unsigned jobs = 1;      ///< tables run at once
    bool quiet = false;     ///< (implies no progress indicator)
    bool json = false;      ///< also write OUTPUT.json in each directory
    Model model = Model::grid;  ///< the likelihood model of every table (RunOptions::model)
    bool progress = false;  ///< show a progress indicator on the error stream while tables run
    /// Set to a signal's number by its handler: running tables end, the
    /// others do not start (RunOptions::interrupt).
    const std::atomic<int>* interrupt = nullptr;
    std::function<void(long)> before_evaluation{};  ///< test hook (RunOptions)
    int threads_fail_after = -1;  ///< test hook: starting a thread fails after this many
    /// Level of the profile-likelihood interval of rho in each summary line
    /// (and OUTPUT.json); none when empty.
    std::optional<double> interval_level = 0.95;
};

/// Runs the table in each of `dirs`, up to options.jobs at once. In the order
/// of `dirs`, prints each table's error lines, naming its directory, on
/// `errors`, and its summary line on `out`. Returns the highest exit status.
int run_batch(const std::vector<std::filesystem::path>& dirs, const BatchOptions& options, std::FILE* out,
              std::FILE* errors);

/// The figures of one table's summary line: "rho F8.4  se F7.4  G2 F10.2
/// df I3", each number by the record writer of the report (rounding half
/// away from zero, asterisks where it does not fit); "-" for the standard
/// error when there is none, and for everything when no report was written.
/// `interval`, when given, stands between the standard error and G2.
std::string summary_figures(bool reported, double rho, bool has_se, double se, double g2, int df,
                            const std::string& interval = "");

/// The program: parses argv, then runs one table (as if started in its
/// directory; with no directory, in the current one) or a batch. A bad
/// command line gives a message and the usage on `errors` and status 1, and
/// runs nothing. Returns the exit status.
int cli_main(int argc, const char* const* argv, std::FILE* out = stdout, std::FILE* errors = stderr);

}  // namespace quorvant
