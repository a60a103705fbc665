#include "zembra/platform/unique_fd.hpp"

#include <unistd.h>

namespace zembra::platform {

// Closes the descriptor already held, if any, before taking the new one.
void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace zembra::platform
