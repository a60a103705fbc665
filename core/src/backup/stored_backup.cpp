/*
 * Reads the manifest of the backup stored on the server and checks a finished upload against the
 * local blob. open_stored_manifest opens the remote archive through read_once_more_if_changed,
 * whose second callback builds the failure that read_stored_manifest reports as the backup
 * changing twice. verify_upload compares the stored length with the uploaded size and then
 * compares the last trailer_len bytes on both sides.
 */
#include <array>

#include <fmt/format.h>

#include "zembra/archive/blob_source.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/client/remote_blob.hpp"
#include "zembra/manifest/manifest_json.hpp"

namespace zembra {
namespace {

// Widened to 64 bits so that it compares and subtracts directly with blob sizes.
constexpr std::uint64_t trailer_len = archive_trailer_size;

CoreError cannot_read_to_verify(const IoError& e) {
    return CoreError::message(fmt::format("cannot read the stored backup to verify the upload: {}", e.display()));
}

}  // namespace

std::expected<OpenedArchive, StoredArchiveFailure> open_stored_manifest(const ApiClient& client, std::string_view id,
                                                                        const ArchiveKeys& keys) {
    return read_once_more_if_changed(
        client, std::string(id),
        [&](RemoteBlob& blob) -> std::expected<OpenedArchive, StoredArchiveFailure> {
            auto reader = ArchiveReader::open(blob, keys);
            // changed_twice is false here: the archive itself failed to open, and the reader's
            // error is kept for the message.
            if (!reader) return std::unexpected(StoredArchiveFailure{false, std::move(reader.error())});
            return reader->opened();
        },
        [] {
            return StoredArchiveFailure{true, {}};
        });
}

std::expected<Manifest, CoreError> read_stored_manifest(const ApiClient& client, const DerivedKeys& keys) {
    const ArchiveKeys archive_keys(keys);
    auto opened = open_stored_manifest(client, keys.id.view(), archive_keys);
    if (!opened) {
        if (opened.error().changed_twice) {
            return std::unexpected(CoreError::message("the backup changed twice while it was being read; try again"));
        }
        return std::unexpected(
            CoreError::message(fmt::format("cannot read the stored manifest: {}", opened.error().error.display())));
    }
    auto manifest = read_manifest_json(opened->manifest_json);
    if (!manifest) return std::unexpected(CoreError::message("the stored manifest is not valid"));
    return std::move(*manifest);
}

std::expected<void, CoreError> verify_upload(const ApiClient& client, std::string_view id,
                                             const std::filesystem::path& blob_path, std::uint64_t size) {
    // size is the length the caller uploaded; the trailer offset below, size - trailer_len, needs
    // size >= trailer_len to not wrap.
    if (size < trailer_len) return std::unexpected(CoreError::message("the local blob is too small to verify"));
    std::array<std::uint8_t, trailer_len> local{};
    auto file = LocalFileBlob::open(blob_path);
    if (!file) return std::unexpected(CoreError::from_io(std::move(file.error())));
    // read_range rejects a range past the file's end, so a local file shorter than size fails here
    // as an io error.
    auto got = file->read_range(size - trailer_len, local);
    if (!got) return std::unexpected(CoreError::from_io(std::move(got.error().io)));
    if (*got != trailer_len) {
        return std::unexpected(
            CoreError::from_io(IoError{IoError::Kind::UnexpectedEof, "failed to fill whole buffer"}));
    }

    RemoteBlob blob(client, std::string(id));
    auto stored_len = remote_blob_len(blob);
    if (!stored_len) return std::unexpected(cannot_read_to_verify(client_error_to_io(stored_len.error())));
    // The lengths are compared first so that size - trailer_len names the same bytes in both
    // blobs.
    if (*stored_len != size) {
        return std::unexpected(CoreError::message(
            fmt::format("VERIFICATION FAILED: the stored backup is {} bytes but the upload was {} bytes. Do not rely "
                        "on this backup; run the update again",
                        *stored_len, size)));
    }
    std::array<std::uint8_t, trailer_len> stored{};
    auto read = blob.read_range(size - trailer_len, stored);
    if (!read) return std::unexpected(cannot_read_to_verify(read.error().io));
    // Only the trailing trailer_len bytes are compared, not the whole blob; a short remote read
    // counts as a difference.
    if (*read != trailer_len || stored != local) {
        return std::unexpected(CoreError::message(
            "VERIFICATION FAILED: the end of the stored backup differs from what was uploaded. Do not rely on this "
            "backup; run the update again"));
    }
    return {};
}

}  // namespace zembra
