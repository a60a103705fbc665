/*
 * Turns an errno value into an IoError holding a kind and the system's message text.
 */
#include "zembra/io/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace zembra {

IoError IoError::from_errno(int err) {
    Kind kind = Kind::Other;
    // Codes not listed become Kind::Other, and EACCES and EPERM both map to PermissionDenied.
    switch (err) {
        case ENOENT: kind = Kind::NotFound; break;
        case EACCES:
        case EPERM: kind = Kind::PermissionDenied; break;
        case EEXIST: kind = Kind::AlreadyExists; break;
        case EINTR: kind = Kind::Interrupted; break;
        case EAGAIN: kind = Kind::WouldBlock; break;
        case ENOSPC: kind = Kind::StorageFull; break;
        case EDQUOT: kind = Kind::QuotaExceeded; break;
        default: break;
    }
    char buf[256];
    // GNU strerror_r: thread-safe, returns the text (perhaps not in buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    return IoError{kind, text};
}

}  // namespace zembra
