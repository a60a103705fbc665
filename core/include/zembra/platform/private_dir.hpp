#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zembra::platform {

// Makes `path` a folder only the current user can enter, for decrypted data: creates missing parents and the folder
// itself (mode 0700), refuses a link, a non-folder and a folder owned by another user, and takes group and other
// access away from an existing folder of ours. The error is a sentence that names the path.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& path);

// A folder of that name kept for the current user alone, for folders of decrypted data: below the user's runtime
// folder ($XDG_RUNTIME_DIR) when that is an absolute path to a folder of ours that only we can enter (not a link),
// else "{name}-{uid}" in the system's temporary folder. Nothing is created; ensure_private_dir checks it when used.
std::filesystem::path per_user_dir(std::string_view name);

// Creates exactly `path` (not its parents) with mode 0700; anything already at `path` gives errc::file_exists.
std::error_code create_private_dir(const std::filesystem::path& path);

// Creates `path` and its missing parents with mode 0700; existing folders are accepted as they are.
std::error_code create_private_dirs(const std::filesystem::path& path);

}  // namespace zembra::platform
