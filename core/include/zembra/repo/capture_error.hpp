#pragma once

#include <string>

namespace zembra {

// The error of every step of a repository capture.
struct CaptureError {
    enum class Kind { Git, Io, Json, Pack, DubiousOwnership, OutputTooLarge, Cancelled };

    Kind kind = Kind::Git;
    // Git: git's failure text; Io: the file-system error text; Json: the writer's error; Pack: the pack error text.
    std::string detail;

    // "git: {}", "io error: {}", "json error: {}", "pack error: {}",
    // "git refuses this repository (dubious ownership)", "git output is too large", "cancelled".
    std::string display() const;

    static CaptureError git(std::string text) { return {Kind::Git, std::move(text)}; }
    static CaptureError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static CaptureError cancelled() { return {Kind::Cancelled, {}}; }
};

}  // namespace zembra
