#pragma once
// The ends of reading and writing files: a malformed input and a file that
// cannot be opened or written, whose what() is the one line of the failure,
// and a signal that asked the run to end. They unwind to whoever runs the
// program.

#include <stdexcept>
#include <string>

namespace quorvant {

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

/// A signal asked the run to end (SIGINT, SIGTERM, SIGHUP):
/// thrown where the run reads the flag, it unwinds to the driver, which
/// removes the run's new files, leaving the earlier ones, and returns 128 +
/// the signal's number.
struct RunInterrupted {
    int signal;
};

}  // namespace quorvant
