#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "zembra/git/git.hpp"
#include "zembra/process/process.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto poll_interval = std::chrono::milliseconds(5);

}  // namespace

std::expected<std::string, std::string> run_git(platform::Command command, std::chrono::milliseconds limit) {
    command.stdin_mode = platform::StdioMode::Null;
    command.stdout_mode = platform::StdioMode::Pipe;
    command.stderr_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn(command);
    if (!child) return std::unexpected(fmt::format("cannot run git: {}", child.error().message()));
    platform::UniqueFd out_pipe = child->take_stdout();
    platform::UniqueFd err_pipe = child->take_stderr();
    if (!out_pipe || !err_pipe) return std::unexpected(std::string("no git output"));

    // The stop event outlives the readers; the child is killed and reaped on every early return.
    std::optional<platform::StopEvent> stop;
    std::optional<PipeThread> out_reader, err_reader;
    auto read_all = [&stop](platform::UniqueFd pipe) {
        return [&stop, pipe = std::make_shared<platform::UniqueFd>(std::move(pipe))] {
            return read_pipe_all(std::move(*pipe), &*stop);
        };
    };
    try {
        stop.emplace();
        out_reader.emplace(read_all(std::move(out_pipe)));
        err_reader.emplace(read_all(std::move(err_pipe)));
    } catch (const std::system_error& e) {
        child->kill_group();
        if (stop) stop->fire();
        return std::unexpected(fmt::format("cannot run git: {}", e.code().message()));
    }
    const auto start = Clock::now();
    const auto deadline = start + limit;

    std::expected<platform::ExitStatus, std::error_code> ended;
    for (;;) {
        auto state = child->try_wait();
        if (!state) {
            ended = std::unexpected(state.error());
            break;
        }
        if (*state) {
            ended = **state;
            break;
        }
        if (Clock::now() > deadline) {
            // The whole group: a descendant still holding a pipe would otherwise keep the readers waiting.
            child->kill_group();
            (void)child->wait();
            stop->fire();
            out_reader->join();
            err_reader->join();
            return std::unexpected(std::string("git timed out"));
        }
        std::this_thread::sleep_for(poll_interval);
    }

    // git has ended. Its output is complete once the pipes close; a descendant that keeps one open past the
    // time limit is stopped with the rest of the group.
    if (!out_reader->wait_until(deadline) || !err_reader->wait_until(deadline)) {
        child->kill_group();
        stop->fire();
    }
    std::string out = out_reader->join();
    std::string err = err_reader->join();
    (void)child->wait();

    if (!ended) return std::unexpected(fmt::format("git failed: {}", ended.error().message()));
    if (!ended->success()) {
        if (lossy_utf8(err).find("dubious ownership") != std::string::npos)
            return std::unexpected(std::string("dubious ownership"));
        // A signal leaves no exit code; it is shown as -1.
        return std::unexpected(fmt::format("git exited with {}", exit_code_text(ended->code.value_or(-1))));
    }
    return std::string(trim_whitespace(lossy_utf8(out)));
}

bool git_available() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        platform::Command probe = git_base_command();
        probe.arg("--version");
        available = run_git(std::move(probe)).has_value();
    });
    return available;
}

}  // namespace zembra
