#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zembra/archive/archive_keys.hpp"
#include "zembra/archive/stream_error.hpp"
#include "zembra/io/byte_writer.hpp"
#include "zembra/io/io_error.hpp"

namespace zembra {

// Writes the encrypted archive container in one forward pass: header, the data stream (the bytes given to
// write(), compressed and sealed in 1 MiB chunks), the sealed manifest and the trailer. Not copyable; called from
// one thread at a time. Inside, zstd compresses on worker threads and the chunks are sealed and written on a thread
// of the writer's own, so a failure of out may show at a later call than the write() whose bytes met it.
class ArchiveWriter {
public:
    // Gives the manifest JSON once the data stream is complete, told the data chunk count and the number of
    // plaintext bytes written. Returning no bytes means the caller could not build it (it keeps the reason).
    using ManifestCallback = std::function<std::string(std::uint32_t data_chunks, std::uint64_t archive_len)>;
    // Takes the manifest JSON in pieces, in order.
    using ManifestOutput = std::function<void(std::string_view piece)>;
    // Like ManifestCallback, but hands the JSON to out in pieces as it is made, so a large manifest's text is
    // compressed as it comes and never held whole.
    using ManifestWriter =
        std::function<void(std::uint32_t data_chunks, std::uint64_t archive_len, const ManifestOutput& out)>;

    // The longest manifest JSON the format holds: finish() fails with TooLarge "manifest" past it.
    static constexpr std::size_t max_manifest_json = 64u << 20;

    // Writes the header to out at once. out must remain live while the writer is in use; the writer keeps its own
    // copies of the keys.
    static std::expected<ArchiveWriter, StreamError> create(ByteWriter& out, const ArchiveKeys& keys);

    ArchiveWriter(ArchiveWriter&&) noexcept;
    ArchiveWriter& operator=(ArchiveWriter&&) noexcept;
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    // An unfinished writer leaves out holding a header and some data chunks: not a valid container. Waits for
    // the chunk being written to out, if any.
    ~ArchiveWriter();

    // Adds all of bytes to the data stream, or fails (after which the output is not a valid container). A
    // finished writer takes nothing more.
    std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);

    // Compresses everything written so far and waits until out holds it, but the last chunk (sealed only by
    // finish()); fails with the first failure of out. The data stream stays open.
    std::expected<void, IoError> flush();

    // Plaintext bytes accepted by write() so far.
    std::uint64_t archive_len() const;

    // Ends the data stream, seals the manifest the callback returns, writes the trailer and flushes out.
    // Closing or syncing the file stays with the caller. A second call fails with the I/O error "not finished".
    std::expected<void, StreamError> finish(const ManifestCallback& manifest) &&;
    std::expected<void, StreamError> finish(const ManifestWriter& manifest) &&;

private:
    struct State;
    explicit ArchiveWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zembra
