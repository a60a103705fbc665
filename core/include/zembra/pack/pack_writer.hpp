#pragma once

#include <expected>
#include <vector>

#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/manifest/pack_error.hpp"
#include "zembra/pack/pack.hpp"
#include "zembra/pack/pack_progress.hpp"
#include "zembra/platform/file.hpp"

namespace zembra {

// Writes the bytes of every file entry of the items, in order, through the writer, and returns the manifest in
// which each kept file carries its offset and size in the data stream (archive_len set, data_chunks 0). Files
// that vanished or changed since the walk are dropped or kept partly, with a warning on their item. Only a failed
// write (Io) or the cancel flag (Cancelled) ends the pack; the writer is then left unfinished for the caller to
// abandon. Files up to 32 MiB are read whole, ahead of the compressor on threads of the pack's own, and held in
// memory; larger ones are streamed in 1 MiB pieces. The files are opened through `files`, which must allow opens
// from several threads at once; the progress callback is called on the calling thread only.
std::expected<Manifest, PackError> write_pack(std::vector<PackItem> items, const ScanOptions& options,
                                              ArchiveWriter& writer,
                                              const platform::FileSystem& files = platform::system_file_system());

}  // namespace zembra
