#pragma once

// A read handle on one stored backup that reads it by HTTP byte ranges. It learns the total length once, pins the
// ETag of the first reply that carries one, and notices when the stored backup changes while it is being read.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "zembra/archive/blob_source.hpp"
#include "zembra/client/client.hpp"

namespace zembra {

class RemoteBlob final : public BlobSource {
public:
    // Copies the client (sharing its connection pool) and the id; sends nothing.
    RemoteBlob(const ApiClient& client, std::string id);

    // The total length, via remote_blob_len; a failure is client_blob_error of the ClientError.
    std::expected<std::uint64_t, BlobError> total_len() override;
    // Fills all of out with the stored bytes at offset, or fails with client_blob_error of the ClientError.
    std::expected<std::size_t, BlobError> read_range(std::uint64_t offset, std::span<std::uint8_t> out) override;

    // True once a reply showed that the stored backup is no longer the one first seen; never cleared.
    bool changed() const { return changed_; }

private:
    friend std::expected<std::uint64_t, ClientError> remote_blob_len(RemoteBlob& blob);

    std::expected<void, ClientError> apply_etag_rule(const RangeReply& reply);
    std::expected<void, ClientError> read_into(std::uint64_t offset, std::span<std::uint8_t> out);

    ApiClient client_;
    std::string id_;
    std::optional<std::uint64_t> cached_len_;
    std::optional<std::string> pinned_etag_;
    bool changed_ = false;
};

// The total length: one suffix request for the trailer ("bytes=-48") the first time, none afterwards. A server that
// ignores the Range header has its whole reply counted, not kept.
std::expected<std::uint64_t, ClientError> remote_blob_len(RemoteBlob& blob);

// An I/O error with the ClientError's display text: of the ClientError's own kind when it is Io, else Other.
IoError client_error_to_io(const ClientError& error);
// The blob error of a failed server read: client_error_to_io of the error, carrying the ClientError itself.
BlobError client_blob_error(ClientError error);
// The ClientError a failed blob read carried (in a StreamError's or BlobError's cause), or none.
const ClientError* client_error_in(const std::any& cause);

// Runs read (a callable taking a RemoteBlob&, returning an expected) on a fresh handle on the stored backup of id.
// When it fails after the backup was replaced on the server meanwhile, it runs once more from the start on another
// fresh handle; when that one fails after a change too, the result is changed_twice() as the error.
template <class Read, class ChangedTwice>
auto read_once_more_if_changed(const ApiClient& client, const std::string& id, Read&& read,
                               ChangedTwice&& changed_twice) -> std::invoke_result_t<Read&, RemoteBlob&> {
    for (int attempt = 0;; ++attempt) {
        RemoteBlob blob(client, id);
        auto result = read(blob);
        if (result || !blob.changed()) return result;
        if (attempt == 1) return std::unexpected(changed_twice());
    }
}

// Parses "bytes {start}-{end}/{total}" with start <= end < total; none for anything else.
struct ContentRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view header);

}  // namespace zembra
