#pragma once
// The files of one run, as the units see them: the console, the report, the
// minimizer's trace, and the directory that holds START.qv. The driver owns
// the sinks and opens and closes the files.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "records/io_errors.h"
#include "records/text_sink.h"

namespace quorvant {

struct RunState;
class OutputFile;

struct RunFiles {
    TextSink& console;            ///< progress lines
    TextSink& output;             ///< OUTPUT.qv
    TextSink& trace;              ///< STEPIT.OUT
    std::filesystem::path dir;    ///< the run's directory (START.qv lives here)
    std::FILE* warnings = stderr; ///< warning lines (null: none shown)
    bool progress = true;         ///< the per-evaluation console lines are shown
    /// Called by REPORT's callers right after the report, with its flag.
    std::function<void(const RunState&, int IFLAG)> after_report{};
    /// Where START.qv is written: when set, into this file, which the driver
    /// renames over START.qv together with the run's other files; when null,
    /// START.qv is replaced at once.
    OutputFile* start_file = nullptr;
    /// Read before every evaluation of the objective: a nonzero value (the
    /// number of a signal received) ends the run with RunInterrupted.
    const std::atomic<int>* interrupt = nullptr;
    /// Called before every evaluation with its number in the run (1, 2, ...,
    /// counting on across the search and the error analysis); a test hook.
    std::function<void(long evaluation)> before_evaluation{};
    long evaluations = 0;  ///< evaluations of the objective in this run so far
};

}  // namespace quorvant
