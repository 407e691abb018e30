#pragma once
// The HTML page of a run's table (--html), filled from the final model state.

#include <filesystem>
#include <functional>
#include <string>

#include "formats/input_settings.h"
#include "model/profile.h"
#include "formats/html_report.h"
#include "records/output_file.h"

namespace quorvant {

/// The profile G2 at a signed correlation, from the model the run fitted
/// (the grid's profile::Profile, or the exact model's); empty for none.
using ProfileG2 = std::function<double(double rho)>;

/// The page's figures from the state the report was written from (IFLAG 1:
/// converged), with the interval and the profile curve when `profile` and
/// `interval` are given (the curve is sampled through `profile`).
html::TablePage table_page(const RunState& s, int IFLAG, const ProfileG2& profile,
                           const profile::RhoInterval* interval);

/// Writes the page into `file` (a run's page, renamed over its name with
/// the run's other files); throws IoError when it cannot be written.
void write_table_page(OutputFile& file, const RunState& s, int IFLAG, const ProfileG2& profile,
                      const profile::RhoInterval* interval);

/// Writes the page to `path`, replacing the file only once the new one is
/// complete; throws IoError when it cannot be written.
void write_table_page(const std::filesystem::path& path, const RunState& s, int IFLAG, const ProfileG2& profile,
                      const profile::RhoInterval* interval);

}  // namespace quorvant
