#include "app/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

namespace quorvant {
namespace {

// The one piece of process-wide state: written only by the signal handler
// (lock-free, so async-signal-safe), read by the runs.
std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_signal(int signal) {
    int none = 0;
    g_interrupt.compare_exchange_strong(none, signal);
}

/// A non-negative integer from the environment; -1 when absent or malformed.
long environment_number(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return (errno != 0 || *end != '\0' || value < 0) ? -1 : value;
}

}  // namespace

bool prepare_process(bool stop_signals) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return false;
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }

    if (!stop_signals) return true;

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    // No SA_RESTART: a console write blocked on a full pipe returns, so that
    // the run gets to its next evaluation and ends.
    struct sigaction handler {};
    handler.sa_handler = record_signal;
    sigemptyset(&handler.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handler.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &handler, nullptr);
    }
    return true;
}

const std::atomic<int>& interrupt_flag() { return g_interrupt; }

std::function<void(long)> pause_hook_from_environment() {
    const long at = environment_number("QUORVANT_TEST_PAUSE_AT_EVALUATION");
    if (at <= 0) return {};
    return [at](long evaluation) {
        if (evaluation != at) return;
        const std::string line = "quorvant: test hook: paused at evaluation " + std::to_string(at) + "\n";
        (void)!::write(2, line.data(), line.size());
        const timespec tick{0, 10'000'000};
        for (int waited = 0; waited < 6000 && g_interrupt.load() == 0; ++waited) nanosleep(&tick, nullptr);
    };
}

int thread_failure_from_environment() {
    const long n = environment_number("QUORVANT_TEST_THREADS_FAIL_AFTER");
    return n > 1'000'000 ? 1'000'000 : static_cast<int>(n);
}

}  // namespace quorvant
