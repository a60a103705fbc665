#pragma once

// A read handle on one stored backup that reads it by HTTP byte ranges. It learns the total length once, pins the
// ETag of the first reply that carries one, and notices when the stored backup changes while it is being read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "zembra/archive/blob_source.hpp"
#include "zembra/client/client.hpp"

namespace zembra {

class RemoteBlob final : public BlobSource {
public:
    // Copies the client (sharing its connection pool) and the id; sends nothing.
    RemoteBlob(const ApiClient& client, std::string id);

    // The total length, via remote_blob_len; an error goes through client_error_to_io.
    std::expected<std::uint64_t, IoError> total_len() override;
    // Fills all of out with the stored bytes at offset, or fails (through client_error_to_io).
    std::expected<std::size_t, IoError> read_range(std::uint64_t offset, std::span<std::uint8_t> out) override;

    // True once a reply showed that the stored backup is no longer the one first seen; never cleared.
    bool changed() const { return changed_; }
    const std::optional<ClientError>& last_error() const { return last_error_; }
    // The last error a read turned into an I/O error, leaving none.
    std::optional<ClientError> take_last_error();

private:
    friend std::expected<std::uint64_t, ClientError> remote_blob_len(RemoteBlob& blob);
    friend IoError client_error_to_io(RemoteBlob& blob, ClientError error);

    std::expected<void, ClientError> apply_etag_rule(const RangeReply& reply);
    std::expected<void, ClientError> read_into(std::uint64_t offset, std::span<std::uint8_t> out);

    ApiClient client_;
    std::string id_;
    std::optional<std::uint64_t> cached_len_;
    std::optional<std::string> pinned_etag_;
    std::optional<ClientError> last_error_;
    bool changed_ = false;
};

// The total length: one suffix request ("bytes=-48") the first time, none afterwards. A server that ignores the
// Range header has its whole reply counted, not kept.
std::expected<std::uint64_t, ClientError> remote_blob_len(RemoteBlob& blob);

// An I/O error with the ClientError's display text (of the ClientError's own kind when it is Io, else Other);
// the ClientError becomes the blob's last error.
IoError client_error_to_io(RemoteBlob& blob, ClientError error);

// Parses "bytes {start}-{end}/{total}" with start <= end < total; none for anything else.
struct ContentRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view header);

}  // namespace zembra
