#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "zembra/platform/process.hpp"

// The pieces every child-process runner is made of: one thread per pipe, each with its own rule for how much
// of the output it keeps. Bytes are carried in std::string. Every reading piece closes its pipe when it ends;
// a read error ends the reading and leaves the bytes kept so far as the result. When `stop` is given and fired,
// a piece stops waiting for its pipe and ends with what it has.

namespace zembra {

inline constexpr std::size_t head_64k = 65536;
inline constexpr std::size_t head_256k = 262144;
inline constexpr std::size_t channel_cap = 1048576;

// Reads the pipe to its end and keeps everything.
std::string read_pipe_all(platform::UniqueFd pipe, const platform::StopEvent* stop = nullptr);
// Reads the pipe to its end and keeps the first 65,536 bytes.
std::string read_pipe_head_64k(platform::UniqueFd pipe, const platform::StopEvent* stop = nullptr);
// Reads the pipe to its end and keeps the first 262,144 bytes.
std::string read_pipe_head_256k(platform::UniqueFd pipe, const platform::StopEvent* stop = nullptr);
// Reads the pipe to its end in pieces of up to 65,536 bytes and keeps whole pieces while the kept total stays at
// or below `cap`. Once a piece would pass the cap, it and everything after it is discarded and `overflow` is
// set; a runner that finds it set must not use the kept bytes. `incomplete`, when given, is set when a read error
// or the stop event ended the reading before the end of the pipe: the kept bytes are then a truncated output.
std::string read_pipe_capped(platform::UniqueFd pipe, std::uint64_t cap, std::shared_ptr<std::atomic<bool>> overflow,
                             const platform::StopEvent* stop = nullptr, std::atomic<bool>* incomplete = nullptr);
// Reads the pipe to its end, keeps the first 1,048,576 bytes and keeps draining the rest so that the writer never
// stalls; then closes the pipe and sends the kept bytes (a receiver that is gone is ignored).
void read_pipe_to_channel(platform::UniqueFd pipe, std::promise<std::string> sender,
                          const platform::StopEvent* stop = nullptr);
// Starts a thread that writes all of `bytes` to the child's standard input, ignoring write errors, then closes
// it. Throws std::system_error when the thread cannot be started.
std::thread spawn_stdin_writer(platform::UniqueFd pipe, std::string bytes, const platform::StopEvent* stop = nullptr);

// Runs one reading piece on a thread of its own; the result is ready when the piece ends.
class PipeThread {
public:
    // Throws std::system_error when the thread cannot be started.
    explicit PipeThread(std::function<std::string()> body);
    ~PipeThread();
    PipeThread(const PipeThread&) = delete;
    PipeThread& operator=(const PipeThread&) = delete;

    // Whether the piece ended by `deadline`.
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    // Waits for the piece and returns its bytes.
    std::string join();

private:
    std::future<std::string> result_;
    std::thread thread_;
};

// One line explaining a failed child run, for a message: "cancelled", "timed out", the last three lines of the
// error output (hints left out, control characters escaped, at most about 300 characters), or the exit.
std::string git_failure_summary(bool cancelled, bool timed_out, std::optional<int> exit_code,
                                std::string_view error_output);

// The text of a path (invalid UTF-8 replaced) without a leading "\\?\" long-path prefix, unless that prefix
// introduces a network path ("\\?\UNC\").
std::string strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace zembra
