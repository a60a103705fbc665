#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zembra/platform/unique_fd.hpp"

namespace zembra::platform {

enum class StdioMode { Inherit, Null, Pipe };

// One change to the inherited environment: `name` is set to `value`, or removed when `value` is empty.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// A process to start. Nothing runs until spawn().
struct Command {
    // A program name without '/' is looked for in the folders of the calling process's PATH.
    std::string program;
    std::vector<std::string> args;
    // Applied in order to the environment of the calling process; a later change to a name wins.
    std::vector<EnvChange> env;
    std::optional<std::filesystem::path> cwd;
    StdioMode stdin_mode = StdioMode::Inherit;
    StdioMode stdout_mode = StdioMode::Inherit;
    StdioMode stderr_mode = StdioMode::Inherit;

    Command& arg(std::string value);
    Command& set_env(std::string name, std::string value);
    Command& remove_env(std::string name);

    // The child's environment ("NAME=value" texts) when the parent's is `inherited`.
    std::vector<std::string> environment(const std::vector<std::string>& inherited) const;
    // The value the child will see for `name` when the parent's environment is `inherited`.
    std::optional<std::string> env_value(const std::vector<std::string>& inherited, std::string_view name) const;
};

// The calling process's environment as "NAME=value" texts.
std::vector<std::string> current_environment();

struct ExitStatus {
    std::optional<int> code;    // set when the process exited by itself
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code == 0; }
};

// A started child process. It runs in a process group of its own, so that everything it started can be
// stopped together. A child that was never waited for is killed with its group and reaped on destruction.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // The process id, which is also the id of its process group.
    std::int32_t id() const { return pid_; }
    // The parent's ends of the piped standard streams (empty when the stream was not piped or was taken).
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Whether the child has ended, without blocking. The child is not reaped, so its process group id stays
    // reserved and kill_group() cannot reach an unrelated process.
    std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
    // Blocks until the child ends or `timeout` passes, whichever comes first, without reaping it. Returns at once
    // when the child has already ended; may return early (a signal), so callers ask try_wait() afterwards.
    void wait_for_exit(std::chrono::nanoseconds timeout);
    // Sends SIGKILL to every process of the child's group; failures are ignored.
    void kill_group() noexcept;
    // Blocks until the child ends and reaps it.
    std::expected<ExitStatus, std::error_code> wait();

private:
    friend std::expected<Child, std::error_code> spawn(const Command& command);
    Child(std::int32_t pid, UniqueFd exit_fd, UniqueFd in, UniqueFd out, UniqueFd err);

    std::int32_t pid_;
    bool reaped_ = false;
    // Readable once the child has ended (a process descriptor); empty where the system offers none, and then
    // wait_for_exit sleeps for a short while instead.
    UniqueFd exit_fd_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// Starts the command with posix_spawn in a new process group, with close-on-exec pipes, default signal
// dispositions and an empty signal mask. Ignores SIGPIPE in the calling process (once), so that writing to a
// child that went away gives an error instead of ending the program.
std::expected<Child, std::error_code> spawn(const Command& command);

// A one-way signal that tells pipe pieces to stop waiting for their pipe. Runners fire it once the child's
// group was stopped, so that a descendant that left the group while holding a pipe cannot keep a thread waiting.
class StopEvent {
public:
    StopEvent();  // throws std::system_error when no descriptor is available
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void fire() noexcept;
    // Readable once fired; for poll().
    int poll_fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

}  // namespace zembra::platform
