#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/file.hpp"

namespace zembra {

// A forward-only sink of bytes (the archive writer's output).
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Takes all of bytes or fails.
    virtual std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) = 0;
    // Pushes anything buffered to its destination.
    virtual std::expected<void, IoError> flush() = 0;

protected:
    ByteWriter() = default;
    ByteWriter(const ByteWriter&) = default;
    ByteWriter& operator=(const ByteWriter&) = default;
};

// A file written through a buffer. Bytes still buffered when it is destroyed are dropped: call flush(). The system
// is asked to start writing the file's bytes to the disk as they pile up, so that sync() finds little left to do.
class BufferedFileWriter final : public ByteWriter {
public:
    static constexpr std::size_t default_buffer_size = 1 << 20;
    // Bytes written between two requests to start writing them to the disk.
    static constexpr std::uint64_t write_back_step = 8 << 20;

    // Creates the file, or truncates an existing regular file, readable and writable by its owner only. A link or
    // a special file at the path is refused. `files` must outlive the writer.
    static std::expected<BufferedFileWriter, IoError> create(
        const std::filesystem::path& path, std::size_t buffer_size = default_buffer_size,
        const platform::FileSystem& files = platform::system_file_system());

    BufferedFileWriter(BufferedFileWriter&& other) noexcept = default;
    BufferedFileWriter& operator=(BufferedFileWriter&& other) noexcept = default;
    BufferedFileWriter(const BufferedFileWriter&) = delete;
    BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
    ~BufferedFileWriter() override = default;

    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override;
    std::expected<void, IoError> flush() override;
    // Flushes, then makes the file's contents durable.
    std::expected<void, IoError> sync();

private:
    BufferedFileWriter(std::unique_ptr<platform::File> file, std::size_t buffer_size);
    // Writes bytes to the file straight away.
    std::expected<void, IoError> write_through(std::span<const std::uint8_t> bytes);

    std::unique_ptr<platform::File> file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t capacity_ = 0;
    std::uint64_t written_ = 0;     // bytes handed to the file
    std::uint64_t write_back_ = 0;  // of them, those the disk was asked to take
};

}  // namespace zembra
