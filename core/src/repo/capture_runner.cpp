#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "zembra/process/process.hpp"
#include "zembra/repo/capture_git.hpp"

namespace zembra {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto poll_interval = std::chrono::milliseconds(5);

}  // namespace

std::expected<CaptureRun, CaptureError> run_capture_git(platform::Command command, std::uint64_t limit_secs,
                                                        std::uint64_t cap,
                                                        const std::shared_ptr<const std::atomic<bool>>& cancel) {
    command.stdin_mode = platform::StdioMode::Null;
    command.stdout_mode = platform::StdioMode::Pipe;
    command.stderr_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn(command);
    if (!child) return std::unexpected(CaptureError::git(fmt::format("cannot run git: {}", child.error().message())));
    auto out_pipe = std::make_shared<platform::UniqueFd>(child->take_stdout());
    auto err_pipe = std::make_shared<platform::UniqueFd>(child->take_stderr());
    if (!*out_pipe || !*err_pipe) return std::unexpected(CaptureError::git("no git output"));

    // Declared before the readers so that they outlive them; the child is killed and reaped on every early return.
    platform::StopEvent stop;
    auto too_large = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> out_incomplete{false};
    PipeThread out_reader(
        [&, out_pipe] { return read_pipe_capped(std::move(*out_pipe), cap, too_large, &stop, &out_incomplete); });
    PipeThread err_reader([&, err_pipe] { return read_pipe_head_64k(std::move(*err_pipe), &stop); });

    // Stops git with everything it started, so that no descendant keeps a pipe (and a reader) alive.
    auto stop_all = [&] {
        child->kill_group();
        (void)child->wait();
        stop.fire();
        out_reader.join();
        err_reader.join();
    };

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(limit_secs);
    platform::ExitStatus status;
    for (;;) {
        if (cancel && cancel->load()) {
            stop_all();
            return std::unexpected(CaptureError::cancelled());
        }
        auto state = child->try_wait();
        if (!state) {
            stop_all();
            return std::unexpected(CaptureError::git(fmt::format("git failed: {}", state.error().message())));
        }
        if (*state) {
            status = **state;
            break;
        }
        // Whole seconds: a run of exactly the limit is still in time.
        if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() >
            static_cast<std::chrono::seconds::rep>(limit_secs)) {
            stop_all();
            return std::unexpected(CaptureError::git("git timed out"));
        }
        std::this_thread::sleep_for(poll_interval);
    }

    // git has ended; its output is complete once the pipes close. A descendant that keeps one open past the
    // limit is stopped with the rest of the group, and the output it cut short is not used.
    bool readers_done = out_reader.wait_until(deadline + std::chrono::seconds(1)) &&
                        err_reader.wait_until(deadline + std::chrono::seconds(1));
    if (!readers_done) {
        stop_all();
        return std::unexpected(CaptureError::git("git timed out"));
    }
    CaptureRun run{out_reader.join(), err_reader.join()};
    (void)child->wait();

    if (!status.success()) return std::unexpected(capture_exit_error(status.code, status.signal, run.err));
    if (too_large->load()) return std::unexpected(CaptureError{CaptureError::Kind::OutputTooLarge, {}});
    // A read error leaves a truncated output that would pass for a complete one (a diff or a status missing
    // changes); fail the command instead.
    if (out_incomplete.load()) return std::unexpected(CaptureError::git("cannot read the output of git"));
    return run;
}

}  // namespace zembra
