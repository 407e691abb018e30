#pragma once
// A whole run in one directory: the library entry that main calls.

#include <cstdio>
#include <filesystem>

namespace quorvant {

struct RunOptions {
    std::FILE* console = stdout;  ///< progress lines
    std::FILE* errors = stderr;   ///< error and warning lines
};

/// Runs the estimation in `dir` (INPUT.qv, START.qv, OUTPUT.qv, STEPIT.OUT)
/// and returns the exit status.
int run(const std::filesystem::path& dir, const RunOptions& options = {});

}  // namespace quorvant
