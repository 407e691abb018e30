#pragma once
// The built program as a child process: its directory, arguments, added
// environment and what each standard descriptor is (a captured pipe, a pipe
// whose reader is gone, a file, or closed), with its stderr watched while it
// runs, signals sent to it, and a wait that gives up (and kills it) after a
// time limit, so that a hang fails the test instead of stopping the suite.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvant::testing {

/// What a standard descriptor of the child is.
struct Stream {
    enum class Kind { Capture, BrokenPipe, File, Closed };
    Kind kind = Kind::Capture;
    std::filesystem::path file;  ///< for File

    static Stream capture() { return {}; }
    /// A pipe whose reading end is closed before the child starts.
    static Stream broken_pipe() { return {Kind::BrokenPipe, {}}; }
    static Stream to_file(std::filesystem::path p) { return {Kind::File, std::move(p)}; }
    static Stream closed() { return {Kind::Closed, {}}; }
};

struct ChildSpec {
    std::filesystem::path program;  ///< the executable
    std::filesystem::path cwd;
    std::vector<std::string> args;  ///< after the program's name
    std::vector<std::pair<std::string, std::string>> env;  ///< added to this process's environment
    Stream in = Stream::to_file("/dev/null");
    Stream out = Stream::capture();
    Stream err = Stream::capture();
    /// Shell commands run before the program (through /bin/sh -c "...; exec
    /// program"), e.g. "ulimit -f 2" or "trap '' XFSZ"; empty: none.
    std::string shell_prefix;
};

class Child {
public:
    /// Starts the program as specified.
    explicit Child(const ChildSpec& spec);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Reads the child's output until its stderr holds `text` (`times` times);
    /// false when the child ends, or `seconds` pass, first.
    bool wait_for_stderr(const std::string& text, int times = 1, int seconds = 60);
    void send(int signal) const;
    /// Waits for the end: the exit status, 128 + the signal's number for a
    /// child ended by a signal, or -1 when it had to be killed after
    /// `seconds` (a hang).
    int wait(int seconds = 60);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    /// Reads what is ready on the pipes for up to `ms`; false once both are closed.
    bool pump(int ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -2;
};

/// Runs the program to its end (at most a minute): status, stdout, stderr.
struct ChildResult {
    int status;
    std::string out;
    std::string err;
};
ChildResult run_child(const ChildSpec& spec, int seconds = 60);

/// The names in `dir` that are not in `expected` (temporary files left
/// behind, for instance).
std::vector<std::string> unexpected_entries(const std::filesystem::path& dir, const std::vector<std::string>& expected);

}  // namespace quorvant::testing
