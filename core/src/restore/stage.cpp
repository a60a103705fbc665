#include "zembra/restore/stage.hpp"

#include <array>
#include <system_error>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/client/remote_blob.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/platform/private_dir.hpp"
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
    const ArchiveKeys& keys;

    void report(DownloadProgress p) const {
        if (progress) progress(p);
    }
};

// Removes the staging folder when the stack unwinds through stage_backup (a cancel thrown by the progress callback).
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

// A failed ranged read is the server's own error, carried through the archive reader.
StageError read_error(StreamError error) {
    if (const ClientError* client_error = client_error_in(error.cause)) return StageError::from_client(*client_error);
    return StageError::from_stream(std::move(error));
}

std::expected<StagedRead, StageError> read_stored_archive(const StageContext& ctx, RemoteBlob& blob) {
    std::error_code ignored;
    fs::remove_all(ctx.dir, ignored);  // every attempt starts from an empty folder
    if (auto ec = platform::create_private_dir(ctx.dir)) return std::unexpected(io_error(ec));
    ctx.report({0, 0, false});

    auto reader = ArchiveReader::open(blob, ctx.keys);
    if (!reader) return std::unexpected(read_error(std::move(reader.error())));
    // The text goes as soon as it is decoded: only the parsed manifest is needed while the data is written.
    auto manifest = read_manifest_json(reader->take_manifest_json());
    if (!manifest) return std::unexpected(StageError::manifest_json(manifest.error().display()));
    auto validation = validate_manifest_for_staging(*manifest, reader->opened().data_chunks);
    if (!validation) return std::unexpected(std::move(validation.error()));

    auto sink = StagingFolderSink::create(ctx.dir, *manifest, *validation, &ctx.progress);
    if (!sink) return std::unexpected(StageError::from_io(std::move(sink.error())));
    ctx.report({0, manifest->archive_len, true});
    if (auto read = reader->read_data(manifest->archive_len, *sink); !read)
        return std::unexpected(read_error(std::move(read.error())));
    if (auto finished = sink->finish(); !finished)
        return std::unexpected(StageError::from_io(std::move(finished.error())));
    return StagedRead{std::move(*manifest), std::move(*validation)};
}

std::expected<fs::path, StageError> create_staging_dir(const fs::path& root) {
    std::error_code taken;
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::array<std::uint8_t, 8> random{};
        if (!platform::os_random_fill(random))
            return std::unexpected(StageError::from_io(IoError::other("the system's random source failed")));
        fs::path dir = root / (std::string(staging_dir_prefix) + hex_string(random));
        const std::error_code ec = platform::create_private_dir(dir);
        if (!ec) return dir;
        if (ec != std::errc::file_exists) return std::unexpected(io_error(ec));
        taken = ec;
    }
    return std::unexpected(io_error(taken));
}

}  // namespace

fs::path staging_root_dir() { return platform::per_user_dir("zembra-staging"); }

std::expected<StagedBackup, StageError> stage_backup(const ApiClient& client, const DerivedKeys& keys,
                                                     const fs::path& root, const DownloadProgressFn& progress) {
    if (auto made = platform::ensure_private_dir(root); !made)
        return std::unexpected(StageError::from_io(IoError::other(std::move(made.error()))));
    auto dir = create_staging_dir(root);
    if (!dir) return std::unexpected(std::move(dir.error()));

    RemoveOnUnwind guard(*dir);
    const ArchiveKeys archive_keys(keys);
    const StageContext ctx{*dir, progress, archive_keys};
    auto result = read_once_more_if_changed(
        client, std::string(keys.id.view()), [&](RemoteBlob& blob) { return read_stored_archive(ctx, blob); },
        [] { return StageError::changed_twice(); });
    guard.disarm();

    if (result)
        return StagedBackup{std::move(*dir), std::move(result->manifest), std::move(result->validation.notes),
                            std::move(result->validation.skipped)};
    std::error_code removal;
    fs::remove_all(*dir, removal);
    if (removal && removal != std::errc::no_such_file_or_directory)
        return std::unexpected(
            StageError::cleanup_failed(std::move(result.error()), dir->string(), IoError::from_errno(removal.value())));
    return std::unexpected(std::move(result.error()));
}

}  // namespace zembra
