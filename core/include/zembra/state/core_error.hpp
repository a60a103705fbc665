#pragma once

#include <string>

#include "zembra/io/io_error.hpp"

namespace zembra {

// The general error of the core's backup-side steps (state file, code lock, backup flow). Each step builds its
// own message: lower case, no final full stop, naming the object concerned.
struct CoreError {
    enum class Kind {
        Message,         // text, shown unchanged
        Io,              // io: an I/O failure the step does not explain
        NotImplemented,  // text: what is missing
        Lock,            // text: why the lock on the local state, shared with other instances, was not taken
    };

    Kind kind = Kind::Message;
    std::string text;
    IoError io;

    static CoreError message(std::string t) { return CoreError{Kind::Message, std::move(t), {}}; }
    static CoreError from_io(IoError e) { return CoreError{Kind::Io, {}, std::move(e)}; }
    static CoreError not_implemented(std::string t) { return CoreError{Kind::NotImplemented, std::move(t), {}}; }
    static CoreError lock(std::string t) { return CoreError{Kind::Lock, std::move(t), {}}; }

    // The text the user sees: the message itself, "io error: {}", "not implemented: {}" or "cannot lock the local
    // state: {}".
    std::string display() const;
};

}  // namespace zembra
