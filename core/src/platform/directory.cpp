#include "zembra/platform/directory.hpp"

#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/stat_info.hpp"

namespace zembra::platform {

struct DirectoryListing::Stream {
    DIR* dir = nullptr;
    ~Stream() {
        if (dir != nullptr) ::closedir(dir);
    }
};

namespace {

std::optional<FileKind> listed_kind(unsigned char type) {
    switch (type) {
        case DT_UNKNOWN: return std::nullopt;
        case DT_REG: return FileKind::Regular;
        case DT_DIR: return FileKind::Directory;
        case DT_LNK: return FileKind::Link;
        default: return FileKind::Other;
    }
}

}  // namespace

std::expected<DirectoryListing, IoError> DirectoryListing::open_no_follow(const std::filesystem::path& path) {
    return open_with(path, O_NOFOLLOW);
}

std::expected<DirectoryListing, IoError> DirectoryListing::open(const std::filesystem::path& path) {
    return open_with(path, 0);
}

std::expected<DirectoryListing, IoError> DirectoryListing::open_with(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    auto stream = std::make_unique<Stream>();
    stream->dir = ::fdopendir(fd);
    if (stream->dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(IoError::from_errno(err));
    }
    return DirectoryListing(std::move(stream));
}

DirectoryListing::DirectoryListing(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

std::expected<std::optional<ListedName>, IoError> DirectoryListing::next() {
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(stream_->dir);
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(IoError::from_errno(errno));
            return std::optional<ListedName>{};
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") return ListedName{std::string(name), listed_kind(entry->d_type)};
    }
}

std::expected<FileInfo, IoError> DirectoryListing::link_status(const std::string& name) const {
    struct stat st {};
    if (::fstatat(::dirfd(stream_->dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return info_from_stat(st);
}

std::optional<FileKind> DirectoryListing::kind_of(const ListedName& listed) const {
    if (listed.kind) return listed.kind;
    auto status = link_status(listed.name);
    if (!status) return std::nullopt;
    return status->kind;
}

std::expected<Directory, IoError> Directory::open_no_follow(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(IoError::from_errno(errno));
    return Directory(path, std::move(fd));
}

std::error_code Directory::create_private_dir(const std::filesystem::path& relative) const {
    if (::mkdirat(fd_.get(), relative.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return {errno, std::generic_category()};
    struct stat st {};
    if (::fstatat(fd_.get(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::make_error_code(std::errc::not_a_directory);
}

}  // namespace zembra::platform
