/*
 * Reads a child process's pipes on threads of their own and feeds its input from another thread.
 * Each reader drains its pipe in 64 KiB pieces through wait_ready, which polls the pipe together
 * with an optional StopEvent; once the stop fires, at most one more ready piece is taken and then
 * the read ends. The head reader keeps only the first bytes up to a limit. The capped reader stops
 * keeping anything once the total would pass the cap, and raises a shared overflow flag. Both set
 * an incomplete flag when the pipe's end was not reached. PipeThread runs a body on a thread and
 * returns its string through a future.
 */
#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "zembra/platform/pipe_readers.hpp"

namespace zembra::platform {

namespace {

// One read takes at most this many bytes, and the buffer is allocated once for each drain.
constexpr std::size_t piece_size = 65536;

enum class Ready { Yes, Last, No };

// Waits until `fd` is ready for `events` or `stop` fired. Once stopped, what is already waiting in the pipe is
// still taken in one last step, so output written before the stop is not lost to a race with the reader.
Ready wait_ready(int fd, short events, const StopEvent* stop) {
    if (stop == nullptr) return Ready::Yes;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop->poll_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Ready::No;
        }
        // With the stop quiet, poll returned for the pipe alone (data, hangup or error), so the
        // read that follows decides the outcome.
        if (fds[1].revents == 0) return Ready::Yes;
        return (fds[0].revents & events) != 0 ? Ready::Last : Ready::No;
    }
}

// Reads the pipe to its end (or until stopped or a read error), handing each piece to `take`. True when the
// end of the pipe was reached.
template <class Take>
bool drain(UniqueFd pipe, const StopEvent* stop, Take take) {
    std::string buffer(piece_size, '\0');
    for (;;) {
        const Ready ready = wait_ready(pipe.get(), POLLIN, stop);
        if (ready == Ready::No) return false;
        ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero read is the end of the pipe, and it is the only case that reports the pipe as
        // read whole.
        if (n == 0) return true;
        if (n < 0) return false;
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (ready == Ready::Last) return false;
    }
}

}  // namespace

std::string read_pipe_head(UniqueFd pipe, std::size_t limit, const StopEvent* stop, std::atomic<bool>* incomplete) {
    std::string kept;
    const bool whole = drain(std::move(pipe), stop, [&](std::string_view piece) {
        // Appends only what still fits. With limit 10 and 8 bytes kept, a 5-byte piece adds 2
        // bytes; later pieces add nothing, but the pipe is still drained.
        kept.append(piece.substr(0, limit - std::min(limit, kept.size())));
    });
    if (!whole && incomplete != nullptr) incomplete->store(true);
    return kept;
}

std::string read_pipe_all(UniqueFd pipe, const StopEvent* stop) {
    std::string kept;
    drain(std::move(pipe), stop, [&](std::string_view piece) { kept.append(piece); });
    return kept;
}

std::string read_pipe_head_64k(UniqueFd pipe, const StopEvent* stop) {
    return read_pipe_head(std::move(pipe), head_64k, stop);
}

std::string read_pipe_head_256k(UniqueFd pipe, const StopEvent* stop) {
    return read_pipe_head(std::move(pipe), head_256k, stop);
}

std::string read_pipe_capped(UniqueFd pipe, std::uint64_t cap, std::shared_ptr<std::atomic<bool>> overflow,
                             const StopEvent* stop, std::atomic<bool>* incomplete) {
    std::string kept;
    bool over = false;
    const bool whole = drain(std::move(pipe), stop, [&](std::string_view piece) {
        // The first piece that would pass the cap sets the flag and ends all keeping, so the
        // result holds only the whole pieces read before it. With cap 100, 90 kept and a 20-byte
        // piece, the result stays at 90 bytes.
        if (!over && kept.size() + piece.size() > cap) {
            over = true;
            overflow->store(true);
        }
        if (!over) kept.append(piece);
    });
    if (!whole && incomplete != nullptr) incomplete->store(true);
    overflow.reset();
    return kept;
}

std::thread spawn_stdin_writer(UniqueFd pipe, std::string bytes, const StopEvent* stop) {
    return std::thread([pipe = std::move(pipe), bytes = std::move(bytes), stop]() mutable {
        std::size_t done = 0;
        // Writing stops after a fired stop, because wait_ready then returns Last or No, never Yes;
        // a partial write resumes from `done`.
        while (done < bytes.size() && wait_ready(pipe.get(), POLLOUT, stop) == Ready::Yes) {
            ssize_t n = ::write(pipe.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Closing the write end lets the child see the end of its input, and the swap frees the
        // bytes before the thread ends.
        pipe.reset();
        std::string().swap(bytes);
    });
}

PipeThread::PipeThread(std::function<std::string()> body, const ThreadStart& start) {
    // Shared ownership makes the lambda copyable, and the future is taken before any thread can
    // run the task.
    auto task = std::make_shared<std::packaged_task<std::string()>>(std::move(body));
    result_ = task->get_future();
    if (start)
        thread_ = start([task] { (*task)(); });
    else
        thread_ = std::thread([task] { (*task)(); });
}

PipeThread::~PipeThread() {
    if (thread_.joinable()) thread_.join();
}

bool PipeThread::wait_until(std::chrono::steady_clock::time_point deadline) {
    return result_.wait_until(deadline) == std::future_status::ready;
}

std::string PipeThread::join() {
    if (thread_.joinable()) thread_.join();
    // A second join finds the future already consumed and returns an empty string.
    return result_.valid() ? result_.get() : std::string();
}

}  // namespace zembra::platform
