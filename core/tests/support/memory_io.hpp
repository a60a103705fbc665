#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zembra/archive/blob_source.hpp"
#include "zembra/archive/staging_sink.hpp"
#include "zembra/io/byte_writer.hpp"

namespace zembra::test {

using Bytes = std::vector<std::uint8_t>;

// A ByteWriter into memory that can be told to fail after a number of bytes.
class VectorWriter final : public ByteWriter {
public:
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
        if (fail_after && bytes_.size() + bytes.size() > *fail_after)
            return std::unexpected(IoError::other("disk full"));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::expected<void, IoError> flush() override { return {}; }

    Bytes bytes_;
    std::optional<std::size_t> fail_after;
};

// A BlobSource over bytes in memory. It may claim a length other than its bytes' (reads then stop early at the
// end of the bytes) or fail every read; it notes the largest read it answered.
class MemoryBlob final : public BlobSource {
public:
    explicit MemoryBlob(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::expected<std::uint64_t, BlobError> total_len() override { return claimed_len.value_or(bytes_.size()); }
    std::expected<std::size_t, BlobError> read_range(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (fail_reads) return std::unexpected(IoError::other("connection lost"));
        largest_read = std::max(largest_read, out.size());
        const std::uint64_t total = claimed_len.value_or(bytes_.size());
        if (offset > total || out.size() > total - offset)
            return std::unexpected(IoError::other("range out of bounds"));
        const std::size_t n = offset >= bytes_.size() ? 0 : std::min<std::size_t>(out.size(), bytes_.size() - offset);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }

    Bytes bytes_;
    std::optional<std::uint64_t> claimed_len;
    bool fail_reads = false;
    std::size_t largest_read = 0;
};

// A StagingSink that keeps what it is given, in pieces, and can refuse after a number of bytes.
class CollectSink final : public StagingSink {
public:
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
        if (fail_after && bytes_.size() + bytes.size() > *fail_after)
            return std::unexpected(IoError::other("sink full"));
        largest_piece = std::max(largest_piece, bytes.size());
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }

    Bytes bytes_;
    std::size_t largest_piece = 0;
    std::optional<std::size_t> fail_after;
};

}  // namespace zembra::test
