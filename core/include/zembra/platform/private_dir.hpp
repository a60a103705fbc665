#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace zembra::platform {

// The user's runtime folder ($XDG_RUNTIME_DIR) when it can be trusted with private data: an absolute path to a
// folder of ours, not a link, that only we can enter. None otherwise.
std::optional<std::filesystem::path> user_runtime_dir();

// The system's temporary folder ($TMPDIR when it names a folder, else /tmp). Other users may write in it.
std::filesystem::path temp_dir();

// Creates exactly `path` (not its parents) with mode 0700; anything already at `path` gives errc::file_exists.
std::error_code create_private_dir(const std::filesystem::path& path);

// Creates `path` and its missing parents with mode 0700; existing folders (or links to folders) are accepted as
// they are.
std::error_code create_private_dirs(const std::filesystem::path& path);

// Whether `path` itself (not a link's target) is a folder of ours that only we can enter.
bool is_private_dir(const std::filesystem::path& path);

// Whether no other user can remove or rename the entries of the folder `dir` (a link to it followed): it is ours and
// only we may write in it, or it is sticky (the system's temporary folder), where only an entry's owner may.
bool entries_stay_with_owners(const std::filesystem::path& dir);

}  // namespace zembra::platform
