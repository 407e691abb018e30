#pragma once
// The files of one run, as the units see them: the console, the report, the
// minimizer's trace, and the directory that holds START.qv. The driver owns
// the sinks and opens and closes the files.

#include <cstdio>
#include <filesystem>

#include "textio/text_sink.h"

namespace quorvant {

struct RunFiles {
    TextSink& console;            ///< progress lines
    TextSink& output;             ///< OUTPUT.qv
    TextSink& trace;              ///< STEPIT.OUT
    std::filesystem::path dir;    ///< the run's directory (START.qv lives here)
    std::FILE* warnings = stderr; ///< warning lines (null: none shown)
};

}  // namespace quorvant
