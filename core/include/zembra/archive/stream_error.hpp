#pragma once

#include <any>
#include <cstdint>
#include <string>

#include "zembra/archive/blob_source.hpp"
#include "zembra/io/io_error.hpp"

namespace zembra {

// The error of the encrypted archive container, for both writing and reading.
struct StreamError {
    enum class Kind {
        Io,              // io: the underlying I/O failure
        BadFormat,       // text: not this container, or a version or field it does not know
        Corrupt,         // text: truncated or inconsistent
        Auth,            // a chunk failed to authenticate
        LengthMismatch,  // expected, actual: the plaintext is not as long as the manifest says
        TooLarge,        // text: a size limit of the format
    };

    Kind kind = Kind::Io;
    IoError io;
    std::string text;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    std::any cause;  // Io from a blob source: the source's own error, when it has one

    static StreamError from_io(IoError e) { return StreamError{Kind::Io, std::move(e), {}, 0, 0, {}}; }
    static StreamError from_blob(BlobError e) {
        return StreamError{Kind::Io, std::move(e.io), {}, 0, 0, std::move(e.cause)};
    }
    static StreamError bad_format(std::string t) { return StreamError{Kind::BadFormat, {}, std::move(t), 0, 0, {}}; }
    static StreamError corrupt(std::string t) { return StreamError{Kind::Corrupt, {}, std::move(t), 0, 0, {}}; }
    static StreamError auth() { return StreamError{Kind::Auth, {}, {}, 0, 0, {}}; }
    static StreamError length_mismatch(std::uint64_t expected, std::uint64_t actual) {
        return StreamError{Kind::LengthMismatch, {}, {}, expected, actual, {}};
    }
    static StreamError too_large(std::string t) { return StreamError{Kind::TooLarge, {}, std::move(t), 0, 0, {}}; }

    // The text the user sees.
    std::string display() const;
};

}  // namespace zembra
