#include "zembra/platform/no_clobber_files.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembra::platform {
namespace {

IoError last_error() { return IoError::from_errno(errno); }

NodeKind kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return NodeKind::Link;
    if (S_ISDIR(mode)) return NodeKind::Folder;
    if (S_ISREG(mode)) return NodeKind::File;
    return NodeKind::Other;
}

IoError unsupported() {
    return IoError{IoError::Kind::Unsupported, "this file system cannot create a file without a name"};
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int open_retrying(int dir_fd, const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir_fd, path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a folder below dir_fd without following a link there.
std::expected<UniqueFd, IoError> open_folder_no_follow(int dir_fd, const char* name) {
    const int fd = open_retrying(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return std::unexpected(IoError::other(std::string(name) + " is a symbolic link or not a folder"));
        return std::unexpected(last_error());
    }
    return UniqueFd(fd);
}

// Empties the folder open at dir_fd: links and files are unlinked, folders emptied and removed.
std::expected<void, IoError> empty_folder(int dir_fd) {
    const int listing_fd = ::dup(dir_fd);
    if (listing_fd < 0) return std::unexpected(last_error());
    DIR* dir = ::fdopendir(listing_fd);
    if (dir == nullptr) {
        const IoError error = last_error();
        ::close(listing_fd);
        return std::unexpected(error);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int read_errno = errno;
    ::closedir(dir);
    if (read_errno != 0) return std::unexpected(IoError::from_errno(read_errno));

    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(last_error());
        }
        if (S_ISDIR(st.st_mode)) {
            auto child = open_folder_no_follow(dir_fd, name.c_str());
            if (!child) return std::unexpected(std::move(child.error()));
            if (auto emptied = empty_folder(child->get()); !emptied) return emptied;
            if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return std::unexpected(last_error());
        } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return std::unexpected(last_error());
        }
    }
    return {};
}

