#pragma once

#include <string>

#include "zembra/io/io_error.hpp"

namespace zembra {

// The one error of the folder walk, the manifest writer and the pack writer.
struct PackError {
    enum class Kind {
        Io,             // io
        Json,           // text: the JSON writer's message
        Cancelled,      // the shared cancel flag was seen set: the user's cancellation, not a failure
        NotADirectory,  // text: the path's display text
    };

    Kind kind = Kind::Io;
    IoError io;
    std::string text;

    static PackError from_io(IoError e) { return PackError{Kind::Io, std::move(e), {}}; }
    static PackError json(std::string message) { return PackError{Kind::Json, {}, std::move(message)}; }
    static PackError cancelled() { return PackError{Kind::Cancelled, {}, {}}; }
    static PackError not_a_directory(std::string path_text) {
        return PackError{Kind::NotADirectory, {}, std::move(path_text)};
    }

    std::string display() const;
};

// The display text: "io error: {}", "manifest json error: {}", "cancelled" or "not a directory: {}".
std::string describe_pack_error(const PackError& error);

}  // namespace zembra
