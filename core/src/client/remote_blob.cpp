/*
 * Reads a backup stored on the server as a random-access blob through HTTP range requests. The
 * total length is learned once, from a suffix read the size of the archive trailer, and cached.
 * Each later read asks for an exact byte range and checks the status, Content-Range and length
 * against that cached total. The first ETag seen is pinned; a different ETag, or a 416 after
 * pinning, marks the blob as changed and fails with `etag_changed`. Client errors reach blob
 * callers as a BlobError that carries an IoError view together with the ClientError.
 */
#include "zembra/client/remote_blob.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// The suffix read fetches exactly the trailer, so the length probe moves no more than that.
constexpr std::uint64_t suffix_len = archive_trailer_size;

std::unexpected<ClientError> protocol(const char* text) { return std::unexpected(ClientError::protocol(text)); }

std::string_view trim_ascii_blanks(std::string_view v) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    return v;
}

std::expected<ContentRange, ClientError> content_range_of(const RangeReply& reply) {
    // A 206 is only usable with a Content-Range to check against.
    if (!reply.content_range) return protocol("206 without Content-Range");
    auto parsed = parse_content_range(*reply.content_range);
    if (!parsed) return protocol("bad Content-Range");
    return *parsed;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view header) {
    std::string_view text = trim_ascii_blanks(header);
    constexpr std::string_view unit = "bytes ";
    if (!text.starts_with(unit)) return std::nullopt;
    text.remove_prefix(unit.size());
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view span = text.substr(0, slash);
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = parse_u64_decimal(span.substr(0, dash));
    auto end = parse_u64_decimal(span.substr(dash + 1));
    auto total = parse_u64_decimal(text.substr(slash + 1));
    if (!start || !end || !total || *start > *end || *end >= *total) return std::nullopt;
    return ContentRange{*start, *end, *total};
}

RemoteBlob::RemoteBlob(const ApiClient& client, std::string id) : client_(client), id_(std::move(id)) {}

// A reply without an ETag passes and pins nothing. Once `changed_` is set, it stays set.
std::expected<void, ClientError> RemoteBlob::apply_etag_rule(const RangeReply& reply) {
    if (!reply.etag) return {};
    if (!pinned_etag_) {
        pinned_etag_ = reply.etag;
        return {};
    }
    if (*reply.etag != *pinned_etag_) {
        changed_ = true;
        return std::unexpected(ClientError::etag_changed());
    }
    return {};
}

std::expected<std::uint64_t, ClientError> remote_blob_len(RemoteBlob& blob) {
    // After one successful probe, the length is never asked for again, so later reads compare
    // against this first total.
    if (blob.cached_len_) return *blob.cached_len_;
    // Only the trailer is kept: a server that sends the whole backup instead has it counted, not held.
    auto reply = get_with_range(blob.client_, blob.id_, fmt::format("bytes=-{}", suffix_len),
                                RangeBodyLimit{suffix_len, std::numeric_limits<std::uint64_t>::max()});
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (auto ok = blob.apply_etag_rule(*reply); !ok) return std::unexpected(std::move(ok.error()));

    std::uint64_t len = 0;
    // A 200 means the whole blob was sent; body_len counted every byte while only the trailer was
    // kept, so it is the total length.
    if (reply->status == 200) {
        len = reply->body_len;
    } else if (reply->status == 206) {
        auto range = content_range_of(*reply);
        if (!range) return std::unexpected(std::move(range.error()));
        // The range must reach the last byte and its span must match the bytes received. For a
        // blob of 40 bytes shorter than the trailer, "bytes 0-39/40" with 40 bytes passes and
        // gives length 40.
        if (range->end + 1 != range->total || range->end - range->start + 1 != reply->body_len) {
            return protocol("unexpected Content-Range");
        }
        len = range->total;
    } else {
        return protocol("unexpected status for suffix read");
    }
    blob.cached_len_ = len;
    return len;
}

IoError client_error_to_io(const ClientError& error) {
    // The IoError kind is kept only when the wrapped error came from I/O; otherwise it is Other.
    // The text is the client error's display form.
    return IoError{error.kind == ClientError::Kind::Io ? error.io.kind : IoError::Kind::Other, error.display()};
}

BlobError client_blob_error(ClientError error) {
    IoError io = client_error_to_io(error);
    return BlobError(std::move(io), std::move(error));
}

const ClientError* client_error_in(const std::any& cause) { return std::any_cast<ClientError>(&cause); }

std::expected<std::uint64_t, BlobError> RemoteBlob::total_len() {
    auto len = remote_blob_len(*this);
    if (!len) return std::unexpected(client_blob_error(std::move(len.error())));
    return *len;
}

std::expected<std::size_t, BlobError> RemoteBlob::read_range(std::uint64_t offset, std::span<std::uint8_t> out) {
    // An empty buffer returns 0 without any request, even before the length is known.
    if (out.empty()) return 0;
    if (auto ok = read_into(offset, out); !ok) return std::unexpected(client_blob_error(std::move(ok.error())));
    return out.size();
}

std::expected<void, ClientError> RemoteBlob::read_into(std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::uint64_t len = out.size();
    auto total = remote_blob_len(*this);
    if (!total) return std::unexpected(std::move(total.error()));
    // The first test rules out wrapping in `offset + len`. Offset 100 and length 50 against a
    // total of 120 gives 150 > 120, so it is out of bounds.
    if (offset > std::numeric_limits<std::uint64_t>::max() - len || offset + len > *total) {
        return protocol("range out of bounds");
    }
    const std::uint64_t last = offset + len - 1;
    // Nothing beyond the asked length is taken: a longer body cuts the transfer.
    auto reply = get_with_range(client_, id_, fmt::format("bytes={}-{}", offset, last), RangeBodyLimit{len, len});
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (auto ok = apply_etag_rule(*reply); !ok) return ok;

    if (reply->status == 200) {
        // A server that ignores Range is accepted only when the requested range is the whole blob.
        if (offset != 0 || len != *total) return protocol("server ignored the Range header");
    } else if (reply->status == 416) {
        // A 416 after an ETag was pinned is taken as the blob having changed beneath the cached
        // length.
        if (pinned_etag_) {
            changed_ = true;
            return std::unexpected(ClientError::etag_changed());
        }
        return protocol("range not satisfiable");
    } else if (reply->status == 206) {
        auto range = content_range_of(*reply);
        if (!range) return std::unexpected(std::move(range.error()));
        if (range->start != offset || range->end != last || range->total != *total) {
            return protocol("unexpected Content-Range");
        }
    } else {
        return protocol("unexpected status for range read");
    }
    // The body must be exactly the asked length, both counted and kept; an overflow means more
    // came than was asked for.
    if (reply->overflow || reply->body_len != len || reply->body.size() != len) {
        return protocol("range response has the wrong length");
    }
    std::memcpy(out.data(), reply->body.data(), out.size());
    return {};
}

}  // namespace zembra
