// The restore options of the page turned into one checked plan, shared by the preview and the apply.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "zembra/platform/files.hpp"
#include "zembra/restore/path_rules.hpp"
#include "zembra/restore/redirects.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/restore.hpp"
#include "zembra/text/text.hpp"

namespace zembra::shell {

namespace fs = std::filesystem;

// Looks up the session under the restores lock and returns a shared pointer to its staged backup.
// The caller can use the StagedBackup after the lock is released, even if the session is discarded
// meanwhile, but its folder can still go. An unknown id gives the session-gone text.
std::expected<std::shared_ptr<const StagedBackup>, std::string> find_session(AppState& state,
                                                                             const std::string& session_id) {
    auto share = state.restores.with([&](std::map<std::string, RestoreSession>& sessions) {
        const auto it = sessions.find(session_id);
        return it == sessions.end() ? nullptr : it->second.staged_backup();
    });
    if (!share) return std::unexpected(std::string(session_gone_text));
    return share;
}

// Matching ignores ASCII case, so "Skip" and "SKIP" both give Skip. Any other text gives nullopt,
// which lets each caller name the bad value in its own message.
std::optional<ConflictPolicy> parse_policy(std::string_view text) {
    const std::string folded = ascii_lowercase(text);
    if (folded == "backup") return ConflictPolicy::Backup;
    if (folded == "skip") return ConflictPolicy::Skip;
    if (folded == "stop") return ConflictPolicy::Stop;
    return std::nullopt;
}

// The inverse of parse_policy for the three enumerators; the trailing return is reached only by a
// value outside them.
std::string_view policy_name(ConflictPolicy policy) {
    switch (policy) {
        case ConflictPolicy::Backup: return "backup";
        case ConflictPolicy::Skip: return "skip";
        case ConflictPolicy::Stop: return "stop";
    }
    return "backup";
}

// Collects text prefixes whose presence in a message marks it as being about secret data: the
// destination of each repository whose files are secret, the name of each secret item, and the
// folder each secret item's entries are written under.
SecretNames::SecretNames(const RestorePlan& plan, const std::vector<RepoPlan>& repos) {
    for (const RepoPlan& repo : repos)
        if (repo.files_secret) prefixes_.push_back(lossy_path_text(repo.destination) + "/");
    std::set<std::string> secret_ids;
    for (const PlanItem& item : plan.items) {
        if (!item.secret) continue;
        secret_ids.insert(item.id);
        prefixes_.push_back(item.name + "/");
    }
    for (const EntryPlan& entry : plan.entries) {
        if (!secret_ids.contains(entry.item_id)) continue;
        // A redirected item owns its real location; any other has a folder of its own below the target, which is
        // shared with the other items.
        const fs::path folder_path =
            plan.redirected.contains(entry.item_name) ? entry.base : entry.base / fs::path(entry.item_name);
        std::string folder = lossy_path_text(folder_path) + "/";
        // Many entries of one item share a folder, so each folder is added once.
        if (std::ranges::find(prefixes_, folder) == prefixes_.end()) prefixes_.push_back(std::move(folder));
    }
}

// The whole message is swapped for the generic text as soon as any prefix occurs anywhere in it.
// The path is not cut out of the message.
std::string SecretNames::hide(std::string text, std::string_view generic) const {
    for (const std::string& prefix : prefixes_)
        if (text.find(prefix) != std::string::npos) return std::string(generic);
    return text;
}

void SecretNames::add_warning(std::vector<std::string>& warnings, const std::string& warning) const {
    std::string shown = escape_for_display(hide(warning, hidden_warning));
    // Hidden warnings all read alike, so only the first is kept. Warnings that were not hidden are
    // added even when repeated.
    if (shown == hidden_warning && std::ranges::find(warnings, shown) != warnings.end()) return;
    warnings.push_back(std::move(shown));
}

std::string path_display(const fs::path& path) { return escape_for_display(lossy_path_text(path)); }

// Checks the options in order (target, default policy, per-item policies) and returns the first
// problem as the page's text. It then plans with redirects and skip marks, preflights the
// repositories and reads the extension lists.
std::expected<PreparedRestore, std::string> build_restore_options(const StagedBackup& staged,
                                                                  const RestoreOptionsIn& options) {
    // A session released meanwhile (discarded, replaced) has lost its folder: nothing can be planned from it.
    const auto staged_gone = [&] { return !platform::is_directory_no_follow(staged.staging_dir); };
    if (staged_gone()) return std::unexpected(std::string(session_gone_text));
    // The typed target is trimmed first. An empty or relative path is refused rather than resolved
    // against the working directory.
    const std::string_view typed = trim_whitespace(options.target_root);
    if (typed.empty()) return std::unexpected(std::string("choose a target folder"));
    if (!fs::path(typed).is_absolute()) {
        return std::unexpected(fmt::format("{} is not an absolute path; give the full path of the target folder",
                                           escape_for_display(typed)));
    }
    const fs::path target = absolute_path_text(fs::path(typed));

    PreparedRestore prepared;
    // An absent or empty default keeps the one PreparedRestore starts with.
    if (options.on_conflict && !options.on_conflict->empty()) {
        const auto policy = parse_policy(*options.on_conflict);
        if (!policy) {
            return std::unexpected(fmt::format("unknown conflict policy {} (use backup, skip or stop)",
                                               quoted_form(*options.on_conflict)));
        }
        prepared.default_policy = *policy;
    }
    // Each per-item policy must both parse and name an item of the manifest. The value is checked
    // first, so an unknown name with a bad value reports the value.
    for (const auto& [name, value] : options.item_policies) {
        const auto policy = parse_policy(value);
        if (!policy) {
            return std::unexpected(fmt::format("unknown policy {} for {} (use backup, skip or stop)",
                                               quoted_form(value), escape_for_display(name)));
        }
        if (std::ranges::none_of(staged.manifest.items, [&](const Item& item) { return item.name == name; }))
            return std::unexpected(fmt::format("no item named {} in this backup", escape_for_display(name)));
        prepared.item_policies.emplace(name, *policy);
    }

    const bool configs_on = !options.no_configs;
    const bool history_on = !options.no_history;
    Redirects redirects = find_redirects(staged, configs_on, history_on);
    // Redirect locations are passed in so that redirected items are planned at their real location
    // rather than under the target.
    auto plan = plan_restore(staged, target, redirects.locations);
    if (!plan) return std::unexpected(fmt::format("cannot build the restore plan: {}", plan.error().display()));
    mark_plan_skips(*plan, configs_on, history_on);
    plan->warnings.insert(plan->warnings.end(), redirects.warnings.begin(), redirects.warnings.end());
    // With repositories off, entries of "repos/" and "repos-files/" items become skips with a
    // reason, and the repository preflight below is not run.
    if (options.no_repos) {
        for (EntryPlan& entry : plan->entries) {
            if (entry.item_name.starts_with("repos/") || entry.item_name.starts_with("repos-files/"))
                entry.action = PlanAction::skip("not restored: repositories switched off");
        }
    }
    if (!options.no_repos) prepared.repos = preflight_repositories(staged, target);
    // Runs even when no repository was preflighted; each repository gets its own item policy or
    // the default.
    assign_repo_policies(prepared.repos, prepared.default_policy, prepared.item_policies);
    prepared.plan = std::move(*plan);
    if (configs_on) prepared.extensions = read_extension_lists(staged);
    // Checked again at the end because the session can be released while the planning runs.
    if (staged_gone()) return std::unexpected(std::string(session_gone_text));
    return prepared;
}

// Returns the base of the first entry that would be written (Create or Different) for a redirected
// item whose base lies outside the target. Identical and skipped entries write nothing there and
// do not count. Nullopt means nothing goes outside.
std::optional<std::string> real_location_example(const RestorePlan& plan) {
    if (plan.entries.empty() || plan.redirected.empty()) return std::nullopt;
    for (const EntryPlan& entry : plan.entries) {
        const bool written =
            entry.action.kind == PlanAction::Kind::Create || entry.action.kind == PlanAction::Kind::Different;
        if (written && plan.redirected.contains(entry.item_name) && outside_target(plan, entry.base))
            return lossy_path_text(entry.base);
    }
    return std::nullopt;
}

}  // namespace zembra::shell
