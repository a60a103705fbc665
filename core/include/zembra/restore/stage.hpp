#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zembra/client/client.hpp"
#include "zembra/io/io_error.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/restore/manifest_validation.hpp"
#include "zembra/restore/stage_error.hpp"
#include "zembra/restore/staging_folder_sink.hpp"

namespace zembra {

// Every staging folder is this prefix, then the PID namespace and the id of the process that made it and 16 random
// lower-case hex digits, joined by "-": ".zb-staging-{namespace}-{pid}-{16 hex}", directly inside the staging root.
inline constexpr std::string_view staging_dir_prefix = ".zb-staging-";

// The staging root: "zembra-staging" in the user's runtime folder when that is private, else the system's temporary
// folder itself, where nobody can take or block a staging folder's random name in advance.
std::filesystem::path staging_root_dir();

// A stored backup decrypted, verified and written into a staging folder of its own. The folder is the holder's to
// remove.
struct StagedBackup {
    std::filesystem::path staging_dir;
    Manifest manifest;
    std::vector<StageNote> notes;                              // what was not staged, and the links, with why
    std::vector<std::pair<std::string, std::string>> skipped;  // (item id, entry path) absent from the folder
};

// Makes a new staging folder of this process directly inside root (root and its missing parents are created 0700):
// exclusively, under a random name, 0700, and checked to be a folder of ours that only we can enter. The folder is
// the caller's to remove.
std::expected<std::filesystem::path, IoError> create_staging_dir(const std::filesystem::path& root);

// Reads the stored backup named by keys.id by byte ranges, authenticates and decrypts it, validates its manifest
// and writes every entry that may be staged into staging_dir, an empty folder made by create_staging_dir. A backup
// replaced on the server during the read is read once more from the start (the folder emptied, never made anew); a
// second change is ChangedTwice. Progress: (0, 0, false) when a read starts, (0, archive_len, true) once the folders
// are made, then (bytes so far, archive_len, true) after each write. On an error the folder is gone (else
// CleanupFailed says so). An exception thrown by `progress` cancels: it passes through unchanged after the folder was
// removed, as far as it could be (what is left is the caller's to find). The error's after_cancel is what `cancelled`
// (none: never) said when the failure arose: looked at by the writer that failed, or else as the failure reaches this
// function's own thread (from the read it ended, for a ChangedTwice), before the folder is emptied or removed. The copy
// of the keys made here is zeroed on every way out.
std::expected<StagedBackup, StageError> stage_backup_into(const ApiClient& client, const DerivedKeys& keys,
                                                          const std::filesystem::path& staging_dir,
                                                          const DownloadProgressFn& progress,
                                                          const CancelRaisedFn& cancelled = {});

// create_staging_dir in root, then stage_backup_into the new folder.
std::expected<StagedBackup, StageError> stage_backup(const ApiClient& client, const DerivedKeys& keys,
                                                     const std::filesystem::path& root,
                                                     const DownloadProgressFn& progress);

// Removes, with everything in them and without following links, the staging folders directly inside `root` left by
// processes that have ended: named as staging folders of this PID namespace, of a process id no process has now,
// and folders of ours that only we can enter (not links). Nothing is removed when `root` is neither ours nor a
// folder whose entries only their owners may remove (a sticky one, as the system's temporary folder is). Returns
// the number of folders removed; never fails (what cannot be listed or removed is passed over).
std::uint64_t remove_stale_staging_dirs(const std::filesystem::path& root);

}  // namespace zembra
