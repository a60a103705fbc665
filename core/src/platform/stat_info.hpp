#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include "zembra/platform/file.hpp"

namespace zembra::platform {

// The process's effective user, asked once: it never changes, and a walk or a pack of many files would otherwise
// make one more system call per file.
inline uid_t effective_user() {
    static const uid_t user = ::geteuid();
    return user;
}

inline FileInfo info_from_stat(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode))
        info.kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode))
        info.kind = FileKind::Directory;
    else if (S_ISLNK(st.st_mode))
        info.kind = FileKind::Link;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    info.modified_nanos = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
    info.owned_by_user = st.st_uid == effective_user();
    return info;
}

}  // namespace zembra::platform
