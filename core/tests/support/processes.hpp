#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "zembra/platform/clock.hpp"
#include "zembra/platform/process.hpp"

namespace zembra::test {

// "sh -c script".
platform::Command shell(const std::string& script);

// The command of a process that a test expects the product to stop: it outlives every wait of a test by far (the
// minute of eventually_gone, a test's own bounds, ctest's time-out), so one that is not stopped is never taken for
// gone. A test stops it at its end in any case (KillAtEnd), so no test waits for it.
inline constexpr const char* outliving_sleep = "sleep 3600";

// The process id written into the file, waiting up to a minute for it to appear; 0 when none does.
int read_pid(const std::filesystem::path& file);

// Whether a process id has been written into the file (a file just made may still be empty).
bool pid_written(const std::filesystem::path& file);

// The id of a process that ran and was reaped here: no process has it now (the system hands an id out again only
// after going through all the others).
int ended_process_id();

// Whether the process is gone (or only a zombie waiting to be reaped by someone else), waiting up to a minute.
// False for an id that is not a process id (0: read_pid found none), so that a process never seen is never
// taken for one that ended.
bool eventually_gone(int pid);

// Kills (SIGKILL), when it ends, the process whose id a test's script wrote into the file, if that process is still
// an outliving_sleep: what a test expected the product to stop never outlives the test, whatever its verdict.
class KillAtEnd {
public:
    explicit KillAtEnd(std::filesystem::path pid_file) : file_(std::move(pid_file)) {}
    KillAtEnd(const KillAtEnd&) = delete;
    KillAtEnd& operator=(const KillAtEnd&) = delete;
    ~KillAtEnd();

private:
    std::filesystem::path file_;
};

// The clock of a run whose child exits while a descendant still holds its output. It stands still until the process
// whose id the child wrote into `pid_file` has ended (a zombie counts), and from the second look after that on it
// reads `jump` later. So the runner never sees its limit pass while the child runs, however slow the machine; once
// the child has ended, a limit up to `jump` has passed for the runner at once, and a runner that waits for the
// outputs as long as its limit allows waits no real time. The first look after the end still reads the old time:
// a runner that saw the child running just before it ended goes on to see its exit, not its limit.
class JumpAfterExitClock final : public platform::Clock {
public:
    JumpAfterExitClock(std::filesystem::path pid_file, std::chrono::nanoseconds jump)
        : file_(std::move(pid_file)), jump_(jump) {}

    std::int64_t unix_seconds() const override { return 0; }
    std::chrono::steady_clock::time_point monotonic() const override;

private:
    std::filesystem::path file_;
    std::chrono::nanoseconds jump_;
    mutable std::atomic<int> looks_after_exit_{0};
};

}  // namespace zembra::test
