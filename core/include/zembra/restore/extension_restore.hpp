#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zembra/platform/clock.hpp"
#include "zembra/restore/stage.hpp"

// The editor extension lists of a staged backup, and reinstalling its VS Code extensions with the editor's tool.

namespace zembra {

struct ExtensionLists {
    std::vector<std::string> vscode;                     // ids without versions, file order, unique ignoring case
    std::vector<std::string> zed;                        // names, file order, unique
    std::vector<std::string> notes;                      // what was dropped or unreadable, in order
    std::map<std::string, std::string> vscode_versions;  // id -> the version its first line carried
};

inline constexpr std::uint64_t extension_list_max_bytes = 1048576;
inline constexpr std::size_t extension_list_max_lines = 2000;

// The lines of one list file, trimmed, empty ones kept, at most 2000. A missing file gives none and no note; a
// file that is not regular (a folder, link, FIFO, socket or device: never followed, never waited on), larger than
// 1 MiB or unreadable gives none and one note naming `label`.
std::vector<std::string> read_list_file(const std::filesystem::path& path, std::string_view label,
                                        std::vector<std::string>& notes);

// The lists of the staged "configs/extensions" item ("vscode.txt", "zed.txt"); empty without notes when the backup
// has none. Never fails: every problem is a note.
ExtensionLists read_extension_lists(const StagedBackup& staged);

struct ExtensionInstallOutcome {
    std::vector<std::string> installed;
    std::vector<std::pair<std::string, std::string>> failed;  // (id or printable entry, detail)
    bool cli_missing = false;
    bool interrupted = false;
    bool limit_reached = false;
};

inline constexpr std::chrono::seconds extension_install_budget{1800};
inline constexpr std::chrono::seconds extension_install_limit{120};

// Told before the i-th install (from 1) of n: i - 1, the ids already dealt with (installed, failed or skipped), and
// "Installing VS Code extension {i}/{n}: {id}".
using ExtensionProgressFn = std::function<void(std::size_t before, const std::string& line)>;

// Installs each id with "code --install-extension {id} --force", one at a time, within 1800 s in all and 120 s
// each (the last gets what is left), telling `progress` before each (a skipped invalid id is not told);
// `is_cancelled` is asked before each and while each runs (the tool's process group is then ended). Never fails.
// The clock measures the budget; tests swap it.
ExtensionInstallOutcome install_vscode_extensions(const std::vector<std::string>& ids,
                                                  const ExtensionProgressFn& progress,
                                                  const std::function<bool()>& is_cancelled,
                                                  const platform::Clock& clock = platform::system_clock());

}  // namespace zembra
