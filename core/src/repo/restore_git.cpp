/*
 * Builds and runs the git commands of a restore. restore_git_command points git at the destination
 * with -C and adds -c overrides that switch off fsmonitor, hooks, the pager, external diff and the
 * ext protocol. The file protocol is allowed only when an environment variable is "1". The command
 * is bound to the folder's repository, with the cancel flag wired into its config environment.
 * run_git_with_timeout runs such a command under a time limit, polling every 15 ms, and folds
 * start failures, cancels, timeouts and late output into a GitRun or an error text.
 */
#include "zembra/repo/restore_git.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "zembra/git/git.hpp"
#include "zembra/platform/os.hpp"
#include "zembra/platform/run.hpp"
#include "zembra/process/process.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(15);

}  // namespace

bool file_remotes_allowed() {
    const char* value = std::getenv("ZEMBRA_TEST_ALLOW_FILE_REMOTE");
    // Only the exact value "1" enables file remotes; unset, empty or any other value keeps them
    // refused, both here and in is_allowed_remote_url.
    return value != nullptr && std::string_view(value) == "1";
}

platform::Command restore_git_command(std::string_view folder, const CancelFlag& cancel) {
    platform::Command command = git_base_command();
    command.arg("-C").arg(std::string(folder));
    const std::string overrides[] = {
        "core.fsmonitor=false", fmt::format("core.hooksPath={}", platform::null_device),
        "core.pager=cat",       "protocol.ext.allow=never",
        "diff.external=",       file_remotes_allowed() ? "protocol.file.allow=always" : "protocol.file.allow=never",
    };
    // Each override is its own "-c" pair, so it is applied on top of any configured value for this
    // command only.
    for (const auto& value : overrides) command.arg("-c").arg(value);
    bind_to_folder_repository(command);
    set_git_config_env(command, folder, {}, git_stop(cancel));
    return command;
}

GitRunResult run_git_with_timeout(platform::Command command, std::optional<std::string> input,
                                  std::chrono::nanoseconds limit, const CancelFlag& cancel,
                                  const platform::Clock& clock) {
    platform::RunOptions options;
    options.time_limit = limit;
    options.clock = &clock;
    options.poll_interval = poll_interval;
    // Standard output is kept in full, while standard error keeps only its head, up to head_256k.
    options.out = {std::numeric_limits<std::uint64_t>::max(), platform::OutputLimit::Past::KeepHead};
    options.err = {platform::head_256k, platform::OutputLimit::Past::KeepHead};
    options.cancelled = git_stop(cancel);
    options.input = std::move(input);
    auto ended = platform::run_child(std::move(command), options);
    GitRun run;
    if (!ended) {
        // A stopped git was killed with its group: it has no exit code, and its output is not used.
        switch (ended.error().kind) {
            case platform::RunFailure::Kind::CannotStart:
                // The text starts with "cannot run git", which check_ref_format relies on to tell
                // a git that is missing from a refused name.
                return std::unexpected(fmt::format("cannot run git: {}", ended.error().error.message()));
            case platform::RunFailure::Kind::Cancelled: run.cancelled = true; break;
            case platform::RunFailure::Kind::TimedOut: run.timed_out = true; break;
            // When the wait fails, a GitRun is returned with neither flag set and no output.
            case platform::RunFailure::Kind::CannotWait: break;
        }
        return run;
    }
    run.out = std::move(ended->out.bytes);
    run.err = lossy_utf8(ended->err.bytes);
    run.status = ended->status.code;
    // A process git started kept a pipe open past the limit: the group was stopped and the output cut short.
    run.timed_out = ended->output_late;
    return run;
}

std::string git_failure_summary(const GitRun& run) {
    return git_failure_summary(run.cancelled, run.timed_out, run.status, run.err);
}

}  // namespace zembra
