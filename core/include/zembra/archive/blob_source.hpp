#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/file.hpp"

namespace zembra {

// A failed read of a blob source: the I/O error, and the source's own error when it has a richer one (a stored
// backup's reads carry the server's error there, for the caller to recover whole).
struct BlobError {
    IoError io;
    std::any cause;

    BlobError(IoError e) : io(std::move(e)) {}  // implicit: every I/O error is a blob error
    BlobError(IoError e, std::any c) : io(std::move(e)), cause(std::move(c)) {}
};

// A read handle on one stored archive: its total length and reads of byte ranges. The archive reader reads
// through this interface only, so the same reader serves a local file and a stored backup read over the network.
// A handle is used by one thread at a time.
class BlobSource {
public:
    virtual ~BlobSource() = default;

    // The total length of the stored bytes; learnt once and then the same for the life of the handle.
    virtual std::expected<std::uint64_t, BlobError> total_len() = 0;

    // Reads the bytes at [offset, offset + out.size()) into out and returns how many were placed there (from the
    // start of out). Fewer than out.size() only when the stored bytes end early; a range past the end or any other
    // failure is an error.
    virtual std::expected<std::size_t, BlobError> read_range(std::uint64_t offset, std::span<std::uint8_t> out) = 0;

protected:
    BlobSource() = default;
    BlobSource(const BlobSource&) = default;
    BlobSource& operator=(const BlobSource&) = default;
};

// A BlobSource over a file on this PC. Its length is taken at the first total_len() call.
class LocalFileBlob final : public BlobSource {
public:
    // Opens the file for reading (links are followed: the caller names the file it means). `files` must outlive
    // the handle.
    static std::expected<LocalFileBlob, IoError> open(
        const std::filesystem::path& path, const platform::FileSystem& files = platform::system_file_system());

    LocalFileBlob(LocalFileBlob&& other) noexcept = default;
    LocalFileBlob& operator=(LocalFileBlob&& other) noexcept = default;
    LocalFileBlob(const LocalFileBlob&) = delete;
    LocalFileBlob& operator=(const LocalFileBlob&) = delete;
    ~LocalFileBlob() override = default;

    std::expected<std::uint64_t, BlobError> total_len() override;
    std::expected<std::size_t, BlobError> read_range(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    explicit LocalFileBlob(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}

    std::unique_ptr<platform::File> file_;
    std::uint64_t len_ = 0;
    bool len_known_ = false;
};

}  // namespace zembra
