#include "zembra/restore/stage.hpp"

#include <array>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/client/remote_blob.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/platform/private_dir.hpp"
#include "zembra/platform/process_ids.hpp"
#include "zembra/platform/random.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

constexpr int name_attempts = 16;

// What one read of the stored backup hands on: the folder is filled, these describe it.
struct StagedRead {
    Manifest manifest;
    StageValidation validation;
};

struct StageContext {
    const fs::path& dir;
    const DownloadProgressFn& progress;
    const CancelRaisedFn& cancelled;
    const ArchiveKeys& keys;

    void report(DownloadProgress p) const {
        if (progress) progress(p);
    }

    // The failure, marked by whether the cancel had been raised when it arose: as the sink's writer that failed saw
    // it (`seen`), or else now, as the failure reaches this thread.
    std::unexpected<StageError> fail(StageError error, std::optional<bool> seen = std::nullopt) const {
        error.after_cancel = seen ? *seen : cancelled && cancelled();
        return std::unexpected(std::move(error));
    }
};

// Removes the staging folder when the stack unwinds through stage_backup_into (a cancel thrown by the progress
// callback).
class RemoveOnUnwind {
public:
    explicit RemoveOnUnwind(fs::path dir) : dir_(std::move(dir)) {}
    ~RemoveOnUnwind() {
        if (!armed_) return;
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    RemoveOnUnwind(const RemoveOnUnwind&) = delete;
    RemoveOnUnwind& operator=(const RemoveOnUnwind&) = delete;
    void disarm() { armed_ = false; }

private:
    fs::path dir_;
    bool armed_ = true;
};

StageError io_error(const std::error_code& ec) { return StageError::from_io(IoError::from_errno(ec.value())); }

// Removes everything inside dir, leaving the folder itself. A folder that is gone stays gone: it was removed under
// the running stage (at an exit), and must not come back with decrypted data in it.
std::error_code empty_dir(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries)
        if (!ec) fs::remove_all(entry, ec);
    return ec;
}

// A failed ranged read is the server's own error, carried through the archive reader.
StageError read_error(StreamError error) {
    if (const ClientError* client_error = client_error_in(error.cause)) return StageError::from_client(*client_error);
    return StageError::from_stream(std::move(error));
}

std::expected<StagedRead, StageError> read_stored_archive(const StageContext& ctx, RemoteBlob& blob) {
    if (auto ec = empty_dir(ctx.dir)) return ctx.fail(io_error(ec));  // every attempt starts empty
    ctx.report({0, 0, false});

    auto reader = ArchiveReader::open(blob, ctx.keys);
    if (!reader) return ctx.fail(read_error(std::move(reader.error())));
    // The text goes as soon as it is decoded: only the parsed manifest is needed while the data is written.
    auto manifest = read_manifest_json(reader->take_manifest_json());
    if (!manifest) return ctx.fail(StageError::manifest_json(manifest.error().display()));
    auto validation = validate_manifest_for_staging(*manifest, reader->opened().data_chunks);
    if (!validation) return ctx.fail(std::move(validation.error()));

    auto sink = StagingFolderSink::create(ctx.dir, *manifest, *validation, &ctx.progress,
                                          platform::system_file_system(), &ctx.cancelled);
    if (!sink) return ctx.fail(StageError::from_io(std::move(sink.error())));
    ctx.report({0, manifest->archive_len, true});
    // Marked while the sink still runs, before its writers stop and the folder goes; a writer that failed first
    // (a full disk, the folder removed at an exit) was looked at as it failed.
    if (auto read = reader->read_data(manifest->archive_len, *sink); !read)
        return ctx.fail(read_error(std::move(read.error())), sink->writers_failed_after_cancel());
    if (auto finished = sink->finish(); !finished)
        return ctx.fail(StageError::from_io(std::move(finished.error())), sink->writers_failed_after_cancel());
    return StagedRead{std::move(*manifest), std::move(*validation)};
}

}  // namespace

fs::path staging_root_dir() {
    if (auto runtime = platform::user_runtime_dir()) return *runtime / "zembra-staging";
    return platform::temp_dir();
}

std::expected<fs::path, IoError> create_staging_dir(const fs::path& root) {
    if (auto ec = platform::create_private_dirs(root)) return std::unexpected(IoError::from_errno(ec.value()));
    const std::string owner =
        fmt::format("{}{}-{}-", staging_dir_prefix, platform::pid_namespace_id(), platform::current_process_id());
    std::error_code taken;
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::array<std::uint8_t, 8> random{};
        if (!platform::os_random_fill(random))
            return std::unexpected(IoError::other("the system's random source failed"));
        fs::path dir = root / (owner + hex_string(random));
        const std::error_code ec = platform::create_private_dir(dir);
        if (ec == std::errc::file_exists) {
            taken = ec;
            continue;
        }
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
        // Made by us just now; checked all the same before decrypted data goes in.
        if (!platform::is_private_dir(dir))
            return std::unexpected(IoError::other(fmt::format("{} is not a private folder of ours", dir.string())));
        return dir;
    }
    return std::unexpected(IoError::from_errno(taken.value()));
}

std::expected<StagedBackup, StageError> stage_backup(const ApiClient& client, const DerivedKeys& keys,
                                                     const fs::path& root, const DownloadProgressFn& progress) {
    auto dir = create_staging_dir(root);
    if (!dir) return std::unexpected(StageError::from_io(std::move(dir.error())));
    return stage_backup_into(client, keys, *dir, progress);
}

std::expected<StagedBackup, StageError> stage_backup_into(const ApiClient& client, const DerivedKeys& keys,
                                                          const fs::path& staging_dir,
                                                          const DownloadProgressFn& progress,
                                                          const CancelRaisedFn& cancelled) {
    RemoveOnUnwind guard(staging_dir);
    const ArchiveKeys archive_keys(keys);
    const StageContext ctx{staging_dir, progress, cancelled, archive_keys};
    // The second read's failure is what ChangedTwice replaces: it keeps that failure's mark.
    bool last_after_cancel = false;
    auto result = read_once_more_if_changed(
        client, std::string(keys.id.view()),
        [&](RemoteBlob& blob) {
            auto read = read_stored_archive(ctx, blob);
            if (!read) last_after_cancel = read.error().after_cancel;
            return read;
        },
        [&] {
            StageError changed = StageError::changed_twice();
            changed.after_cancel = last_after_cancel;
            return changed;
        });
    guard.disarm();

    if (result)
        return StagedBackup{staging_dir, std::move(result->manifest), std::move(result->validation.notes),
                            std::move(result->validation.skipped)};
    std::error_code removal;
    fs::remove_all(staging_dir, removal);
    if (removal && removal != std::errc::no_such_file_or_directory)
        return std::unexpected(StageError::cleanup_failed(std::move(result.error()), staging_dir.string(),
                                                          IoError::from_errno(removal.value())));
    return std::unexpected(std::move(result.error()));
}

}  // namespace zembra
