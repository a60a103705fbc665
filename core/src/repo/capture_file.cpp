#include "repo/capture_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace zembra::capture {

namespace {

CaptureError io_error(const std::filesystem::path& path, int err) {
    return CaptureError::io(fmt::format("{}: {}", path.native(), std::generic_category().message(err)));
}

}  // namespace

std::expected<void, CaptureError> write_capture_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(io_error(path, errno));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(io_error(path, err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(io_error(path, errno));
    return {};
}

}  // namespace zembra::capture
