/*
 * Two POSIX helpers for tests. One sets a path's modification time and the other reads its
 * permission bits. Both act on the path itself rather than on what a link points to, and both
 * throw std::system_error carrying errno when they fail.
 */
#include "support/file_times.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace zembra::test {

void set_modified_unix_seconds(const std::filesystem::path& path, std::int64_t seconds) {
    // Both the access time and the modification time are set to the same whole second, with zero
    // nanoseconds.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::system_error(errno, std::generic_category(), "utimensat " + path.string());
    }
}

unsigned permission_bits(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "lstat " + path.string());
    return st.st_mode & 07777;
}

}  // namespace zembra::test
