#pragma once
// The files of one run, as the units see them: the console, the report, the
// minimizer's trace, and the directory that holds START.qv. The driver owns
// the sinks and opens and closes the files.

#include <cstdio>
#include <filesystem>
#include <functional>

#include "textio/text_sink.h"

namespace quorvant {

struct ModelState;

struct RunFiles {
    TextSink& console;            ///< progress lines
    TextSink& output;             ///< OUTPUT.qv
    TextSink& trace;              ///< STEPIT.OUT
    std::filesystem::path dir;    ///< the run's directory (START.qv lives here)
    std::FILE* warnings = stderr; ///< warning lines (null: none shown)
    bool progress = true;         ///< the per-evaluation console lines are shown
    /// Called by REPORT's callers right after the report, with its flag.
    std::function<void(const ModelState&, int IFLAG)> after_report{};
    /// Called by in-memory objectives after each evaluation (number, value).
    std::function<void(int, double)> on_evaluation{};
};

}  // namespace quorvant
