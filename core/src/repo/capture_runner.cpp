#include <fmt/format.h>

#include "zembra/platform/run.hpp"
#include "zembra/repo/capture_git.hpp"

namespace zembra {

std::expected<CaptureRun, CaptureError> run_capture_git(platform::Command command, std::uint64_t limit_secs,
                                                        std::uint64_t cap,
                                                        const std::shared_ptr<const std::atomic<bool>>& cancel,
                                                        const platform::Clock& clock) {
    platform::RunOptions options;
    options.clock = &clock;
    // Whole seconds: a run of exactly the limit is still in time, so it is stopped only a second later.
    options.time_limit = std::chrono::seconds(limit_secs + 1);
    options.out = {cap, platform::OutputLimit::Past::Overflow};
    options.err = {platform::head_64k, platform::OutputLimit::Past::KeepHead};
    if (cancel) options.cancelled = [&cancel] { return cancel->load(); };
    auto run = platform::run_child(std::move(command), options);
    if (!run) {
        switch (run.error().kind) {
            case platform::RunFailure::Kind::CannotStart:
                return std::unexpected(
                    CaptureError::git(fmt::format("cannot run git: {}", run.error().error.message())));
            case platform::RunFailure::Kind::CannotWait:
                return std::unexpected(CaptureError::git(fmt::format("git failed: {}", run.error().error.message())));
            case platform::RunFailure::Kind::TimedOut: return std::unexpected(CaptureError::git("git timed out"));
            case platform::RunFailure::Kind::Cancelled: return std::unexpected(CaptureError::cancelled());
        }
    }
    // A descendant that kept a pipe open past the limit cut the output short: it is not used.
    if (run->output_late) return std::unexpected(CaptureError::git("git timed out"));
    if (!run->status.success())
        return std::unexpected(capture_exit_error(run->status.code, run->status.signal, run->err.bytes));
    if (run->out.overflowed) return std::unexpected(CaptureError{CaptureError::Kind::OutputTooLarge, {}});
    // A read error leaves a truncated output that would pass for a complete one (a diff or a status missing
    // changes); fail the command instead.
    if (!run->out.complete) return std::unexpected(CaptureError::git("cannot read the output of git"));
    return CaptureRun{std::move(run->out.bytes), std::move(run->err.bytes)};
}

}  // namespace zembra
