/*
 * Builds the encrypted backup blob on disk and reads its manifest back. pack_pending_blob streams
 * the pack items into an ArchiveWriter over a buffered file. It then finishes the archive through
 * a callback that records the chunk count and archive length and writes the manifest JSON, syncs
 * the file, and returns the file's size with the manifest. read_blob_manifest opens the same blob
 * with keys derived the same way and parses its manifest JSON.
 */
#include <optional>

#include <fmt/format.h>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/io/byte_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/pack_writer.hpp"
#include "zembra/platform/files.hpp"

namespace zembra {
namespace {

// StreamError has no PackError counterpart, so its display text is carried as an io error.
PackError container_failure(const StreamError& e) { return PackError::from_io(IoError::other(e.display())); }

}  // namespace

std::expected<PackedBlob, PackError> pack_pending_blob(const std::filesystem::path& blob_path,
                                                       std::vector<PackItem> items, const ScanOptions& options,
                                                       const DerivedKeys& keys) {
    const ArchiveKeys archive_keys(keys);
    auto file = BufferedFileWriter::create(blob_path);
    if (!file) return std::unexpected(PackError::from_io(std::move(file.error())));
    auto writer = ArchiveWriter::create(*file, archive_keys);
    if (!writer) return std::unexpected(container_failure(writer.error()));

    auto manifest = write_pack(std::move(items), options, *writer);
    if (!manifest) return std::unexpected(std::move(manifest.error()));

    std::optional<PackError> manifest_failure;
    // finish calls back with the final chunk count and length. The callback returns nothing, so a
    // manifest write failure is kept in manifest_failure and only checked after finish reports its
    // own result.
    auto finished = std::move(*writer).finish(ArchiveWriter::ManifestWriter(
        [&](std::uint32_t data_chunks, std::uint64_t archive_len, const ArchiveWriter::ManifestOutput& out) {
            // Stored on the manifest as well so that the manifest returned in PackedBlob carries
            // the same counts as the one written into the archive.
            manifest->data_chunks = data_chunks;
            manifest->archive_len = archive_len;
            if (auto written = write_manifest_json(*manifest, data_chunks, archive_len, out); !written)
                manifest_failure = std::move(written.error());
        }));
    if (!finished) return std::unexpected(container_failure(finished.error()));
    if (manifest_failure) {
        return std::unexpected(PackError::from_io(
            IoError::other(fmt::format("cannot build the manifest: {}", manifest_failure->display()))));
    }
    // Durable before it is uploaded: a resumed upload trusts the parts it has not sent yet to be on disk.
    if (auto synced = file->sync(); !synced) return std::unexpected(PackError::from_io(std::move(synced.error())));
    // The size reported is the file system's size after the sync, not a count kept by the writer.
    auto status = platform::file_status(blob_path);
    if (!status) return std::unexpected(PackError::from_io(std::move(status.error())));
    return PackedBlob{status->size, std::move(*manifest)};
}

std::expected<Manifest, CoreError> read_blob_manifest(const std::filesystem::path& blob_path, const DerivedKeys& keys) {
    auto blob = LocalFileBlob::open(blob_path);
    if (!blob) return std::unexpected(CoreError::from_io(std::move(blob.error())));
    const ArchiveKeys archive_keys(keys);
    auto reader = ArchiveReader::open(*blob, archive_keys);
    if (!reader) return std::unexpected(CoreError::message(reader.error().display()));
    auto manifest = read_manifest_json(reader->manifest_json());
    // The parser's own error detail is dropped; only a fixed message is returned.
    if (!manifest) return std::unexpected(CoreError::message("the manifest is not valid"));
    return std::move(*manifest);
}

}  // namespace zembra
