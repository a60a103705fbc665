/*
 * Decides where the configs/ and history/ items of a staged backup are restored, and which plan
 * entries are skipped. find_redirects maps each recognised item to a location on this PC. It warns
 * about each item it cannot place, and that item falls back to the target folder. mark_plan_skips
 * turns entries into skips and adds one warning for each config item whose files were filtered
 * out.
 */
#include "zembra/restore/redirects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "zembra/config_sets/config_sets.hpp"
#include "zembra/config_sets/history_sets.hpp"
#include "zembra/config_sets/item_names.hpp"

namespace zembra {

namespace {

constexpr std::string_view configs_prefix = "configs/";
constexpr std::string_view history_prefix = "history/";
// Only these config ids are looked up; any other id under configs/ gets an unknown-config warning
// instead of a location.
constexpr std::array<std::string_view, 7> redirected_config_ids = {"vscode", "zed", "claude", "codex",
                                                                   "ssh",    "git", "shell"};

std::string unknown_location(const std::string& name) {
    return fmt::format("{}: its location cannot be determined on this PC, restored under the target folder instead",
                       item_display_name(name));
}

}  // namespace

Redirects find_redirects(const StagedBackup& staged, bool configs_on, bool history_on) {
    Redirects redirects;
    for (const Item& item : staged.manifest.items) {
        const std::string_view name = item.name;
        // Both prefixes are 8 characters long, so a shorter name can match neither and is passed
        // over without a warning.
        if (name.size() < 8) continue;
        if (name.starts_with(configs_prefix)) {
            if (!configs_on) continue;
            const std::string_view id = name.substr(configs_prefix.size());
            // The extensions item gets neither a location nor a warning here; mark_plan_skips
            // later skips its entries with extension_installer_reason.
            if (id == "extensions") continue;
            if (std::find(redirected_config_ids.begin(), redirected_config_ids.end(), id) ==
                redirected_config_ids.end()) {
                redirects.warnings.push_back(fmt::format("{}: unknown config, restored under the target folder instead",
                                                         item_display_name(item.name)));
            } else if (auto location = config_set_location(id)) {
                redirects.locations.emplace(item.name, *location);
            } else {
                redirects.warnings.push_back(unknown_location(item.name));
            }
        } else if (name.starts_with(history_prefix)) {
            if (!history_on) continue;
            const std::string_view id = name.substr(history_prefix.size());
            // Only the claude and codex histories are placed; "history/foo", for example, gets an
            // unknown-history warning.
            if (id != "claude" && id != "codex") {
                redirects.warnings.push_back(fmt::format(
                    "{}: unknown history, restored under the target folder instead", item_display_name(item.name)));
            } else if (auto location = history_set_location(id)) {
                redirects.locations.emplace(item.name, *location);
            } else {
                redirects.warnings.push_back(unknown_location(item.name));
            }
        }
    }
    return redirects;
}

void mark_plan_skips(RestorePlan& plan, bool configs_on, bool history_on) {
    std::vector<std::string> filtered;
    for (EntryPlan& entry : plan.entries) {
        // Entries that are already skips keep their own reason.
        if (entry.action.kind == PlanAction::Kind::Skip) continue;
        const std::string_view name = entry.item_name;
        std::optional<std::string> reason;
        // Reasons are checked in order and the first one found wins, so a redirected config file
        // that its set rejects keeps that reason even under --no-configs.
        if (name.starts_with("repos/") || name.starts_with("repos-files/")) {
            reason = std::string(repository_restore_reason);
        } else if (name == "configs/extensions") {
            reason = std::string(extension_installer_reason);
        } else {
            const bool config = name.starts_with(configs_prefix);
            // Files are filtered only for redirected config items; a config file restored under
            // the target folder is kept whatever its path.
            if (config && plan.redirected.contains(entry.item_name)) {
                const std::string_view id = name.substr(configs_prefix.size());
                if (!config_set_accepts(id, entry.path)) {
                    reason = fmt::format("not an expected {} config file", id);
                    // Each item name is collected once, so the loop below writes one warning per
                    // item however many of its files were dropped.
                    if (std::find(filtered.begin(), filtered.end(), entry.item_name) == filtered.end())
                        filtered.push_back(entry.item_name);
                }
            }
            if (!reason && config && !configs_on) reason = "not restored: --no-configs";
            if (!reason && !history_on && name.starts_with(history_prefix)) reason = "not restored: --no-history";
        }
        if (!reason) continue;
        entry.source.reset();
        entry.action = PlanAction::skip(std::move(*reason));
    }
    for (const std::string& name : filtered)
        plan.warnings.push_back(fmt::format("{}: files that are not an expected {} config file were skipped.",
                                            item_display_name(name),
                                            std::string_view(name).substr(configs_prefix.size())));
}

}  // namespace zembra
