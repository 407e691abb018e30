#pragma once
// The exit statuses of a run and its planned stop (evaluation limit, unused
// rating level), which unwinds to the driver; it closes the files and returns
// the status. The errors of the files (InputError, IoError) and a signal's
// stop (RunInterrupted) are in io_errors.h.

#include "records/io_errors.h"

namespace quorvant {

/// Exit statuses of a run.
enum ExitStatus : int {
    EXIT_NORMAL = 0,       ///< the run ended normally
    EXIT_FAILURE_IO = 1,   ///< a file could not be opened or written, or bad options
    EXIT_LIMIT = 2,        ///< the evaluation limit was reached
    EXIT_UNUSED_LEVEL = 3, ///< a rating level is unused by a rater
    EXIT_INPUT = 4,        ///< a run-time input error
};

/// A planned end of the run: everything it had to write is written; the driver
/// closes the files and returns the status.
struct RunStop {
    int status;
};

}  // namespace quorvant
