#pragma once

#include <string>

namespace zembra {

// An input/output failure: a kind that callers may act on, and the text shown to the user.
struct IoError {
    enum class Kind {
        Other,
        NotFound,
        PermissionDenied,
        AlreadyExists,
        Interrupted,  // the operation may simply be repeated
        WouldBlock,
        UnexpectedEof,
        WriteZero,      // a writer took no bytes of a non-empty buffer
        StorageFull,    // no space left on the device
        QuotaExceeded,  // the user's disk quota is used up
        Unsupported,    // the system or file system cannot do this at all; a caller may take another way
    };

    Kind kind = Kind::Other;
    std::string message;

    std::string display() const { return message; }

    // The error of a failed system call, with the system's own text for errno.
    static IoError from_errno(int err);
    static IoError other(std::string message) { return IoError{Kind::Other, std::move(message)}; }
};

}  // namespace zembra
