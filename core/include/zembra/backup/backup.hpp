#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/stream_error.hpp"
#include "zembra/client/client.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/manifest/pack_error.hpp"
#include "zembra/pack/pack.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/state/core_error.hpp"

namespace zembra {

// A finished blob in the pending folder.
struct PackedBlob {
    std::uint64_t size = 0;  // length of the blob file on disk
    Manifest manifest;       // with archive_len and data_chunks as the container writer reported them
};

// How a new manifest compares with the stored one, item by item (matched by name) and file by file (matched by
// path; a file changed when its size or mtime differs).
struct UpdateComparison {
    std::vector<std::string> warnings;  // each one a reason to refuse the update unless forced
    std::vector<std::string> notes;     // information that does not block it
    std::uint64_t added = 0;
    std::uint64_t changed = 0;
    std::uint64_t removed = 0;
};

// Packs the items into an encrypted archive at blob_path (created or cut to empty) with the keys' data and
// manifest keys, and makes it durable. On failure the partial file stays for the housekeeping to remove.
std::expected<PackedBlob, PackError> pack_pending_blob(const std::filesystem::path& blob_path,
                                                       std::vector<PackItem> items, const ScanOptions& options,
                                                       const DerivedKeys& keys);

// The manifest of a packed blob on this PC, opened with the keys' manifest key.
std::expected<Manifest, CoreError> read_blob_manifest(const std::filesystem::path& blob_path, const DerivedKeys& keys);

// Why a stored archive could not be opened: it changed on the server during both attempts, or this error.
struct StoredArchiveFailure {
    bool changed_twice = false;
    StreamError error;  // when not changed_twice
};

// Opens the stored backup of id through ranged reads, once more on a fresh handle when it changed meanwhile.
std::expected<OpenedArchive, StoredArchiveFailure> open_stored_manifest(const ApiClient& client, std::string_view id,
                                                                        const ArchiveKeys& keys);

// The manifest of the backup stored under the keys' id.
std::expected<Manifest, CoreError> read_stored_manifest(const ApiClient& client, const DerivedKeys& keys);

// Compares an update's new manifest with the stored one. Pure.
UpdateComparison update_safety_warnings(const Manifest& stored, const Manifest& fresh);

// Checks that the server holds a backup of exactly size bytes under id whose container trailer (its last bytes) is
// that of the local blob.
std::expected<void, CoreError> verify_upload(const ApiClient& client, std::string_view id,
                                             const std::filesystem::path& blob_path, std::uint64_t size);

// Records a finished backup: replaces the remembered folders and excluded item keys when given, and sets
// last_backup to now.
std::expected<void, CoreError> remember_backup_in_state(const std::optional<std::vector<std::string>>& folders,
                                                        const std::optional<std::vector<std::string>>& excluded,
                                                        const platform::Clock& clock = platform::system_clock());

}  // namespace zembra
