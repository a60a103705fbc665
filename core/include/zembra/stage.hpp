#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zembra {

// Every staging folder is this prefix plus 16 lower-case hex digits, directly inside the staging root.
inline constexpr std::string_view staging_dir_prefix = ".zb-staging-";

// Removes, with everything in them and without following links, the staging folders directly inside `root` whose
// last write is at least `max_age` ago. Links, files, other names and folders dated in the future are left alone.
// Returns the number of folders removed; never fails (what cannot be listed or removed is passed over).
std::uint64_t remove_stale_staging_dirs(const std::filesystem::path& root, std::chrono::nanoseconds max_age);

}  // namespace zembra
