#pragma once
// OUTPUT.json: the report's content for other programs, every number at full
// double precision. The document is described by docs/output.schema.json;
// a number that is not finite is written as null.

#include <filesystem>
#include <string>

#include "formats/input_settings.h"
#include "model/profile.h"
#include "model/statistics.h"
#include "records/output_file.h"
#include "quorvant/names.h"

namespace quorvant {

/// The document for the state as REPORT sees it, with the same convergence
/// flag (1: converged; 0: the evaluation limit was reached), and the
/// profile-likelihood interval of rho when one was computed.
std::string json_report(const RunState& s, int IFLAG, const profile::RhoInterval* interval = nullptr);

/// Writes json_report into `file` (a run's OUTPUT.json, renamed over its
/// name with the run's other files); throws IoError when it cannot be written.
void write_json_report(OutputFile& file, const RunState& s, int IFLAG,
                       const profile::RhoInterval* interval = nullptr);

/// Writes json_report to `path`, replacing the file only once the new one is
/// complete; throws IoError when it cannot be written.
void write_json_report(const std::filesystem::path& path, const RunState& s, int IFLAG,
                       const profile::RhoInterval* interval = nullptr);

}  // namespace quorvant
