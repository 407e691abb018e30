#pragma once
// A whole run in one directory: the library entry that main calls.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace quorvant {

struct ModelState;

struct RunOptions {
    std::FILE* console = stdout;  ///< progress lines
    std::FILE* errors = stderr;   ///< error and warning lines
    bool quiet = false;           ///< no per-evaluation lines on the console
    bool json = false;            ///< also write OUTPUT.json wherever the report is written
    bool incremental_objective = true;  ///< false: every evaluation of G2 is computed from scratch
    /// Called with the final state wherever the report is written (after it).
    std::function<void(const ModelState&, int IFLAG)> after_report{};
    /// Set by a signal handler to the signal's number: the run ends at its
    /// next evaluation, or before its files are put in place, with status
    /// 128 + that number and the directory's files as they were.
    const std::atomic<int>* interrupt = nullptr;
    /// Called before every evaluation with its number in the run (a test hook).
    std::function<void(long evaluation)> before_evaluation{};
};

/// Runs the estimation in `dir` (INPUT.qv, START.qv, OUTPUT.qv, STEPIT.OUT)
/// and returns the exit status. The files are written under temporary names
/// and renamed over their names at an end the run defines (normal, evaluation
/// limit, unused rating level, input error); at any other end (a failed
/// write, a signal) the directory keeps the files it had. A second run in the
/// same directory at the same time is refused (status 1).
int run(const std::filesystem::path& dir, const RunOptions& options = {});

}  // namespace quorvant
