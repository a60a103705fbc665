#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zembra/archive/staging_sink.hpp"
#include "zembra/io/io_error.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/platform/file.hpp"
#include "zembra/restore/manifest_validation.hpp"

namespace zembra {

// How far a staging download has come.
struct DownloadProgress {
    std::uint64_t done = 0;   // plaintext bytes taken in this attempt, dropped bytes of skipped files included
    std::uint64_t total = 0;  // the manifest's archive_len (0 while the archive is being opened)
    bool data_phase = false;  // false while header, trailer and manifest are read, true once data is written
};

// Told of each step of a staging download. It may throw to cancel; the exception passes through unchanged.
using DownloadProgressFn = std::function<void(const DownloadProgress&)>;

// Writes the decrypted data stream into the staging folder: each file entry that may be staged receives exactly its
// bytes, in manifest order, through a 256 KiB buffer; the bytes of skipped files are dropped. Files are created new
// (never over anything), readable and writable by the owner only; folders are owner-only too.
class StagingFolderSink final : public StagingSink {
public:
    static constexpr std::size_t buffer_size = 262144;

    // Creates every item's folder, every folder entry and every empty file that may be staged, and lists the files
    // the data stream fills. The validation is that of this manifest; `progress` (null or empty for none) and
    // `files` must outlive the sink.
    static std::expected<StagingFolderSink, IoError> create(
        const std::filesystem::path& staging_dir, const Manifest& manifest, const StageValidation& validation,
        const DownloadProgressFn* progress, const platform::FileSystem& files = platform::system_file_system());

    StagingFolderSink(StagingFolderSink&& other) noexcept;
    StagingFolderSink& operator=(StagingFolderSink&&) = delete;
    StagingFolderSink(const StagingFolderSink&) = delete;
    StagingFolderSink& operator=(const StagingFolderSink&) = delete;
    ~StagingFolderSink() override = default;

    // Takes all of the bytes (or fails), then reports progress.
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;

    // Checks that the stream ended exactly at the end of the last file and of archive_len, and flushes the last file.
    std::expected<void, IoError> finish();

private:
    struct PendingFile {
        std::optional<std::filesystem::path> path;  // none: a skipped file whose bytes are dropped
        std::uint64_t size = 0;
    };

    StagingFolderSink(std::uint64_t archive_len, const DownloadProgressFn* progress, const platform::FileSystem& files)
        : archive_len_(archive_len), progress_(progress), files_(&files) {}

    std::expected<void, IoError> start_next_file();
    std::expected<void, IoError> flush_buffer();
    std::expected<void, IoError> close_current();

    std::vector<PendingFile> pending_;
    std::size_t next_pending_ = 0;
    bool has_current_ = false;
    std::unique_ptr<platform::File> file_;  // the open current file; null while discarding
    std::vector<std::uint8_t> buffer_;
    std::uint64_t remaining_ = 0;  // bytes the current file still expects
    std::uint64_t written_ = 0;
    std::uint64_t archive_len_;
    const DownloadProgressFn* progress_;
    const platform::FileSystem* files_;
};

}  // namespace zembra
