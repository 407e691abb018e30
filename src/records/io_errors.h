#pragma once
// The two errors of reading and writing files: a malformed input, and a file
// that cannot be opened or written. Both unwind to whoever runs the program,
// which shows what() as the one line of the failure.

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

}  // namespace quorvant
