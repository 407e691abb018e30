/*
 * Starts a program in a forked child whose standard descriptors are each a pipe, a file or closed,
 * then collects what it writes and how it ends. The constructor builds argv and envp before
 * `fork`, so between `fork` and `execve` the child only makes system calls, and the parent keeps
 * only the pipes' read ends. `pump` moves whatever `poll` reports ready into `out_` and `err_`,
 * and `wait_for_stderr` and `wait` both loop over it. `wait` reaps the child and caches its status
 * in `status_`, where -2 means not yet reaped; the destructor checks that value to kill and reap a
 * child that is still running.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

// The parent's environment, copied into the child's `envp` minus the names `spec.env` overrides.
extern char** environ;

namespace quorvant::testing {
namespace {

/// Sets up descriptor `target` of the child (after fork: system calls only).
void place(const Stream& s, int target, int pipe_write_end) {
    // `Capture` and `BrokenPipe` both dup the pipe's write end onto `target`. The pipes carry
    // O_CLOEXEC, so the original write end closes at `execve`, while the dup2 copy has no such
    // flag and survives.
    switch (s.kind) {
        case Stream::Kind::Capture:
        case Stream::Kind::BrokenPipe:
            ::dup2(pipe_write_end, target);
            break;
        case Stream::Kind::File: {
            // Descriptor 0 is opened read-only; descriptors 1 and 2 are created or truncated for
            // writing.
            const int fd = ::open(s.file.c_str(), target == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC), 0644);
            // Exit status 125 sets a file that will not open apart from 126 (chdir failed) and 127
            // (execve failed).
            if (fd < 0) ::_exit(125);
            ::dup2(fd, target);
            ::close(fd);
            break;
        }
        case Stream::Kind::Closed:
            ::close(target);
            break;
    }
}

}  // namespace

Child::Child(const ChildSpec& spec) {
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // Pipes are made only for `Capture` and `BrokenPipe`; for other kinds the ends stay -1, so
    // `out_fd_` or `err_fd_` stays -1 and `pump` never polls it.
    if (spec.out.kind == Stream::Kind::Capture || spec.out.kind == Stream::Kind::BrokenPipe) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    if (spec.err.kind == Stream::Kind::Capture || spec.err.kind == Stream::Kind::BrokenPipe) {
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    // The read end is closed before `fork`, so no process holds it and the child's writes fail
    // with EPIPE or SIGPIPE.
    if (spec.out.kind == Stream::Kind::BrokenPipe) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (spec.err.kind == Stream::Kind::BrokenPipe) {
        ::close(err_pipe[0]);
        err_pipe[0] = -1;
    }

    // Everything the child needs, built before the fork.
    std::vector<std::string> args;
    if (spec.shell_prefix.empty()) {
        args.push_back(spec.program.string());
        args.insert(args.end(), spec.args.begin(), spec.args.end());
    } else {
        // The program becomes `$0` and each argument a positional parameter, so the arguments'
        // text is never parsed by the shell. For example, two arguments give `<prefix>; exec "$0"
        // "$1" "$2"`.
        std::string command = spec.shell_prefix + "; exec \"$0\"";
        for (std::size_t i = 0; i < spec.args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
        args = {"/bin/sh", "-c", command, spec.program.string()};
        args.insert(args.end(), spec.args.begin(), spec.args.end());
    }
    std::vector<char*> argv;
    // The `argv` pointers point into `args`, which must stay alive and unresized until `execve`.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An entry without `=` yields the whole entry as its name, because `npos` takes the rest
        // of the string.
        const auto name = entry.substr(0, entry.find('='));
        if (std::none_of(spec.env.begin(), spec.env.end(), [&](const auto& kv) { return kv.first == name; }))
            env_strings.push_back(entry);
    }
    for (const auto& [k, v] : spec.env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = spec.cwd.string();
    // `execve` does no PATH search, so `exe` must be a path: the program's own, or /bin/sh.
    const char* exe = argv[0];

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The child: default signal dispositions and mask, as from a shell.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The mask and ignored dispositions survive `execve`, so they are reset here; otherwise a
        // SIGPIPE ignored by the test runner would make a `BrokenPipe` child see EPIPE instead of
        // dying.
        for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(sig, SIG_DFL);
        // The directory change happens before `place`, so relative `File` paths resolve from
        // `cwd`.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        place(spec.in, 0, -1);
        place(spec.out, 1, out_pipe[1]);
        place(spec.err, 2, err_pipe[1]);
        ::execve(exe, argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent closes its write ends so that reads return EOF once the child and its descendants
    // close theirs.
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

// A child that was never reaped is killed and reaped, so no process is left running or unreaped.
Child::~Child() {
    if (status_ == -2 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

bool Child::pump(int ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return false;
    // A timeout or a `poll` error reads nothing but still reports open pipes.
    if (::poll(fds, static_cast<nfds_t>(n), ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        // Each ready pipe yields at most 4096 bytes per call. A hang-up also sets `revents`, and
        // then `read` returns 0.
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        const bool is_out = fds[i].fd == out_fd_;
        if (got > 0) {
            (is_out ? out_ : err_).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            (is_out ? out_fd_ : err_fd_) = -1;
        }
    }
    return true;
}

bool Child::wait_for_stderr(const std::string& text, int times, int seconds) {
    auto seen = [&] {
        int n = 0;
        // The count is of non-overlapping occurrences: searching "aaa" for "aa" counts 1.
        for (std::size_t at = err_.find(text); at != std::string::npos; at = err_.find(text, at + text.size())) ++n;
        return n >= times;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!seen()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Once both pipes are closed no more output can arrive, so the last check decides.
        if (!pump(100)) return seen();
    }
    return true;
}

void Child::send(int signal) const { ::kill(pid_, signal); }

int Child::wait(int seconds) {
    if (status_ != -2) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // After the child is reaped, remaining output is drained for at most 200 × 50 ms, that
            // is 10 s.
            for (int i = 0; i < 200 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) pump(50);
            // A child ended by SIGTERM (15) gives 143.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = -1;
            return status_;
        }
        // When no pipe is open, a 5 ms sleep stands in for the `poll` wait, so the loop does not
        // spin.
        if (!pump(20)) {
            timespec tick{0, 5'000'000};
            nanosleep(&tick, nullptr);
        }
    }
}

ChildResult run_child(const ChildSpec& spec, int seconds) {
    Child child(spec);
    const int status = child.wait(seconds);
    // `wait` has set `status_`, so the destructor neither kills nor reaps again.
    return {status, child.out(), child.err()};
}

std::vector<std::string> unexpected_entries(const std::filesystem::path& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> extra;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    // `directory_iterator` order is unspecified; sorting makes the result comparable.
    std::sort(extra.begin(), extra.end());
    return extra;
}

}  // namespace quorvant::testing
