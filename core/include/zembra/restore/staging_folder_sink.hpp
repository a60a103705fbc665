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

// Whether the caller's cancel has been raised. Looked at the moment a failure arises, on whichever thread it arises,
// so that the caller can tell a failure of its own from one that came after the cancel; it must be quick, safe from
// any thread and must not throw.
using CancelRaisedFn = std::function<bool()>;

// Writes the decrypted data stream into the staging folder: each file entry that may be staged receives exactly its
// bytes, in manifest order; the bytes of skipped files are dropped. Files are created new (never over anything, never
// through a link at their place), readable and writable by the owner only from their first byte; folders are
// owner-only too, each created once.
//
// The stream is taken on the caller's thread and written by a small pool of writer threads, so creating and writing
// files overlaps with reading the stream and many small files are created side by side: small files go whole, a few
// at a time, to any writer; a larger file goes in pieces of buffer_size, in order, to one writer. The bytes handed on
// and not yet written are bounded. A writer's failure is returned by the next write() or by finish(). Destroying the
// sink stops and joins the writers; what they had not written then stays unwritten (the caller removes the folder).
// When the first writer fails, `cancelled` (if given) is looked at once, there and then.
class StagingFolderSink final : public StagingSink {
public:
    static constexpr std::size_t buffer_size = 262144;
    static constexpr std::size_t writer_count = 4;

    // Creates every item's folder, every folder entry and every empty file that may be staged, lists the files the
    // data stream fills and starts the writers. The validation is that of this manifest; `manifest`, `progress`
    // (null or empty for none), `files` and `cancelled` (null or empty for none) must outlive the sink.
    static std::expected<StagingFolderSink, IoError> create(
        const std::filesystem::path& staging_dir, const Manifest& manifest, const StageValidation& validation,
        const DownloadProgressFn* progress, const platform::FileSystem& files = platform::system_file_system(),
        const CancelRaisedFn* cancelled = nullptr);

    StagingFolderSink(StagingFolderSink&& other) noexcept;
    StagingFolderSink& operator=(StagingFolderSink&&) = delete;
    StagingFolderSink(const StagingFolderSink&) = delete;
    StagingFolderSink& operator=(const StagingFolderSink&) = delete;
    ~StagingFolderSink() override;

    // Takes all of the bytes (or fails), then reports progress.
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;
    // The rest of the current file's piece in the batch being filled; none between files and in a skipped file.
    std::span<std::uint8_t> room() override;

    // Checks that the stream ended exactly at the end of the last file and of archive_len, and waits until every
    // file is written and closed.
    std::expected<void, IoError> finish();

    // Once a writer has failed: whether `cancelled` said yes when the first failure arose (false without it). None
    // while no writer has failed.
    std::optional<bool> writers_failed_after_cancel();

private:
    // A file of the data stream, named by its place in the manifest; its size is the entry's.
    struct PendingFile {
        std::uint32_t item = 0;
        std::uint32_t entry = 0;
        bool skipped = false;  // its bytes are dropped
    };
    class Writers;
    struct Batch;

    StagingFolderSink(const Manifest& manifest, const DownloadProgressFn* progress);

    std::expected<void, IoError> start_next_file();
    // The writer whose turn it is to take a batch of small files or a large file.
    std::size_t next_writer();
    // Hands the batch being filled to the writer and starts an empty one.
    std::expected<void, IoError> send_batch(std::size_t writer);

    const Manifest* manifest_;
    std::vector<PendingFile> pending_;
    std::size_t next_pending_ = 0;
    bool has_current_ = false;
    bool current_skipped_ = false;
    bool current_large_ = false;   // written in pieces by one writer
    std::uint64_t remaining_ = 0;  // bytes the current file still expects
    std::unique_ptr<Batch> batch_;
    std::size_t next_writer_ = 0;
    std::size_t large_writer_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t archive_len_;
    const DownloadProgressFn* progress_;
    std::unique_ptr<Writers> writers_;
};

}  // namespace zembra
