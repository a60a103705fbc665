#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "zembra/archive/blob_source.hpp"
#include "zembra/archive/staging_sink.hpp"
#include "zembra/archive/stream_error.hpp"

namespace zembra {

// A stored archive whose header, trailer and manifest have been read and authenticated.
struct OpenedArchive {
    std::string manifest_json;                     // decompressed manifest, at most 64 MiB; decode it as a Manifest
    std::array<std::uint8_t, 32> header_digest{};  // SHA-256 of the header read at opening
    std::uint64_t data_start = 32;
    std::uint64_t data_end = 0;     // the trailer's manifest offset
    std::uint32_t data_chunks = 0;  // the trailer's data chunk count
};

// Reads and checks the header and trailer, and authenticates and decompresses the manifest. keys is data_key then
// manifest_key; only the manifest key is used here.
std::expected<OpenedArchive, StreamError> open_remote_archive(BlobSource& blob, std::span<const std::uint8_t, 64> keys);

// Reads the data stream chunk by chunk, authenticating and decompressing it, and hands the plaintext to the sink in
// order, in pieces of at most 256 KiB. expected_len is the manifest's archive_len. Memory stays bounded whatever
// the archive's size. The sink may already hold authenticated bytes when a later chunk fails.
std::expected<void, StreamError> read_archive_data(BlobSource& blob, std::span<const std::uint8_t, 64> keys,
                                                   const OpenedArchive& archive, std::uint64_t expected_len,
                                                   StagingSink& sink);

}  // namespace zembra
