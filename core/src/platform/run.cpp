#include "zembra/platform/run.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace zembra::platform {

namespace {

using Kind = RunFailure::Kind;

// One output stream being read, and what its reader found.
struct Stream {
    std::shared_ptr<std::atomic<bool>> overflow = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> incomplete{false};
    std::optional<PipeThread> reader;

    RunOutput take() {
        RunOutput output;
        output.bytes = reader->join();
        output.overflowed = overflow->load();
        output.complete = !incomplete.load();
        return output;
    }
};

// A started child with its readers. Whatever way the run ends, the readers end and are joined and the child is
// reaped; a child stopped early is first killed with its group, so that no descendant keeps a pipe (and a reader)
// alive.
class Run {
public:
    Run(Child child, const RunOptions& options) : child_(std::move(child)), options_(options) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // The readers are told to stop before the streams join them; the child, destroyed last, is then killed with
    // its group and reaped unless that was done already.
    ~Run() {
        if (stop_) stop_->fire();
        if (writer_.joinable()) writer_.join();
    }

    // Starts both readers, and the writer of the input when there is one; a failure leaves the run to be stopped.
    std::error_code start_readers() {
        try {
            stop_.emplace();
            if (options_.input) writer_ = spawn_stdin_writer(child_.take_stdin(), *options_.input, &*stop_);
            start(out_, child_.take_stdout(), options_.out);
            start(err_, child_.take_stderr(), options_.err);
        } catch (const std::system_error& e) {
            return e.code();
        }
        return {};
    }

    std::expected<RunResult, RunFailure> watch(std::chrono::steady_clock::time_point started) {
        const Clock& clock = *options_.clock;
        ExitStatus status;
        for (;;) {
            if (options_.cancelled && options_.cancelled()) return stop_early(Kind::Cancelled);
            auto state = child_.try_wait();
            if (!state) return stop_early(Kind::CannotWait, state.error());
            if (*state) {
                status = **state;
                break;
            }
            const auto left = options_.time_limit - (clock.monotonic() - started);
            if (left <= std::chrono::nanoseconds::zero()) return stop_early(Kind::TimedOut);
            // Woken at once by the exit; the interval only bounds how late a cancel or the limit is seen.
            child_.wait_for_exit(std::min(left, options_.poll_interval));
        }

        // The child has ended; its output is complete once the pipes close. A descendant that keeps one open past
        // the grace is stopped with the rest of the group.
        const auto exited = clock.monotonic();
        const auto grace = std::min(options_.output_grace, options_.time_limit - (exited - started));
        RunResult result{status, {}, {}, false};
        for (;;) {
            const auto left = grace - (clock.monotonic() - exited);
            if (ended(*out_.reader, left) && ended(*err_.reader, left)) break;
            if (clock.monotonic() - exited >= grace) {
                result.output_late = true;
                child_.kill_group();
                stop_->fire();
                break;
            }
        }
        result.out = out_.take();
        result.err = err_.take();
        end_writer();
        (void)child_.wait();
        return result;
    }

    // Kills the child's group, reaps it, and stops and joins the readers.
    std::unexpected<RunFailure> stop_early(Kind kind, std::error_code error = {}) {
        child_.kill_group();
        (void)child_.wait();
        if (stop_) stop_->fire();
        if (out_.reader) out_.reader->join();
        if (err_.reader) err_.reader->join();
        end_writer();
        return std::unexpected(RunFailure{kind, error});
    }

private:
    void start(Stream& stream, UniqueFd pipe, const OutputLimit& limit) {
        auto shared = std::make_shared<UniqueFd>(std::move(pipe));
        const StopEvent* stop = &*stop_;
        if (limit.past == OutputLimit::Past::Overflow) {
            stream.reader.emplace(
                [shared, stop, limit, overflow = stream.overflow, incomplete = &stream.incomplete] {
                    return read_pipe_capped(std::move(*shared), limit.bytes, overflow, stop, incomplete);
                },
                options_.start_thread);
        } else {
            stream.reader.emplace(
                [shared, stop, limit, incomplete = &stream.incomplete] {
                    return read_pipe_head(std::move(*shared), static_cast<std::size_t>(limit.bytes), stop, incomplete);
                },
                options_.start_thread);
        }
    }

    // The child has ended or was stopped: whatever still holds its input open must not keep the writer waiting.
    void end_writer() {
        if (!writer_.joinable()) return;
        stop_->fire();
        writer_.join();
    }

    // Whether the reader ended, waiting for it one poll interval, or less when less is `left` of the grace.
    bool ended(PipeThread& reader, std::chrono::nanoseconds left) const {
        const auto wait =
            left > std::chrono::nanoseconds::zero() ? std::min(left, options_.poll_interval) : options_.poll_interval;
        return reader.wait_until(std::chrono::steady_clock::now() + wait);
    }

    Child child_;
    const RunOptions& options_;
    std::optional<StopEvent> stop_;
    std::thread writer_;
    Stream out_;
    Stream err_;
};

}  // namespace

std::expected<RunResult, RunFailure> run_child(Command command, const RunOptions& options) {
    command.stdin_mode = options.input ? StdioMode::Pipe : StdioMode::Null;
    command.stdout_mode = StdioMode::Pipe;
    command.stderr_mode = StdioMode::Pipe;
    // A run cancelled before it starts never starts.
    if (options.cancelled && options.cancelled()) return std::unexpected(RunFailure{Kind::Cancelled, {}});
    const auto started = options.clock->monotonic();
    auto child = spawn(command);
    if (!child) return std::unexpected(RunFailure{Kind::CannotStart, child.error()});
    Run run(std::move(*child), options);
    if (auto error = run.start_readers()) return run.stop_early(Kind::CannotStart, error);
    return run.watch(started);
}

}  // namespace zembra::platform
