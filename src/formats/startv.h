#pragma once
// START.qv: start values read at set-up (mode 0) and final values written at
// the end of a run (mode 1), one number per record.

#include "model/model_state.h"
#include "formats/run_files.h"

namespace quorvant {

inline constexpr int STARTV_READ = 0;
inline constexpr int STARTV_WRITE = 1;

/// Mode 0: reads X (joint: NPARAM values; two-step: rho only) and sets NEGCOR.
/// Refuses (InputError) a value that is not a finite number, a threshold
/// that F22.17 cannot hold, and thresholds of a rater that do not increase.
/// Mode 1: writes signed rho and the thresholds as NPARAM records F22.17.
void STARTV(ModelState& s, RunFiles& io, int mode);

}  // namespace quorvant
