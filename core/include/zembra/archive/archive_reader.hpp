#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "zembra/archive/archive_keys.hpp"
#include "zembra/archive/blob_source.hpp"
#include "zembra/archive/staging_sink.hpp"
#include "zembra/archive/stream_error.hpp"

namespace zembra {

// The length of the container's trailer: the last bytes of every archive, whose copy on the server tells that an
// upload arrived whole.
inline constexpr std::size_t archive_trailer_size = 48;

// What opening a stored archive found in its header, trailer and manifest.
struct OpenedArchive {
    std::string manifest_json;                     // decompressed manifest, at most 64 MiB; decode it as a Manifest
    std::array<std::uint8_t, 32> header_digest{};  // SHA-256 of the header read at opening
    std::uint64_t data_start = 32;
    std::uint64_t data_end = 0;     // the trailer's manifest offset
    std::uint32_t data_chunks = 0;  // the trailer's data chunk count
};

// Reads one stored archive: opening authenticates its manifest, and the data stream is read after. Not copyable;
// called from one thread (reading the data stream fetches and opens chunks on a thread of its own, which alone uses
// the blob until the read returns).
class ArchiveReader {
public:
    // Reads and checks the header and trailer, and authenticates and decompresses the manifest (with the manifest
    // key only). blob and keys must remain live while the reader is in use.
    static std::expected<ArchiveReader, StreamError> open(BlobSource& blob, const ArchiveKeys& keys);

    ArchiveReader(ArchiveReader&&) noexcept = default;
    ArchiveReader& operator=(ArchiveReader&&) noexcept = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader() = default;

    const OpenedArchive& opened() const { return opened_; }
    const std::string& manifest_json() const { return opened_.manifest_json; }
    // Hands over the manifest text and keeps none: once decoded it need not stay in memory while the data is read.
    std::string take_manifest_json() { return std::exchange(opened_.manifest_json, {}); }

    // Reads the data stream chunk by chunk, authenticating and decompressing it, and hands the plaintext to the sink
    // in order, in pieces of at most 256 KiB; each chunk is authenticated whole before any of its bytes is used, and
    // fetching and opening run a few chunks ahead of decompressing. expected_len is the manifest's archive_len. Memory
    // stays bounded whatever the archive's size. The sink may already hold authenticated bytes when a later chunk
    // fails. A header that changed since opening is Corrupt.
    std::expected<void, StreamError> read_data(std::uint64_t expected_len, StagingSink& sink);

private:
    ArchiveReader(BlobSource& blob, const ArchiveKeys& keys, OpenedArchive opened)
        : blob_(&blob), keys_(&keys), opened_(std::move(opened)) {}

    BlobSource* blob_;
    const ArchiveKeys* keys_;
    OpenedArchive opened_;
};

}  // namespace zembra
