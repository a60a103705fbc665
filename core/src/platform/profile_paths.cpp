/*
 * Finds the user's config and data folders from the environment, trying the Windows-style
 * variable, then the XDG one, then a folder below HOME.
 */
#include "zembra/platform/profile_paths.hpp"

#include <cstdlib>

namespace zembra::platform {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset, empty or relative value counts as absent, so the next source is tried.
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// The first absolute folder of: the Windows variable, the XDG variable, the fallback below $HOME.
std::optional<std::filesystem::path> profile_folder(const char* windows_name, const char* xdg_name,
                                                    const std::filesystem::path& below_home) {
    if (auto path = absolute_variable(windows_name)) return path;
    if (auto path = absolute_variable(xdg_name)) return path;
    // With HOME=/home/u and neither variable set, appdata_dir gives /home/u/.config and
    // local_appdata_dir gives /home/u/.local/share.
    if (auto home = absolute_variable("HOME")) return *home / below_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> appdata_dir() { return profile_folder("APPDATA", "XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_appdata_dir() {
    return profile_folder("LOCALAPPDATA", "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

}  // namespace zembra::platform
