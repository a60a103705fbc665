/*
 * Turns a StreamError into a message for the user, choosing the fields to show by kind: the io
 * error for Io, text for format, corruption and size errors, and both counts for a length
 * mismatch.
 */
#include "zembra/archive/stream_error.hpp"

#include <fmt/format.h>

namespace zembra {

std::string StreamError::display() const {
    switch (kind) {
        case Kind::Io: return fmt::format("io error: {}", io.display());
        case Kind::BadFormat: return fmt::format("not a zembra backup or unsupported format: {}", text);
        case Kind::Corrupt: return fmt::format("backup is truncated or inconsistent: {}", text);
        case Kind::Auth: return "authentication failed (wrong key, tampered or reordered data)";
        case Kind::LengthMismatch:
            return fmt::format("archive length mismatch: expected {} bytes, got {}", expected, actual);
        case Kind::TooLarge: return fmt::format("data exceeds the allowed size: {}", text);
    }
    // Reached only for a kind outside the listed enumerators, which gives an empty message.
    return {};
}

}  // namespace zembra
