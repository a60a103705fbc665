#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "zembra/repo/capture_error.hpp"

namespace zembra::capture {

// Creates or truncates the file and writes all of the bytes; an I/O failure is the capture's Io error.
std::expected<void, CaptureError> write_capture_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zembra::capture
