#pragma once
// A whole run in one directory: the library entry that main calls.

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
};

/// Runs the estimation in `dir` (INPUT.qv, START.qv, OUTPUT.qv, STEPIT.OUT)
/// and returns the exit status.
int run(const std::filesystem::path& dir, const RunOptions& options = {});

}  // namespace quorvant
