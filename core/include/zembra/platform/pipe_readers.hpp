#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "zembra/platform/process.hpp"
#include "zembra/platform/unique_fd.hpp"

// The pieces a child-process runner is made of: one thread per pipe, each with its own rule for how much of the
// output it keeps. Bytes are carried in std::string. Every reading piece closes its pipe when it ends; a read error
// ends the reading and leaves the bytes kept so far as the result. When `stop` is given and fired, a piece stops
// waiting for its pipe and ends with what it has.

namespace zembra::platform {

inline constexpr std::size_t head_64k = 65536;
inline constexpr std::size_t head_256k = 262144;

// Reads the pipe to its end and keeps everything.
std::string read_pipe_all(UniqueFd pipe, const StopEvent* stop = nullptr);
// Reads the pipe to its end and keeps the first `limit` bytes. `incomplete`, when given, is set when a read error or
// the stop event ended the reading before the end of the pipe.
std::string read_pipe_head(UniqueFd pipe, std::size_t limit, const StopEvent* stop = nullptr,
                           std::atomic<bool>* incomplete = nullptr);
// Reads the pipe to its end and keeps the first 65,536 bytes.
std::string read_pipe_head_64k(UniqueFd pipe, const StopEvent* stop = nullptr);
// Reads the pipe to its end and keeps the first 262,144 bytes.
std::string read_pipe_head_256k(UniqueFd pipe, const StopEvent* stop = nullptr);
// Reads the pipe to its end in pieces of up to 65,536 bytes and keeps whole pieces while the kept total stays at
// or below `cap`. Once a piece would pass the cap, it and everything after it is discarded and `overflow` is
// set; a runner that finds it set must not use the kept bytes. `incomplete` as for read_pipe_head.
std::string read_pipe_capped(UniqueFd pipe, std::uint64_t cap, std::shared_ptr<std::atomic<bool>> overflow,
                             const StopEvent* stop = nullptr, std::atomic<bool>* incomplete = nullptr);
// Starts a thread that writes all of `bytes` to the child's standard input, ignoring write errors, then closes
// it. Throws std::system_error when the thread cannot be started.
std::thread spawn_stdin_writer(UniqueFd pipe, std::string bytes, const StopEvent* stop = nullptr);

// Starts a thread running `body`; throws std::system_error when none can be started.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// Runs one reading piece on a thread of its own; the result is ready when the piece ends.
class PipeThread {
public:
    // Throws std::system_error when the thread cannot be started (`start`, when given, starts it).
    explicit PipeThread(std::function<std::string()> body, const ThreadStart& start = {});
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

}  // namespace zembra::platform
