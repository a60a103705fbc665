/*
 * Tightens permissions after a restore on what the configs/ssh item wrote. Each of its files that
 * the restore created or replaced gets mode 0600. Its base folder gets 0700 when that item was
 * redirected and the base is a folder. Failures are added to the report's warnings rather than
 * stopping the restore.
 */
#include "zembra/restore/ssh_hardening.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ssh_item = "configs/ssh";

// Owner-only access on the path itself; the process's own user is the owner of what the restore created.
std::expected<void, std::string> restrict_to_owner(platform::NoClobberFiles& files, const fs::path& path,
                                                   std::uint32_t mode) {
    if (auto changed = files.set_mode_no_follow(path, mode); !changed)
        return std::unexpected(fmt::format("cannot restrict permissions: {}", changed.error().display()));
    return {};
}

}  // namespace

void harden_ssh_folder(const RestorePlan& plan, ApplyReport& report, platform::NoClobberFiles& files) {
    std::vector<fs::path> ssh_files;
    std::optional<fs::path> ssh_folder;
    for (const EntryPlan& entry : plan.entries) {
        if (entry.kind != EntryKind::File || entry.item_name != ssh_item) continue;
        const bool created = std::ranges::find(report.created, entry.dest) != report.created.end();
        // A replaced file is found as the first path of a backed_up pair; files that were neither
        // created nor replaced are left as they were.
        const bool replaced = std::ranges::find(report.backed_up, entry.dest, &std::pair<fs::path, fs::path>::first) !=
                              report.backed_up.end();
        if (!created && !replaced) continue;
        ssh_files.push_back(entry.dest);
        // Every matching entry overwrites this field, so the base of the last matching entry is
        // the one used.
        ssh_folder = entry.base;
    }
    // Nothing written for this item means nothing to change, and past this point ssh_folder is
    // known to hold a value.
    if (ssh_files.empty()) return;

    std::vector<std::string> failures;
    if (plan.redirected.contains(std::string(ssh_item))) {
        auto info = files.inspect(*ssh_folder);
        if (info && info->kind == platform::NodeKind::Folder) {
            if (auto done = restrict_to_owner(files, *ssh_folder, 0700); !done)
                failures.push_back(fmt::format("{}: {}", lossy_path_text(*ssh_folder), done.error()));
        }
    }
    for (const fs::path& file : ssh_files)
        if (auto done = restrict_to_owner(files, file, 0600); !done)
            failures.push_back(fmt::format("{}: {}", lossy_path_text(file), done.error()));
    report.warnings.insert(report.warnings.end(), failures.begin(), failures.end());
}

}  // namespace zembra
