/*
 * Finds the program's data directory from environment variables and derives a per-process work
 * folder under it.
 */
#include "zembra/home/home.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "zembra/platform/files.hpp"

namespace zembra {
namespace {

// The variable's raw value when it is set and not empty.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path app_home_dir() {
    // The first non-empty variable wins, and only ZEMBRA_HOME is taken as is; with only
    // HOME=/home/u set the result is /home/u/.config/zembra.
    if (const char* home = non_empty_env("ZEMBRA_HOME")) return home;
    if (const char* appdata = non_empty_env("APPDATA")) return std::filesystem::path(appdata) / "zembra";
    if (const char* config = non_empty_env("XDG_CONFIG_HOME")) return std::filesystem::path(config) / "zembra";
    const char* user = non_empty_env("HOME");
    if (user == nullptr) user = non_empty_env("USERPROFILE");
    if (user != nullptr) return std::filesystem::path(user) / ".config" / "zembra";
    // This path is relative, so it depends on the working directory.
    return ".zembra";
}

std::filesystem::path repos_work_dir() {
    // Process id 4242 gives <home>/pending/repos-4242, which keeps it apart from other processes.
    return app_home_dir() / "pending" / fmt::format("repos-{}", platform::current_process_id());
}

std::filesystem::path clear_repos_work_dir() {
    std::filesystem::path dir = repos_work_dir();
    std::error_code ignored;
    // Errors are ignored, and the path is returned either way.
    std::filesystem::remove_all(dir, ignored);
    return dir;
}

}  // namespace zembra
