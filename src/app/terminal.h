#pragma once
// What the command line and the matrix subcommand write the same way: a
// status line on a terminal, drawn over itself, and the answer to a bad
// command line.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

namespace quorvant {

/// One line on a terminal's error stream, redrawn in place and cleared
/// before anything else is written there.
class TerminalLine {
public:
    explicit TerminalLine(std::FILE* f) : f_(f) {}

    /// Shows `text` in place of what the line showed.
    void draw(const char* text) {
        std::fprintf(f_, "\r\033[K%s", text);
        std::fflush(f_);
        drawn_ = true;
    }

    /// Removes the line, if one is shown.
    void clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", f_);
        std::fflush(f_);
        drawn_ = false;
    }

private:
    std::FILE* f_;
    bool drawn_ = false;
};

/// A bad command line: the message, the usage and where help is.
inline void print_usage_error(std::FILE* errors, const CLI::App& app, const CLI::Formatter& formatter,
                              const std::string& message) {
    const std::string usage = formatter.make_usage(&app, app.get_name());
    std::fprintf(errors, "quorvant: %s\n%sRun with --help for more information.\n", message.c_str(), usage.c_str());
}

}  // namespace quorvant
