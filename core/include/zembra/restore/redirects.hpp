#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/restore/plan.hpp"
#include "zembra/restore/stage.hpp"

// Configuration and history go back to their real places on this PC; what the file apply must leave alone.

namespace zembra {

struct Redirects {
    std::map<std::string, std::filesystem::path> locations;  // item name -> its real folder
    std::vector<std::string> warnings;  // items meant to be redirected but restored below the target, in order
};

// The real locations of the staged backup's "configs/{id}" and "history/{id}" items (each only while its switch is
// on). An item whose location is unknown here stays out of `locations`, with a warning. Never fails.
Redirects find_redirects(const StagedBackup& staged, bool configs_on, bool history_on);

// The skip reasons of the entries that another phase of the restore handles, the repository rebuild and the
// extension installer: they are part of no file list or count, the phase reports them.
inline constexpr std::string_view repository_restore_reason = "handled by the repository restore";
inline constexpr std::string_view extension_installer_reason = "handled by the extension installer";

inline bool handled_by_another_phase(std::string_view skip_reason) {
    return skip_reason == repository_restore_reason || skip_reason == extension_installer_reason;
}

// Skips the entries the file apply must not write: repository items, the extension lists, files a redirected
// configuration set does not expect, and configuration or history that is switched off. Entries already skipped
// keep their reason. Appends one warning per configuration item that lost unexpected files.
void mark_plan_skips(RestorePlan& plan, bool configs_on, bool history_on);

}  // namespace zembra
