#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/restore/plan.hpp"

// Writing one planned entry: a staged file copied through a flushed temporary file, a link recreated, an existing
// item moved aside to a free backup name and back. Nothing here replaces what exists: every move into a name is
// refused by the kernel when the name is taken.

namespace zembra {

// The failure of one entry.
struct EntryError {
    std::string message;     // listed next to the destination
    bool disk_full = false;  // the disk or the quota is full
    bool cancelled = false;  // the copy saw the cancel flag
};

// "{context}: {error}", with disk_full from the error.
EntryError entry_error(std::string_view context, const IoError& error);

// The disk or the user's quota is full (ENOSPC, EDQUOT; from a write, a flush or a close).
bool is_disk_full(const IoError& error);

// The permission bits a restored file gets: a secret item's file keeps only its owner bits (0600 without a mode),
// any other file its own bits (0644 without a mode).
std::uint32_t effective_mode(bool secret, std::optional<std::uint32_t> mode);

// Copies the entry's staged file to its destination through ".zb-tmp-{16 hex}" beside it: created new with the
// effective mode from its first byte, copied in 1 MiB pieces (the cancel flag is read before each), checked for the
// planned size, dated with the entry's mtime, flushed, closed and moved into place without replacing anything. On
// failure the temporary file this call created is removed. Success may carry a warning.
std::expected<std::optional<std::string>, EntryError> write_staged_file(
    platform::NoClobberFiles& files, const RestorePlan& plan, const std::shared_ptr<const std::atomic<bool>>& cancel,
    const EntryPlan& entry);

// Moves the finished temporary file to the destination; AlreadyExists when the destination appeared.
std::expected<void, IoError> move_into_place(platform::NoClobberFiles& files, const std::filesystem::path& temp,
                                             const std::filesystem::path& dest);

// Why a link was not created.
struct LinkFailure {
    std::string message;
};

// Creates the entry's symbolic link at its destination holding the target as stored, after refusing targets that
// are empty, absolute, drive-lettered or climb out with "..".
std::expected<void, LinkFailure> create_link(platform::NoClobberFiles& files, const EntryPlan& entry);

// "{name}.bak-{stamp}" (or "-{counter}" added) beside the destination, the name cut by whole characters so that
// name and suffix fit in 255 bytes.
std::filesystem::path backup_name(const std::filesystem::path& dest, std::string_view stamp,
                                  std::optional<std::uint32_t> counter);

// Gives `from` the name `to` in one step the kernel refuses when `to` exists (AlreadyExists; nothing moves).
std::expected<void, IoError> move_no_clobber(platform::NoClobberFiles& files, const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// Moves the destination aside to the first free backup name (none, then counters 1 to 10000) and returns it;
// "no free backup name" when all are taken.
std::expected<std::filesystem::path, IoError> move_aside_to_backup(platform::NoClobberFiles& files,
                                                                   const std::filesystem::path& dest,
                                                                   std::string_view stamp);

}  // namespace zembra
