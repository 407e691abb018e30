#pragma once
// The report, OUTPUT.qv, written in one pass from the final model state.

#include "formats/input_settings.h"
#include "records/text_sink.h"

namespace quorvant {

/// Writes the whole report. IFLAG 1: the search converged; 0: the
/// evaluation limit was reached.
void REPORT(const RunState& s, TextSink& output, int IFLAG);

}  // namespace quorvant
