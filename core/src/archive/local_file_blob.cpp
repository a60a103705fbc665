/*
 * Presents a local file as a blob read by offset. open opens the file through
 * platform::FileSystem, and total_len asks for the file's size once and caches it. read_range
 * checks each request against that size and then repeats positioned reads until the buffer is full
 * or a read returns nothing.
 */
#include <utility>

#include "zembra/archive/blob_source.hpp"

namespace zembra {

std::expected<LocalFileBlob, IoError> LocalFileBlob::open(const std::filesystem::path& path,
                                                          const platform::FileSystem& files) {
    auto file = files.open(path, platform::OpenOptions{});
    if (!file) return std::unexpected(std::move(file.error()));
    return LocalFileBlob(std::move(*file));
}

std::expected<std::uint64_t, BlobError> LocalFileBlob::total_len() {
    // Only a successful size is cached; a failed info call is tried again on the next call, and
    // later growth of the file is not seen.
    if (!len_known_) {
        auto info = file_->info();
        if (!info) return std::unexpected(std::move(info.error()));
        len_ = info->size;
        len_known_ = true;
    }
    return len_;
}

std::expected<std::size_t, BlobError> LocalFileBlob::read_range(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    auto total = total_len();
    if (!total) return std::unexpected(total.error());
    // Written as a subtraction so that offset + size cannot overflow: with total 100 and offset
    // 90, a 20-byte read fails because 20 > 10.
    if (offset > *total || out.size() > *total - offset) return std::unexpected(IoError::other("range out of bounds"));
    std::size_t got = 0;
    while (got < out.size()) {
        auto n = file_->read_at(offset + got, out.subspan(got));
        if (!n) return std::unexpected(std::move(n.error()));
        // A zero-byte read ends the loop early and returns a short count, so callers compare the
        // result with the size they asked for, as verify_upload does.
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

}  // namespace zembra
