#pragma once
// What the program sets up for itself before it runs anything: valid
// standard descriptors, and the signals that end a run turned into a request
// that the run answers at its next evaluation. Also the test hooks, read from
// the environment (see docs/DEVELOPING.md).

#include <atomic>
#include <functional>

namespace quorvant {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
/// that no file the program opens takes their place and receives console or
/// error lines. With `stop_signals` (the table program, whose runs read the
/// flag), also ignores SIGPIPE, so that a console pipe closed by its reader
/// is a failed write and not the end of the process, and records SIGINT,
/// SIGTERM and SIGHUP in interrupt_flag() instead of ending the process (a
/// signal ignored when the program starts, as under nohup, stays ignored).
/// False when /dev/null cannot be opened.
bool prepare_process(bool stop_signals);

/// The number of the first of SIGINT, SIGTERM and SIGHUP received; 0 before.
const std::atomic<int>& interrupt_flag();

/// Test hook QUORVANT_TEST_PAUSE_AT_EVALUATION=N: a function for
/// RunOptions::before_evaluation that, at the N-th evaluation of a run,
/// writes "quorvant: test hook: paused at evaluation N" to descriptor 2 and
/// waits until a signal is recorded in interrupt_flag() (at most a minute).
/// Empty without the variable.
std::function<void(long)> pause_hook_from_environment();

/// Test hook QUORVANT_TEST_THREADS_FAIL_AFTER=N: in a batch, starting a
/// thread fails after N have been started, as it does when the system has
/// none left. -1 without the variable.
int thread_failure_from_environment();

}  // namespace quorvant
