#pragma once
// The files of one run for unit tests: a temporary directory for START.qv and
// in-memory sinks for the console, the report and the trace, with the writer
// of what the objective and the minimizer tell; and a model state
// holding a table as the input reader leaves it.

#include <vector>

#include "formats/input_settings.h"
#include "support/test_support.h"
#include "formats/run_trace.h"
#include "formats/run_files.h"
#include "records/text_sink.h"

namespace quorvant::testing {

struct RunHarness {
    TempDir dir;
    TextSink console{TextSink::Kind::Console};
    TextSink output{TextSink::Kind::File};
    TextSink trace{TextSink::Kind::File};
    RunFiles files{console, output, trace, dir.path(), nullptr};
    RunTrace io{files};  ///< what the objective and the minimizer tell, written to the sinks
};

/// The settings and the table (counts row by row) of a run; NTOT summed in cell order.
inline RunState table_state(int ncat, const std::vector<double>& counts, int twostep = 0, int maxeval = 100000) {
    RunState s{};
    s.NCAT = ncat;
    s.NCATR(1) = s.NCATR(2) = ncat;
    s.TWOSTEP = twostep;
    s.MAXEVAL = maxeval;
    s.NPAT = ncat * ncat;
    for (int j = 1; j <= s.NPAT; ++j) {
        s.OBS(j) = counts[static_cast<std::size_t>(j - 1)];
        s.NTOT = s.NTOT + s.OBS(j);
    }
    return s;
}

}  // namespace quorvant::testing
