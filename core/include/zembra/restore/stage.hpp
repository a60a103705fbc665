#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zembra/client/client.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/restore/manifest_validation.hpp"
#include "zembra/restore/stage_error.hpp"
#include "zembra/restore/staging_folder_sink.hpp"

namespace zembra {

// Every staging folder is this prefix plus 16 lower-case hex digits, directly inside the staging root.
inline constexpr std::string_view staging_dir_prefix = ".zb-staging-";

// The staging root, one per user of the machine: "zembra-staging" in the user's runtime folder, else
// "zembra-staging-{uid}" in the system's temporary folder (platform::per_user_dir).
std::filesystem::path staging_root_dir();

// A stored backup decrypted, verified and written into a staging folder of its own. The folder is the holder's to
// remove.
struct StagedBackup {
    std::filesystem::path staging_dir;
    Manifest manifest;
    std::vector<StageNote> notes;                              // what was not staged, and the links, with why
    std::vector<std::pair<std::string, std::string>> skipped;  // (item id, entry path) absent from the folder
};

// Reads the stored backup named by keys.id by byte ranges, authenticates and decrypts it, validates its manifest
// and writes every entry that may be staged into a new private folder ".zb-staging-{16 hex}" inside root (made
// private first: created 0700, refused when it is a link or another user's). A backup replaced on the server during
// the read is read once more from the start; a second change is ChangedTwice. Progress: (0, 0, false) when a read
// starts, (0, archive_len, true) once the folders are made, then (bytes so far, archive_len, true) after each write.
// On an error the folder is gone (else CleanupFailed says so). An exception thrown by `progress` cancels: it passes
// through unchanged after the folder was removed. The copy of the keys made here is zeroed on every way out.
std::expected<StagedBackup, StageError> stage_backup(const ApiClient& client, const DerivedKeys& keys,
                                                     const std::filesystem::path& root,
                                                     const DownloadProgressFn& progress);

// Removes, with everything in them and without following links, the staging folders directly inside `root` whose
// last write is at least `max_age` ago. Links, files, other names and folders dated in the future are left alone,
// and so is everything when `root` itself is a link or another user's. Returns the number of folders removed; never
// fails (what cannot be listed or removed is passed over).
std::uint64_t remove_stale_staging_dirs(const std::filesystem::path& root, std::chrono::nanoseconds max_age);

}  // namespace zembra
