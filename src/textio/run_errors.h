#pragma once
// The two ways a run is stopped from deep inside: a malformed input, and a
// planned stop (evaluation limit, unused rating level). Both unwind to the
// driver, which closes the files and returns the exit status. (A signal's
// stop, RunInterrupted, is in run_files.h beside the flag it answers.)

#include <stdexcept>
#include <string>

namespace quorvant {

/// Exit statuses of a run.
enum ExitStatus : int {
    EXIT_NORMAL = 0,       ///< the run ended normally
    EXIT_FAILURE_IO = 1,   ///< a file could not be opened or written, or bad options
    EXIT_LIMIT = 2,        ///< the evaluation limit was reached
    EXIT_UNUSED_LEVEL = 3, ///< a rating level is unused by a rater
    EXIT_INPUT = 4,        ///< a run-time input error
};

/// A malformed or out-of-range input. what() is the whole line shown on
/// stderr: "quorvant: INPUT.qv, record 4, column 3: <what was expected>".
class InputError : public std::runtime_error {
public:
    /// record and column of 0 are left out of the message.
    InputError(const std::string& file, int record, int column, const std::string& message)
        : std::runtime_error(compose(file, record, column, message)) {}

    static std::string compose(const std::string& file, int record, int column,
                               const std::string& message) {
        std::string s = "quorvant: " + file;
        if (record > 0) s += ", record " + std::to_string(record);
        if (column > 0) s += ", column " + std::to_string(column);
        return s + ": " + message;
    }
};

/// A failure to open or write a file (exit status 1).
class IoError : public std::runtime_error {
public:
    explicit IoError(const std::string& message) : std::runtime_error("quorvant: " + message) {}
};

/// A planned end of the run: everything it had to write is written; the driver
/// closes the files and returns the status.
struct RunStop {
    int status;
};


}  // namespace quorvant
