#pragma once
// The report, OUTPUT.qv, written in one pass from the final model state.

#include "model/model_state.h"
#include "records/text_sink.h"

namespace quorvant {

/// Writes the whole report. IFLAG 1: the search converged; 0: the
/// evaluation limit was reached.
void REPORT(const ModelState& s, TextSink& output, int IFLAG);

}  // namespace quorvant
