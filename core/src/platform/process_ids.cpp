#include "zembra/platform/process_ids.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

namespace zembra::platform {

std::uint64_t pid_namespace_id() {
    struct stat st {};
    if (::stat("/proc/self/ns/pid", &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_ino);
}

bool process_exists(std::uint32_t pid) {
    // 0 and ids beyond pid_t would name a process group or every process, not one process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // A process of another user answers EPERM: it exists all the same.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace zembra::platform
