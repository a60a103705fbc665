#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "zembra/io/byte_writer.hpp"

namespace zembra {

std::expected<BufferedFileWriter, IoError> BufferedFileWriter::create(const std::filesystem::path& path,
                                                                      std::size_t buffer_size) {
    // A link or a special file planted at the path must not redirect or block the write.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    BufferedFileWriter writer(fd, buffer_size);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::other("not a regular file"));
    if (::ftruncate(fd, 0) != 0) return std::unexpected(IoError::from_errno(errno));
    return writer;
}

BufferedFileWriter::BufferedFileWriter(int fd, std::size_t buffer_size) : fd_(fd), capacity_(buffer_size) {
    buffer_.reserve(capacity_);
}

BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), capacity_(other.capacity_) {}

BufferedFileWriter& BufferedFileWriter::operator=(BufferedFileWriter&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        capacity_ = other.capacity_;
    }
    return *this;
}

BufferedFileWriter::~BufferedFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> BufferedFileWriter::write_fd(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, IoError> BufferedFileWriter::write_all(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > capacity_) {
        if (auto r = flush(); !r) return r;
    }
    if (bytes.size() >= capacity_) return write_fd(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, IoError> BufferedFileWriter::flush() {
    auto r = write_fd(buffer_);
    buffer_.clear();
    return r;
}

std::expected<void, IoError> BufferedFileWriter::sync() {
    if (auto r = flush(); !r) return r;
    if (::fsync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace zembra
