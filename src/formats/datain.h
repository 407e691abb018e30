#pragma once
// INPUT.qv: the title and the four settings (records 1 to 5), then the table
// of counts (DATAIN).

#include <string>
#include <vector>

#include "formats/input_settings.h"
#include "records/record_reader.h"

namespace quorvant {

/// Reads records 1 to 5: TITLE, MAXEVAL, ISTART, NCAT, TWOSTEP. Refuses a
/// number of categories outside 2..10 right after record 4.
void read_settings(RunState& s, RecordReader& in);

/// Reads the NCAT x NCAT counts into OBS, sets NPAT and NTOT. Refuses a
/// negative or non-finite count, and a nonzero count outside 1e-100 to 1e100.
/// Counts the values after the table (UNREAD_VALUES, UNREAD_RECORD).
void DATAIN(RunState& s, RecordReader& in);

/// The warnings about what INPUT.qv holds but the run does not read, as
/// they follow "quorvant: warning: ": a switch written after blank columns
/// 1-4, and values after the table.
std::vector<std::string> input_warnings(const RunState& s);

}  // namespace quorvant
