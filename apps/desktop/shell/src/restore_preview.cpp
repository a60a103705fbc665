// restore_preview: what a restore with the chosen options would do, built afresh on every call and kept nowhere.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "zembra/repo/repo_restore.hpp"
#include "zembra/restore/redirects.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/commands.hpp"
#include "zembra/shell/restore.hpp"

namespace zembra::shell {

namespace {

// Each of the overwritten and skipped lists is cut to this many lines; the page is told the cap
// through list_cap.
constexpr std::uint64_t preview_list_cap = 200;

// An entry the repository rebuild or the extension installer takes care of: their own sections show it.
bool handled_elsewhere(const EntryPlan& entry) {
    return entry.action.kind == PlanAction::Kind::Skip && handled_by_another_phase(entry.action.reason);
}

// An entry of an item written to its real location outside the target folder.
bool goes_outside(const RestorePlan& plan, const EntryPlan& entry) {
    return plan.redirected.contains(entry.item_name) && outside_target(plan, entry.base);
}

// Only Create and Different add bytes, since identical and skipped files are not written. For
// example, a 10-byte Create plus a 5-byte Different gives bytes_to_write 15.
void count(PlanCounts& counts, const EntryPlan& entry) {
    switch (entry.action.kind) {
        case PlanAction::Kind::Create:
            ++counts.create;
            counts.bytes_to_write += entry.size;
            break;
        case PlanAction::Kind::Identical: ++counts.identical; break;
        case PlanAction::Kind::Different:
            ++counts.different;
            counts.bytes_to_write += entry.size;
            break;
        case PlanAction::Kind::Skip: ++counts.skipped; break;
    }
}

// The name a user reads for the stored item, as the backup list showed it.
std::string shown_name(std::string_view item_name) { return escape_for_display(item_display_name(item_name)); }

// Whether the row of a plan item carries the secret badge, as the backup list's did.
bool shown_secret(const Manifest& manifest, const PlanItem& item) {
    // The stored item is matched by id. A plan item with no stored counterpart falls back to the
    // plan's own secret flag.
    const auto stored = std::ranges::find(manifest.items, item.id, &Item::id);
    return stored == manifest.items.end() ? item.secret : shown_as_secret(*stored);
}

void add_counts(PlanCounts& to, const PlanCounts& more) {
    to.create += more.create;
    to.identical += more.identical;
    to.different += more.different;
    to.skipped += more.skipped;
    to.bytes_to_write += more.bytes_to_write;
}

std::set<std::string> secret_item_ids(const RestorePlan& plan) {
    std::set<std::string> ids;
    for (const PlanItem& item : plan.items)
        if (item.secret) ids.insert(item.id);
    return ids;
}

// One row per item as the user knows it: a repository's raw files count in the repository's row. An item whose
// entries another phase handles has no row.
void add_items_and_totals(RestorePreview& preview, const RestorePlan& plan, const Manifest& manifest) {
    // Runs parallel to preview.items: row_keys[i] is the owning name of row i, so the position of
    // a found key is the row's index.
    std::vector<std::string> row_keys;
    for (const PlanItem& item : plan.items) {
        PreviewItem shown{shown_name(item.name), shown_secret(manifest, item), std::nullopt, {}};
        std::size_t entries = 0;
        std::size_t handled = 0;
        for (const EntryPlan& entry : plan.entries) {
            if (entry.item_id != item.id) continue;
            ++entries;
            if (handled_elsewhere(entry)) {
                ++handled;
                continue;
            }
            count(shown.counts, entry);
            // Only the first outside location of an item is shown.
            if (!shown.redirected_to && goes_outside(plan, entry)) shown.redirected_to = path_display(entry.base);
        }
        // An item whose every entry belongs to another phase gets no row. An item with no entries
        // at all still gets a row with zero counts.
        if (entries > 0 && handled == entries) continue;
        const std::string key = owning_item_name(item.name);
        const auto row = std::ranges::find(row_keys, key);
        // When a second item maps to an existing key, it merges into that row: secret is ORed, the
        // first redirect kept, and counts summed.
        if (row == row_keys.end()) {
            row_keys.push_back(key);
            preview.items.push_back(std::move(shown));
            continue;
        }
        PreviewItem& into = preview.items[static_cast<std::size_t>(row - row_keys.begin())];
        into.secret = into.secret || shown.secret;
        if (!into.redirected_to) into.redirected_to = std::move(shown.redirected_to);
        add_counts(into.counts, shown.counts);
    }
    // Totals are taken from the entries directly, so every entry not handled elsewhere counts,
    // whether or not a row holds it.
    for (const EntryPlan& entry : plan.entries)
        if (!handled_elsewhere(entry)) count(preview.totals, entry);
}

// The path lists, then one count line per secret item (sorted by name), cut after the cap.
void add_overwritten_and_skipped(RestorePreview& preview, const RestorePlan& plan) {
    // Paths of secret items are never listed. They are counted per shown name instead, and the
    // std::map puts those count lines in name order after the plain paths.
    const auto secret_ids = secret_item_ids(plan);
    std::map<std::string, std::uint64_t> secret_different;
    std::map<std::string, std::uint64_t> secret_skipped;
    for (const EntryPlan& entry : plan.entries) {
        if (handled_elsewhere(entry)) continue;
        const bool secret = secret_ids.contains(entry.item_id);
        if (entry.action.kind == PlanAction::Kind::Different) {
            if (secret) {
                ++secret_different[shown_name(entry.item_name)];
            } else {
                preview.overwritten.push_back(path_display(entry.dest));
            }
        } else if (entry.action.kind == PlanAction::Kind::Skip) {
            if (secret) {
                ++secret_skipped[shown_name(entry.item_name)];
            } else {
                preview.skipped.push_back(
                    fmt::format("{}: {}", path_display(entry.dest), escape_for_display(entry.action.reason)));
            }
        }
    }
    for (const auto& [name, n] : secret_different)
        preview.overwritten.push_back(fmt::format("{} [SECRET]: {} file(s)", name, n));
    for (const auto& [name, n] : secret_skipped)
        preview.skipped.push_back(fmt::format("{} [SECRET]: {} skipped", name, n));
    if (preview.overwritten.size() > preview_list_cap) preview.overwritten.resize(preview_list_cap);
    if (preview.skipped.size() > preview_list_cap) preview.skipped.resize(preview_list_cap);
}

// Adds one conflict per plan item with at least one Different entry, carrying its count, its own
// or default policy and, for non-secret items, the first differing destination. Each repository
// with an existing destination and no error or skip reason then adds a conflict with count 1.
void add_file_conflicts(RestorePreview& preview, const PreparedRestore& prepared) {
    const RestorePlan& plan = prepared.plan;
    for (const PlanItem& item : plan.items) {
        ConflictInfo conflict{shown_name(item.name), 0, std::nullopt, {}, item.name};
        for (const EntryPlan& entry : plan.entries) {
            if (entry.item_id != item.id || entry.action.kind != PlanAction::Kind::Different) continue;
            // The post-increment means the example is taken only from the first differing entry.
            if (conflict.count++ == 0 && !item.secret) conflict.example = path_display(entry.dest);
        }
        if (conflict.count == 0) continue;
        const auto own = prepared.item_policies.find(item.name);
        // Per-item policies are keyed by stored item name, the same key build_restore_options
        // checked against the manifest.
        conflict.policy = policy_name(own == prepared.item_policies.end() ? prepared.default_policy : own->second);
        preview.conflicts.push_back(std::move(conflict));
    }
    for (const RepoPlan& repo : prepared.repos) {
        if (repo.error || repo.skip_reason || !repo.destination_exists) continue;
        preview.conflicts.push_back(ConflictInfo{shown_name(repo.item_name), 1, path_display(repo.destination),
                                                 std::string(policy_name(repo.policy)), repo.item_name});
    }
}

// The names of the redirected items whose real location lies outside the target folder, sorted.
void add_redirected_items(RestorePreview& preview, const RestorePlan& plan) {
    // The set removes repeats and sorts by shown name.
    std::set<std::string> names;
    for (const EntryPlan& entry : plan.entries)
        if (goes_outside(plan, entry)) names.insert(shown_name(entry.item_name));
    preview.redirected_items.assign(names.begin(), names.end());
}

// The repository lines, and what the restore will do with the folders: which it rebuilds, and which existing ones
// it moves aside first (as the rebuild will find them: planned existing or there now).
void add_repos(RestorePreview& preview, const std::vector<RepoPlan>& repos) {
    // Counts every repository, including those with an error or skip reason.
    preview.repos.count = repos.size();
    for (const std::string& line : describe_repository_plan(repos, false))
        preview.repos.lines.push_back(escape_for_display(line));
    preview.repos.has_conflicts = repos_destination_exists(repos);
    for (const RepoPlan& repo : repos) {
        if (repo.error || repo.skip_reason || !repo.meta) continue;
        // A folder counts as existing if the preflight saw it or it is there now.
        const bool exists = repo.destination_exists || path_exists(repo.destination);
        // An existing folder is counted as rebuilt only under Backup, which moves it aside first.
        // Under Skip or Stop it is not counted.
        if (exists && repo.policy != ConflictPolicy::Backup) continue;
        ++preview.repos.will_rebuild;
        if (exists) ++preview.repos.will_move_aside;
    }
}

void add_extensions(RestorePreview& preview, const ExtensionLists& lists, const RestoreOptionsIn& options) {
    for (const std::string& id : lists.vscode) {
        const auto version = lists.vscode_versions.find(id);
        preview.extensions.vscode.push_back(
            version == lists.vscode_versions.end()
                ? escape_for_display(id)
                : fmt::format("{}@{}", escape_for_display(id), escape_for_display(version->second)));
    }
    for (const std::string& name : lists.zed) preview.extensions.zed.push_back(escape_for_display(name));
    for (const std::string& note : lists.notes) preview.extensions.notes.push_back(escape_for_display(note));
    // Installation is shown only when extensions are not switched off, install_extensions is unset
    // or true, and there is at least one VS Code extension. Zed entries alone do not turn it on.
    preview.extensions.will_install =
        !options.no_extensions && options.install_extensions.value_or(true) && !lists.vscode.empty();
}

}  // namespace

// Finds the session, rebuilds the prepared restore from the options and fills the preview section
// by section. Nothing is kept, so each call plans again from the staged folder. A lookup or option
// error comes back as the page's text.
BodyResult<RestorePreview> restore_preview(const std::shared_ptr<AppState>& state, const std::string& session_id,
                                           const RestoreOptionsIn& options) {
    auto staged = find_session(*state, session_id);
    if (!staged) return std::unexpected(std::move(staged.error()));
    auto prepared = build_restore_options(**staged, options);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const RestorePlan& plan = prepared->plan;

    RestorePreview preview;
    add_items_and_totals(preview, plan, (*staged)->manifest);
    add_overwritten_and_skipped(preview, plan);
    add_file_conflicts(preview, *prepared);
    add_redirected_items(preview, plan);
    add_repos(preview, prepared->repos);
    add_extensions(preview, prepared->extensions, options);
    preview.target_root = path_display(plan.target);
    preview.target_exists = plan.target_exists;
    // Each plan warning passes through the secret names, so one that mentions a secret path shows
    // as generic text, and repeated generic warnings collapse to one.
    const SecretNames secrets(plan);
    for (const std::string& warning : plan.warnings) secrets.add_warning(preview.warnings, warning);
    preview.list_cap = preview_list_cap;
    // The page asks for acknowledgement only when some file would be written to a real location
    // outside the target folder.
    preview.needs_redirect_ack = real_location_example(plan).has_value();
    return preview;
}

}  // namespace zembra::shell
