#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/manifest/pack_error.hpp"
#include "zembra/pack/pack.hpp"

// The fixed catalogue of the configuration that belongs to a developer's environment (editor and agent settings,
// git configuration, shell profiles, SSH keys): where each set lives on this PC, which of its files are taken, and
// which restored paths may be written back to it.

namespace zembra {

// One configuration set found on this PC.
struct ConfigSet {
    std::string title;
    PackItem item;  // kind "config", name "configs/{id}"
    std::string_view id;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool secret = false;
};

inline constexpr std::uint64_t config_file_max_bytes = 20971520;

// The sets found, in catalogue order; a set that is absent, unreadable or empty is missing. A set whose folder is a
// symbolic link is not walked: it is returned empty, with a warning that says so. Fails only with Cancelled.
std::expected<std::vector<ConfigSet>, PackError> find_config_sets(const ScanOptions& options);

// What the set is called where a user reads it ("SSH keys and config"); absent for unknown ids.
std::optional<std::string_view> config_set_title(std::string_view id);

// Where the set lives: absent for "extensions", unknown ids, and when the home folder or the application-data
// folder it lies in is not known.
std::optional<std::filesystem::path> config_set_location(std::string_view id);

// The files taken from the set, relative to its location ("x/**" for a whole folder); absent for "ssh",
// "extensions" and unknown ids. Patterns below ".config/" are listed only when the home folder is known.
std::optional<std::vector<std::string>> config_set_patterns(std::string_view id);

// Whether a path inside a stored "configs/{id}" item may be written back to the set's location.
bool config_set_accepts(std::string_view id, std::string_view relative_path);

// Whether a file name looks like it holds credentials: it contains "credential" or "token", or is "auth.json"
// (ASCII letters compared without regard to case).
bool is_credential_name(std::string_view name);

// The user's home folder: USERPROFILE, else HOME, each through absolute_env_path; computed once per process.
std::optional<std::filesystem::path> user_home_dir();
// Forgets the computed home folder, so that the next use computes it again from the environment. The program has
// no need of it; tests that change HOME or USERPROFILE from case to case do.
void forget_user_home_dir();

// The variable's value when it is an absolute path, made canonical as far as it exists; absent when unset, empty
// or relative.
std::optional<std::filesystem::path> absolute_env_path(const char* name);

// The absolute path made canonical as far as it exists, the missing rest appended as written.
std::filesystem::path resolved_as_far_as_exists(const std::filesystem::path& path);

// An empty item of the given name whose one warning says that `location` is a symbolic link, when it is one;
// nothing otherwise. Profile folders that are links are never followed, but the user is told.
std::optional<PackItem> linked_folder_item(const std::filesystem::path& location, std::string name, std::string kind,
                                           bool secret);

}  // namespace zembra
