#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace zembra::platform {

// Makes `path` a folder only the current user can enter, for decrypted data: creates missing parents and the folder
// itself (mode 0700), refuses a link, a non-folder and a folder owned by another user, and takes group and other
// access away from an existing folder of ours. The error is a sentence that names the path.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& path);

// Creates exactly `path` (not its parents) with mode 0700; anything already at `path` gives errc::file_exists.
std::error_code create_private_dir(const std::filesystem::path& path);

// Creates `path` and its missing parents with mode 0700; existing folders are accepted as they are.
std::error_code create_private_dirs(const std::filesystem::path& path);

}  // namespace zembra::platform
