#include "zembra/platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zembra/platform/unique_fd.hpp"

namespace zembra::platform {
namespace {

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<UniqueFd, IoError> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return UniqueFd(fd);
}

// Makes a rename inside dir survive a crash; a failure only weakens durability, so it is not reported.
void sync_directory(const std::filesystem::path& dir) {
    auto fd = open_fd(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd) ::fsync(fd->get());
}

std::expected<void, IoError> write_and_sync(const std::filesystem::path& temp, std::string_view bytes) {
    auto fd = open_fd(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (auto ok = write_all(fd->get(), bytes); !ok) return ok;
    if (::fsync(fd->get()) != 0) return std::unexpected(IoError::from_errno(errno));
    if (::close(fd->release()) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    auto fd = open_fd(path, O_RDONLY, 0);
    if (!fd) return std::unexpected(std::move(fd.error()));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<void, IoError> replace_file_durably(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp, std::string_view bytes) {
    auto written = write_and_sync(temp, bytes);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = std::unexpected(IoError::from_errno(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    sync_directory(target.parent_path());
    return {};
}

std::expected<bool, IoError> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return write_all(fd->get(), bytes).has_value();
}

std::expected<void, IoError> overwrite_file(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return write_all(fd->get(), bytes);
}

std::expected<FileStatus, IoError> file_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return FileStatus{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

std::optional<std::int64_t> modified_unix_seconds(const std::filesystem::path& path) {
    auto status = file_status(path);
    if (!status) return std::nullopt;
    return status->modified;
}

bool is_regular_file_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace zembra::platform
