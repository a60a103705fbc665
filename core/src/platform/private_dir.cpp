#include "zembra/platform/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "zembra/platform/unique_fd.hpp"

namespace zembra::platform {

namespace {

std::string os_error_text(int err) { return std::generic_category().message(err); }

// The user's runtime folder, when it can be trusted with private data.
std::optional<std::filesystem::path> user_runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr) return std::nullopt;
    const std::filesystem::path path(value);
    struct stat st {};
    if (!path.is_absolute() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::filesystem::path per_user_dir(std::string_view name) {
    if (auto runtime = user_runtime_dir()) return *runtime / name;
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / fmt::format("{}-{}", name, ::geteuid());
}

std::error_code create_private_dir(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code create_private_dirs(const std::filesystem::path& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    if (errno == EEXIST) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (errno != ENOENT || !path.has_relative_path() || path.parent_path() == path)
        return {errno, std::generic_category()};
    if (auto ec = create_private_dirs(path.parent_path())) return ec;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return {errno, std::generic_category()};
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("cannot create {}: {}", path.string(), os_error_text(errno)));

    // Everything below is checked on the opened folder itself, so nothing can be swapped in between.
    const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return std::unexpected(
                fmt::format("{} is a link or not a folder; refusing to keep private data there", path.string()));
        return std::unexpected(fmt::format("cannot open {}: {}", path.string(), os_error_text(errno)));
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0)
        return std::unexpected(fmt::format("cannot inspect {}: {}", path.string(), os_error_text(errno)));
    if (st.st_uid != ::geteuid())
        return std::unexpected(
            fmt::format("{} belongs to another user; refusing to keep private data there", path.string()));
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
        return std::unexpected(fmt::format("cannot make {} private: {}", path.string(), os_error_text(errno)));
    return {};
}

}  // namespace zembra::platform
