#pragma once

// The history bundle of a captured repository: how much history goes into "unpushed.bundle", and its check.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/repo/capture_error.hpp"
#include "zembra/repo/capture_git.hpp"

namespace zembra::capture {

inline constexpr std::uint64_t no_bundle_above_kib = 8388608;            // 8 GiB
inline constexpr std::uint64_t default_full_bundle_limit_kib = 1048576;  // 1 GiB

// The repository size in KiB from "count-objects -v": "size:" plus "size-pack:" (a missing line counts 0).
std::uint64_t parse_count_objects_kib(std::string_view text);

// The whole-history limit in KiB from the value of ZEMBRA_FULL_BUNDLE_MAX_BYTES (bytes); the default when the
// value is absent or not an unsigned 64-bit decimal number (an optional leading '+').
std::uint64_t full_bundle_limit_kib(const char* env_value);

enum class BundleChoice {
    PartialWithoutRemote,  // no bundle, a note
    PartialLocal,          // the commits the tracking remote lacks, if any
    TooLarge,              // no bundle, a note
    Shallow,               // everything reachable, usable only with the remote
    Full,                  // the whole history
    Unpushed,              // the commits the tracking remote lacks, if any
};

// size_kib is none when the size could not be measured: an unknown size neither counts as over 8 GiB nor as
// under the whole-history limit.
BundleChoice choose_bundle(std::optional<std::uint64_t> size_kib, std::uint64_t limit_kib, bool shallow, bool partial,
                           bool has_tracking_remote);

struct BundleInputs {
    bool detached = false;  // HEAD is not on a branch
    bool shallow = false;
    bool partial = false;
    std::optional<std::string> tracking_remote;
};

struct BundleOutcome {
    std::optional<std::string> kind;  // "full", "unpushed" or "incremental-shallow" when a bundle was kept
    std::optional<std::string> base_remote;

    bool has_bundle() const { return kind.has_value(); }
    bool full() const { return kind == "full"; }
};

// Writes and checks the bundle in capture_dir (an absolute folder); appends its notes.
std::expected<BundleOutcome, CaptureError> capture_bundle(const CaptureGitContext& ctx,
                                                          const std::filesystem::path& capture_dir,
                                                          const BundleInputs& in, std::vector<std::string>& notes);

}  // namespace zembra::capture
