/*
 * Writes a capture file through the given file system. It opens the file for writing, creating or
 * truncating it, writes every byte and then closes it. A failure at any of these three stages
 * becomes an Io CaptureError that starts with the path.
 */
#include "repo/capture_file.hpp"

#include <fmt/format.h>

namespace zembra::capture {

namespace {

CaptureError io_error(const std::filesystem::path& path, const IoError& error) {
    return CaptureError::io(fmt::format("{}: {}", path.native(), error.display()));
}

}  // namespace

std::expected<void, CaptureError> write_capture_file(const std::filesystem::path& path, std::string_view bytes,
                                                     const platform::FileSystem& files) {
    platform::OpenOptions options;
    options.access = platform::OpenAccess::Write;
    options.creation = platform::OpenCreation::CreateOrTruncate;
    // A link at the path is not followed, so the write cannot land on whatever file the link
    // points at.
    options.follow_links = false;
    options.mode = 0644;
    auto file = files.open(path, options);
    if (!file) return std::unexpected(io_error(path, file.error()));
    if (auto written = platform::write_all(**file, bytes); !written)
        return std::unexpected(io_error(path, written.error()));
    // Close is checked as well, because a write error can first be reported there. A partly
    // written file is left in place when any stage fails.
    if (auto closed = (*file)->close(); !closed) return std::unexpected(io_error(path, closed.error()));
    return {};
}

}  // namespace zembra::capture
