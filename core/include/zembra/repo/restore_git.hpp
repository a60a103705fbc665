#pragma once

// The git runner of the repository restore and the command of its clone.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/git/git.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/platform/process.hpp"

namespace zembra {

// The restore job's shared cancel flag; only read here. May be null (never cancelled).
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// The outcome of one git run of the restore.
struct GitRun {
    std::string out;            // everything git wrote to standard output
    std::string err;            // the first 256 KiB of standard error, invalid UTF-8 replaced
    std::optional<int> status;  // the exit code, when git exited by itself
    bool cancelled = false;     // stopped because the cancel flag was set
    bool timed_out = false;     // stopped because the time limit passed

    bool succeeded() const { return status == 0 && !cancelled && !timed_out; }
};

// Either a run, or why git never ran: "cannot run git: {}" or "no git output".
using GitRunResult = std::expected<GitRun, std::string>;

inline constexpr std::chrono::seconds restore_git_limit{600};
inline constexpr std::chrono::seconds restore_clone_limit{1800};

// Whether the test variable ZEMBRA_TEST_ALLOW_FILE_REMOTE is exactly "1"; read afresh at every call.
bool file_remotes_allowed();

// The clone command for `folder`, the empty folder cloned into: the scrubbed base command, "-C folder", the safety
// overrides (hooks to the null device, no file-system monitor, pager or external diff, no ext transport, file
// transport only when allowed), bound to the repository the clone makes there (bind_to_folder_repository) and
// every filter driver neutralised through the environment. Unlike git_command it leaves the user's SSH and
// password set-up alone, so that a clone over SSH works. `cancel` ends the filter query it runs.
platform::Command restore_git_command(std::string_view folder, const CancelFlag& cancel = nullptr);

// Runs git with `input` on its standard input (the null device when none), polling every 15 ms. When the cancel
// flag is seen set or the limit passes, git and every process it started are killed; a killed git has no exit
// code. Standard output is kept whole, standard error up to 256 KiB. `clock` measures the limit (tests pass their
// own); it must outlive the call.
GitRunResult run_git_with_timeout(platform::Command command, std::optional<std::string> input,
                                  std::chrono::nanoseconds limit, const CancelFlag& cancel,
                                  const platform::Clock& clock = platform::system_clock());

// One line on a run that did not succeed: "cancelled", "timed out", the last lines of its error output or its exit.
std::string git_failure_summary(const GitRun& run);

}  // namespace zembra
