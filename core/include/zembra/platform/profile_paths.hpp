#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

// Where the profile locations that the application reads and writes lie on this system.

namespace zembra::platform {

// The roaming application-data folder: $APPDATA, else $XDG_CONFIG_HOME, else ~/.config. Only absolute values
// count; absent when none gives an absolute folder.
std::optional<std::filesystem::path> appdata_dir();

// The local application-data folder: $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share. Only absolute
// values count; absent when none gives an absolute folder.
std::optional<std::filesystem::path> local_appdata_dir();

// VS Code's user settings folder below appdata_dir().
inline constexpr std::array<std::string_view, 2> vscode_user_dir = {"Code", "User"};
// Zed's settings folder below appdata_dir().
inline constexpr std::string_view zed_config_dir = "zed";
// Zed's installed extensions below local_appdata_dir().
inline constexpr std::array<std::string_view, 3> zed_installed_extensions_dir = {"zed", "extensions", "installed"};
// The VS Code command-line tools looked for on PATH, in order of preference.
inline constexpr std::array<std::string_view, 2> vscode_cli_names = {"code", "code-insiders"};

}  // namespace zembra::platform
