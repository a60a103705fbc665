#include "zembra/platform/directory.hpp"

#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zembra::platform {

struct DirectoryListing::Stream {
    DIR* dir = nullptr;
    ~Stream() {
        if (dir != nullptr) ::closedir(dir);
    }
};

std::expected<DirectoryListing, IoError> DirectoryListing::open_no_follow(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

std::expected<std::optional<std::string>, IoError> DirectoryListing::next() {
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(stream_->dir);
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(IoError::from_errno(errno));
            return std::optional<std::string>{};
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") return std::optional<std::string>{std::string(name)};
    }
}

}  // namespace zembra::platform
