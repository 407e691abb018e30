#pragma once
// A whole run as a library call in a directory, with the console and the
// error lines captured.

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/run.h"
#include "support/test_support.h"

namespace quorvant::testing {

struct RunResult {
    int status = 0;
    std::string console;
    std::string errors;
};

/// Runs in `dir` with `options`, whose console and error streams are replaced
/// by temporary files and returned as text.
inline RunResult run_captured(const std::filesystem::path& dir, RunOptions options = {}) {
    options.console = std::tmpfile();
    options.errors = std::tmpfile();
    const int status = run(dir, options);
    return RunResult{status, drain(options.console), drain(options.errors)};
}

}  // namespace quorvant::testing
