#include "zembra/platform/file.hpp"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/stat_info.hpp"
#include "zembra/platform/directory.hpp"
#include "zembra/platform/unique_fd.hpp"

namespace zembra::platform {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

// A file the operating system opened: owns its descriptor.
class PosixFile final : public File {
public:
    explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)) {}

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), out.data(), out.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(last_error());
        }
    }

    std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        for (;;) {
            const ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(last_error());
        }
    }

    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
        for (;;) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(last_error());
        }
    }

    std::expected<void, IoError> sync() override {
        if (::fsync(fd_.get()) != 0) return std::unexpected(last_error());
        return {};
    }

    void start_write_back(std::uint64_t offset, std::uint64_t length) override {
        ::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    }

    std::expected<FileInfo, IoError> info() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_error());
        return info_from_stat(st);
    }

    std::expected<FileInfo, IoError> opened_info() override {
        if (opened_) return *opened_;
        return info();
    }

    // Keeps what the open found out, for opened_info().
    void set_opened_info(const FileInfo& info) { opened_ = info; }

    std::expected<void, IoError> truncate() override {
        if (::ftruncate(fd_.get(), 0) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> close() override {
        if (!fd_) return std::unexpected(IoError::from_errno(EBADF));
        if (::close(fd_.release()) != 0) return std::unexpected(last_error());
        return {};
    }

private:
    UniqueFd fd_;
    std::optional<FileInfo> opened_;
};

int open_flags(const OpenOptions& options) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (options.access) {
        case OpenAccess::Read: flags |= O_RDONLY; break;
        case OpenAccess::Write: flags |= O_WRONLY; break;
        case OpenAccess::ReadWrite: flags |= O_RDWR; break;
    }
    switch (options.creation) {
        case OpenCreation::Existing: break;
        case OpenCreation::CreateOrOpen: flags |= O_CREAT; break;
        case OpenCreation::CreateOrTruncate: flags |= O_CREAT | O_TRUNC; break;
        case OpenCreation::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    if (!options.follow_links) flags |= O_NOFOLLOW;
    if (options.non_blocking) flags |= O_NONBLOCK;
    return flags;
}

class SystemFileSystem final : public FileSystem {
public:
    std::expected<std::unique_ptr<File>, IoError> open(const std::filesystem::path& path,
                                                       const OpenOptions& options) const override {
        return open_at(AT_FDCWD, path, options);
    }
    std::expected<std::unique_ptr<File>, IoError> open_in(const Directory& dir, const std::filesystem::path& relative,
                                                          const OpenOptions& options) const override {
        return open_at(dir.native_handle(), relative, options);
    }

private:
    static std::expected<std::unique_ptr<File>, IoError> open_at(int dir_fd, const std::filesystem::path& path,
                                                                 const OpenOptions& options) {
        int fd;
        do {
            fd = ::openat(dir_fd, path.c_str(), open_flags(options), static_cast<mode_t>(options.mode));
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // Without following links, a link at the path fails as "too many levels of symbolic links".
            if (errno == ELOOP && options.regular_only && !options.follow_links)
                return std::unexpected(IoError::other("not a regular file"));
            return std::unexpected(last_error());
        }
        auto file = std::make_unique<PosixFile>(UniqueFd(fd));
        if (options.regular_only) {
            auto info = file->info();
            if (!info) return std::unexpected(std::move(info.error()));
            if (info->kind != FileKind::Regular) return std::unexpected(IoError::other("not a regular file"));
            file->set_opened_info(*info);
        }
        return file;
    }
};

}  // namespace

std::expected<std::unique_ptr<File>, IoError> FileSystem::open_in(const Directory& dir,
                                                                  const std::filesystem::path& relative,
                                                                  const OpenOptions& options) const {
    return open(dir.path() / relative, options);
}

const FileSystem& system_file_system() {
    static const SystemFileSystem files;
    return files;
}

std::expected<void, IoError> write_all(File& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = file.write(bytes);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
        bytes = bytes.subspan(*n);
    }
    return {};
}

std::expected<void, IoError> write_all(File& file, std::string_view bytes) {
    return write_all(file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::string, IoError> read_to_end(File& file, std::uint64_t max_bytes) {
    std::string out;
    std::uint8_t buffer[65536];
    for (;;) {
        auto n = file.read(buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return out;
        if (*n > max_bytes - out.size())
            return std::unexpected(IoError::other(fmt::format("file is larger than {} bytes", max_bytes)));
        out.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

}  // namespace zembra::platform
