/*
 * Finds and makes directories that only the effective user can reach. Directories are created with
 * mode 0700, less the umask. The runtime directory from XDG_RUNTIME_DIR is accepted only if it is
 * absolute and private. entries_stay_with_owners tells whether other users are kept from replacing
 * entries in a directory.
 */
#include "zembra/platform/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zembra::platform {

std::optional<std::filesystem::path> user_runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr) return std::nullopt;
    const std::filesystem::path path(value);
    if (!path.is_absolute() || !is_private_dir(path)) return std::nullopt;
    return path;
}

std::filesystem::path temp_dir() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return "/tmp";
    return tmp;
}

std::error_code create_private_dir(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code create_private_dirs(const std::filesystem::path& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    // An existing path counts only if it is a directory, and stat follows a link to one.
    if (errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::make_error_code(std::errc::not_a_directory);
    }
    // Only a missing parent is worth a recursive try, and a root or a path without a relative part
    // ends the recursion.
    if (errno != ENOENT || !path.has_relative_path() || path.parent_path() == path)
        return {errno, std::generic_category()};
    if (auto ec = create_private_dirs(path.parent_path())) return ec;
    // EEXIST here means the directory appeared after the first attempt, which is accepted.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return {errno, std::generic_category()};
}

bool is_private_dir(const std::filesystem::path& path) {
    struct stat st {};
    // lstat makes a symbolic link fail even when it points to a private directory, and 077 covers
    // every group and other bit.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool entries_stay_with_owners(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Either the sticky bit keeps each entry to its owner, or the directory is the user's own and
    // no one else can write to it.
    return (st.st_mode & S_ISVTX) != 0 || (st.st_uid == ::geteuid() && (st.st_mode & 022) == 0);
}

}  // namespace zembra::platform
