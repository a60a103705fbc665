#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "zembra/platform/clock.hpp"
#include "zembra/platform/pipe_readers.hpp"
#include "zembra/platform/process.hpp"

// The one child-process runner: the child starts in a process group of its own with its standard input from the
// null device (or fed by a writer thread), a thread reads each of its two outputs up to a bound, and the runner waits
// until it exits (woken by the exit itself), the time limit passes or the caller cancels. On every way out, the child's
// group is killed when the run is stopped early, the child is reaped, and the readers are stopped and joined: no
// process or thread outlives the run.

namespace zembra::platform {

// How much of one output stream a run keeps.
struct OutputLimit {
    enum class Past {
        KeepHead,  // the first `bytes` are kept and the rest is read and dropped, so the child never stalls
        Overflow,  // whole 64 KiB pieces are kept up to `bytes`; past that the output is marked overflowed
    };
    std::uint64_t bytes = 0;
    Past past = Past::KeepHead;
};

struct RunOptions {
    std::chrono::nanoseconds time_limit{0};  // counted from the start; the run is stopped once it has fully passed
    OutputLimit out;
    OutputLimit err;
    std::function<bool()> cancelled;  // polled; empty: never
    // How often `cancelled` and the clock are looked at while the child runs; its exit ends the wait at once.
    std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(5);
    // How long the outputs may take to end once the child exited (a descendant may still hold a pipe), never past
    // the time limit.
    std::chrono::nanoseconds output_grace = std::chrono::nanoseconds::max();
    const Clock* clock = &system_clock();  // measures both limits; must outlive the run
    // Bytes written to the child's standard input by a thread of their own, then the end of the input (a write
    // error is ignored); none: the null device.
    std::optional<std::string> input;
    ThreadStart start_thread;  // starts the reader threads; empty: std::thread
};

struct RunOutput {
    std::string bytes;
    bool overflowed = false;  // an Overflow limit was passed: the bytes must not be used
    bool complete = true;     // false: a read error or a stop ended the reading before the end of the stream
};

// A child that exited by itself (with any status).
struct RunResult {
    ExitStatus status;
    RunOutput out;
    RunOutput err;
    // The outputs did not end within the grace after the exit: the group was killed and the outputs were cut.
    bool output_late = false;
};

struct RunFailure {
    enum class Kind {
        CannotStart,  // the child or a reader thread could not be started (error)
        CannotWait,   // the state of the child could not be read (error)
        TimedOut,
        Cancelled,
    };
    Kind kind = Kind::CannotStart;
    std::error_code error;
};

// Runs the command (its standard streams are set by the runner) as described above. The child's group is killed
// when the run times out, is cancelled, or cannot be watched; then the failure is returned. A run already
// cancelled is not started.
std::expected<RunResult, RunFailure> run_child(Command command, const RunOptions& options);

}  // namespace zembra::platform
