#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/unique_fd.hpp"

namespace zembra::platform {

// An advisory lock between processes (flock) on a lock file of its own, held until the object is dropped. Only
// programs that take the same lock are kept out; the file itself is never removed.
class FileLock {
public:
    // Opens path (created owner-only when missing; a link there is refused) and takes the exclusive lock, waiting
    // up to `wait` while another holder keeps it. Still held then: kind WouldBlock.
    static std::expected<FileLock, IoError> acquire(const std::filesystem::path& path, std::chrono::milliseconds wait);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() = default;  // closing the file lets the lock go

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace zembra::platform
