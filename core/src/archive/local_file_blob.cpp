#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "zembra/archive/blob_source.hpp"

namespace zembra {

std::expected<LocalFileBlob, IoError> LocalFileBlob::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return LocalFileBlob(fd);
}

LocalFileBlob::LocalFileBlob(LocalFileBlob&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), len_(other.len_), len_known_(other.len_known_) {}

LocalFileBlob& LocalFileBlob::operator=(LocalFileBlob&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        len_ = other.len_;
        len_known_ = other.len_known_;
    }
    return *this;
}

LocalFileBlob::~LocalFileBlob() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::uint64_t, IoError> LocalFileBlob::total_len() {
    if (!len_known_) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
        len_ = static_cast<std::uint64_t>(st.st_size);
        len_known_ = true;
    }
    return len_;
}

std::expected<std::size_t, IoError> LocalFileBlob::read_range(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    auto total = total_len();
    if (!total) return std::unexpected(total.error());
    if (offset > *total || out.size() > *total - offset) return std::unexpected(IoError::other("range out of bounds"));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace zembra
