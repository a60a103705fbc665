#include "zembra/platform/file_lock.hpp"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zembra::platform {

namespace {

constexpr auto retry_interval = std::chrono::milliseconds(10);

}  // namespace

std::expected<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(IoError::from_errno(errno));
    UniqueFd fd(raw);

    // Tried without blocking and retried until the deadline, so that a holder that never lets go cannot hang us.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(IoError::from_errno(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(
                IoError{IoError::Kind::WouldBlock, "another program holds the lock on " + path.string()});
        }
        std::this_thread::sleep_for(retry_interval);
    }
}

}  // namespace zembra::platform
