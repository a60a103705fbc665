/*
 * Writes bytes to a file through a buffer of fixed capacity. create opens and empties the file,
 * and write_all gathers small writes and hands large ones straight to write_through. flush and
 * sync empty the buffer, and write_through counts the bytes written so it can start write-back of
 * the file in steps.
 */
#include <utility>

#include "zembra/io/byte_writer.hpp"

namespace zembra {

std::expected<BufferedFileWriter, IoError> BufferedFileWriter::create(const std::filesystem::path& path,
                                                                      std::size_t buffer_size,
                                                                      const platform::FileSystem& files) {
    // A link or a special file planted at the path must not redirect or block the write.
    platform::OpenOptions options;
    options.access = platform::OpenAccess::Write;
    options.creation = platform::OpenCreation::CreateOrOpen;
    options.follow_links = false;
    options.non_blocking = true;
    options.regular_only = true;
    auto file = files.open(path, options);
    if (!file) return std::unexpected(std::move(file.error()));
    // CreateOrOpen keeps an existing file's bytes, so truncating drops stale content past the new
    // end.
    if (auto cut = (*file)->truncate(); !cut) return std::unexpected(std::move(cut.error()));
    return BufferedFileWriter(std::move(*file), buffer_size);
}

BufferedFileWriter::BufferedFileWriter(std::unique_ptr<platform::File> file, std::size_t buffer_size)
    : file_(std::move(file)), capacity_(buffer_size) {
    buffer_.reserve(capacity_);
}

std::expected<void, IoError> BufferedFileWriter::write_all(std::span<const std::uint8_t> bytes) {
    // Flushing first keeps the bytes in order. For example, with capacity 4096, 4000 bytes
    // buffered and 200 new, the 4000 are written and then the 200 are buffered. A chunk of at
    // least the capacity skips the buffer.
    if (buffer_.size() + bytes.size() > capacity_) {
        if (auto r = flush(); !r) return r;
    }
    if (bytes.size() >= capacity_) return write_through(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, IoError> BufferedFileWriter::flush() {
    auto r = write_through(buffer_);
    buffer_.clear();
    return r;
}

std::expected<void, IoError> BufferedFileWriter::write_through(std::span<const std::uint8_t> bytes) {
    if (auto r = platform::write_all(*file_, bytes); !r) return r;
    written_ += bytes.size();
    // write_back_ marks how far write-back was started; each time write_back_step more bytes are
    // written, the range from write_back_ to written_ is started.
    if (written_ - write_back_ >= write_back_step) {
        file_->start_write_back(write_back_, written_ - write_back_);
        write_back_ = written_;
    }
    return {};
}

std::expected<void, IoError> BufferedFileWriter::sync() {
    // Flushing first makes the buffered bytes part of what is synced.
    if (auto r = flush(); !r) return r;
    return file_->sync();
}

}  // namespace zembra
