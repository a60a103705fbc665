#pragma once

// The application home folder and the work folders of this process below it.

#include <filesystem>

namespace zembra {

// ZEMBRA_HOME as it is; else APPDATA/zembra; else XDG_CONFIG_HOME/zembra; else HOME (or USERPROFILE)
// /.config/zembra; else the relative ".zembra". Empty variables count as unset. Read afresh on every call;
// the folder is not created.
std::filesystem::path app_home_dir();

// The capture work folder of this process: app_home_dir()/pending/repos-{process id}. Neither created nor checked.
std::filesystem::path repos_work_dir();
// Removes repos_work_dir() with everything in it, ignoring every error, and returns its path.
std::filesystem::path clear_repos_work_dir();

}  // namespace zembra