class SystemFiles final : public NoClobberFiles {
public:
    std::expected<NodeInfo, IoError> inspect(const std::filesystem::path& path) const override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return NodeInfo{};
            return std::unexpected(last_error());
        }
        return NodeInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::uint32_t>(st.st_mode & 07777)};
    }

    std::expected<std::string, IoError> read_link(const std::filesystem::path& path) const override {
        std::string target(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0) return std::unexpected(last_error());
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }

    std::expected<OpenedRegularFile, IoError> open_regular_file(const std::filesystem::path& path) const override {
        // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
        const int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            if (errno == ELOOP) return std::unexpected(IoError::other("is a symbolic link"));
            return std::unexpected(last_error());
        }
        UniqueFd owned(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
        if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::other("not a regular file"));
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return OpenedRegularFile{std::move(owned), static_cast<std::uint64_t>(st.st_size)};
    }

    std::expected<std::size_t, IoError> read(int fd, std::span<std::uint8_t> out) const override {
        for (;;) {
            const ssize_t n = ::read(fd, out.data(), out.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(last_error());
        }
    }

    std::expected<void, IoError> make_folder(const std::filesystem::path& path, std::uint32_t mode) override {
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> make_folders(const std::filesystem::path& path, std::uint32_t mode) override {
        // Walked from the deepest folder that exists, each step opened without following a link, so that no link
        // swapped in on the way can send the new folders elsewhere.
        std::filesystem::path anchor = path;
        std::vector<std::filesystem::path> missing;
        for (;;) {
            struct stat st {};
            if (::lstat(anchor.c_str(), &st) == 0) {
                if (!missing.empty() || S_ISDIR(st.st_mode)) break;
                return std::unexpected(IoError::other(anchor.string() + " is a symbolic link or not a folder"));
            }
            if (errno != ENOENT) return std::unexpected(last_error());
            if (!anchor.has_relative_path() || anchor.parent_path() == anchor) break;
            missing.push_back(anchor.filename());
            anchor = anchor.parent_path();
        }
        if (missing.empty()) return {};
        auto dir = open_folder_no_follow(AT_FDCWD, anchor.empty() ? "." : anchor.c_str());
        if (!dir) return std::unexpected(std::move(dir.error()));
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdirat(dir->get(), it->c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
                return std::unexpected(last_error());
            auto next = open_folder_no_follow(dir->get(), it->c_str());
            if (!next) return std::unexpected(std::move(next.error()));
            *dir = std::move(*next);
        }
        return {};
    }

    std::expected<UniqueFd, IoError> create_new_file(const std::filesystem::path& path, std::uint32_t mode) override {
        const int fd = open_retrying(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                                     static_cast<mode_t>(mode & 0777));
        if (fd < 0) return std::unexpected(last_error());
        UniqueFd owned(fd);
        // The umask only narrows the creation mode; the exact bits are set before any byte is written.
        if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
            const IoError error = last_error();
            ::unlink(path.c_str());
            return std::unexpected(error);
        }
        return owned;
    }

    std::expected<UniqueFd, IoError> create_unnamed_file(const std::filesystem::path& folder,
                                                         std::uint32_t mode) override {
        const int fd = open_retrying(AT_FDCWD, folder.c_str(), O_TMPFILE | O_WRONLY, static_cast<mode_t>(mode & 0777));
        if (fd < 0) {
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::unexpected(unsupported());
            return std::unexpected(last_error());
        }
        UniqueFd owned(fd);
        // Naming the file later goes through its /proc entry; without one it could never be named.
        struct stat own {};
        struct stat seen {};
        if (::fstat(fd, &own) != 0 || ::stat(proc_fd_path(fd).c_str(), &seen) != 0 || own.st_ino != seen.st_ino ||
            own.st_dev != seen.st_dev)
            return std::unexpected(unsupported());
        if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return std::unexpected(last_error());
        return owned;
    }

    std::expected<void, IoError> name_file(int fd, const std::filesystem::path& path) override {
        if (::linkat(AT_FDCWD, proc_fd_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            if (n == 0) return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    std::expected<std::size_t, IoError> copy_piece(int from, int to, std::size_t max,
                                                   std::span<std::uint8_t> buffer) override {
        return move_piece(from, to, max, buffer);
    }

    void start_writeback(int fd) override { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

    std::expected<void, IoError> set_mode(int fd, std::uint32_t mode) override {
        if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> set_modified(int fd, std::int64_t unix_seconds) override {
        timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_seconds), 0}};
        if (::futimens(fd, times) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> sync(int fd) override {
        if (::fsync(fd) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> close(UniqueFd fd) override {
        // The descriptor is released either way: Linux frees it even when close reports an error.
        if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> sync_folder(const std::filesystem::path& path) override {
        const int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return std::unexpected(last_error());
        UniqueFd owned(fd);
        if (::fsync(fd) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> move_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
        // A file system without RENAME_NOREPLACE: link() refuses a taken name as well, but only for non-folders.
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return std::unexpected(last_error());
        if (S_ISDIR(st.st_mode))
            return std::unexpected(IoError::other("this file system cannot move a folder without risking a replace"));
        if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
        if (::unlink(from.c_str()) != 0) {
            const IoError error = last_error();
            ::unlink(to.c_str());
            return std::unexpected(error);
        }
        return {};
    }

    std::expected<void, IoError> make_symlink(const std::string& target, const std::filesystem::path& path) override {
        if (::symlink(target.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> remove_file(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> remove_tree(const std::filesystem::path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return std::unexpected(last_error());
        }
        if (!S_ISDIR(st.st_mode)) return remove_file(path);
        auto dir = open_folder_no_follow(AT_FDCWD, path.c_str());
        if (!dir) return std::unexpected(std::move(dir.error()));
        if (auto emptied = empty_folder(dir->get()); !emptied) return emptied;
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
        return {};
    }

    std::expected<void, IoError> set_mode_no_follow(const std::filesystem::path& path, std::uint32_t mode) override {
        if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == EOPNOTSUPP) return std::unexpected(IoError::other("is a symbolic link"));
            return std::unexpected(last_error());
        }
        return {};
    }

private:
    // One piece moved inside the kernel where the file systems allow it, through the buffer where not.
    std::expected<std::size_t, IoError> move_piece(int from, int to, std::size_t max, std::span<std::uint8_t> buffer) {
        for (;;) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, max, 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                return std::unexpected(last_error());
            break;
        }
        auto got = read(from, buffer.first(std::min(max, buffer.size())));
        if (!got || *got == 0) return got;
        if (auto written = write_all(to, buffer.first(*got)); !written) return std::unexpected(written.error());
        return *got;
    }
};

}  // namespace

NoClobberFiles& system_files() {
    static SystemFiles files;
    return files;
}

}  // namespace zembra::platform
