#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "zembra/platform/file.hpp"
#include "zembra/repo/capture_error.hpp"

namespace zembra::capture {

// Creates or truncates the file (a link at the path is refused) and writes all of the bytes; an I/O failure is the
// capture's Io error.
std::expected<void, CaptureError> write_capture_file(
    const std::filesystem::path& path, std::string_view bytes,
    const platform::FileSystem& files = platform::system_file_system());

}  // namespace zembra::capture
