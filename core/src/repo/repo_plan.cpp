/*
 * Plans the rebuild of each repository in a staged backup before anything is written.
 * preflight_repositories pairs each "repos/<dir>" record item with its "repos-files/<dir>" files
 * item. For each one, load_repo_record checks the folder name, reads and validates repo.json,
 * trims its lists, and records rejections in plan.error, or in plan.notes when only one part is
 * dropped. Clashing folder names then get skip reasons, and assign_repo_policies picks each plan's
 * conflict policy. move_aside_repository renames an existing destination to a free backup name.
 * Type checks use symlink_status, so a link is never followed.
 */
#include "zembra/repo/repo_plan.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/unicode.hpp"
#include "zembra/config_sets/item_names.hpp"
#include "zembra/git/git.hpp"
#include "zembra/json/json.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/repo/capture_git.hpp"
#include "zembra/repo/repo_rules.hpp"
#include "zembra/text/text.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_prefix = "repos/";
constexpr std::string_view files_prefix = "repos-files/";
constexpr std::string_view repo_json = "repo.json";
constexpr std::size_t tag_message_max = 200000;
// This is the number of numbered backup names move_aside_repository tries before it gives up.
constexpr std::uint32_t backup_names = 10000;

std::optional<fs::file_status> status_no_follow(const fs::path& path) {
    // An error and "not found" both give none, so a path that cannot be examined counts as absent.
    // path_exists relies on this.
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
    return status;
}

bool is_regular_no_follow(const fs::path& path) {
    auto status = status_no_follow(path);
    // Any type other than a directory or a symlink passes this check.
    return status && status->type() != fs::file_type::directory && status->type() != fs::file_type::symlink;
}

bool is_small_regular_no_follow(const fs::path& path) {
    if (!is_regular_no_follow(path)) return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A failure to read the size fails the check. The limit is inclusive: a file of exactly
    // staged_diff_max_bytes passes.
    return !ec && size <= staged_diff_max_bytes;
}

// Folder names are compared after Unicode lowercasing, so names that differ only in letter case
// clash.
std::string folded(std::string_view text) { return unicode::to_lower(text); }

// The record file, or the reason it cannot be used.
std::expected<RepoMeta, std::string> read_record(const fs::path& file) {
    auto status = status_no_follow(file);
    if (!status) return std::unexpected(fmt::format("{} is missing", repo_json));
    if (status->type() == fs::file_type::directory || status->type() == fs::file_type::symlink)
        return std::unexpected(fmt::format("{} is not a regular file", repo_json));
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // An error while measuring the size is ignored here, because the read below applies the same
    // limit again.
    if (!ec && size > repo_json_max_bytes) return std::unexpected(fmt::format("{} is too large", repo_json));
    // Read without following a link and within the limit again: the file may have changed since it was measured.
    auto bytes = platform::read_regular_file(file, repo_json_max_bytes);
    if (!bytes) return std::unexpected(fmt::format("cannot read {}: {}", repo_json, bytes.error().display()));
    JsonReader reader(*bytes);
    auto meta = json_read_repo_meta(reader);
    // finish runs only after the object was read, so an error in the object is reported before any
    // error after it.
    JsonResult<void> end = meta ? reader.finish() : JsonResult<void>{};
    if (!meta) return std::unexpected(fmt::format("{} is not valid: {}", repo_json, meta.error().display()));
    if (!end) return std::unexpected(fmt::format("{} is not valid: {}", repo_json, end.error().display()));
    return std::move(*meta);
}

// The checks on the record's branch, remote name and upstream; an error ends the plan.
std::optional<std::string> check_names(RepoMeta& meta, RepoPlan& plan, const fs::path& check_dir) {
    // The git checks run in the staging folder that the caller passes in. For the branch, a
    // failure to run git ends the whole plan. For the remote name and the upstream, such a failure
    // only rejects the name.
    const std::string folder = lossy_path_text(check_dir);
    if (meta.branch) {
        bool accepted = is_valid_branch_name(*meta.branch);
        if (accepted) {
            auto git_says = check_ref_format(folder, *meta.branch, true);
            if (!git_says) return git_says.error();
            accepted = *git_says;
        }
        if (!accepted) return std::string("repo.json has an invalid branch name");
        // A branch that cannot be stored here is dropped, and its upstream is dropped with it, so
        // the checkout is left detached.
        if (!ref_name_storable_here(*meta.branch)) {
            plan.notes.push_back(fmt::format("branch {} cannot be stored on this system: checked out detached",
                                             escape_controls(*meta.branch)));
            meta.branch.reset();
            meta.upstream.reset();
        }
    }
    if (meta.remote_name) {
        bool accepted = is_valid_remote_name(*meta.remote_name);
        if (accepted) {
            // Checking "refs/remotes/<name>/HEAD" tests the remote name as a single component of a
            // real ref.
            auto git_says = check_ref_format(folder, fmt::format("refs/remotes/{}/HEAD", *meta.remote_name), false);
            accepted = git_says && *git_says;
        }
        if (accepted)
            plan.remote_name = *meta.remote_name;
        else
            plan.notes.emplace_back("the recorded remote name is invalid; 'origin' is used");
    }
    if (meta.upstream) {
        // The upstream must contain a '/' between the remote and the branch, and must form a valid
        // ref under refs/remotes/.
        bool accepted = is_storable_ref_name(*meta.upstream) && meta.upstream->find('/') != std::string::npos;
        if (accepted) {
            auto git_says = check_ref_format(folder, fmt::format("refs/remotes/{}", *meta.upstream), false);
            accepted = git_says && *git_says;
        }
        if (!accepted) {
            plan.notes.emplace_back("the recorded upstream is invalid and was ignored");
            meta.upstream.reset();
        }
    }
    return std::nullopt;
}

void check_remote_url(const RepoMeta& meta, RepoPlan& plan) {
    // Both the raw URL and the redacted URL must pass. clone_url is set only after both checks
    // pass, so any rejection leaves no clone URL, and the source falls back to the bundle or to
    // files only.
    if (!meta.remote_url) return;
    if (!is_allowed_remote_url(*meta.remote_url)) {
        plan.notes.emplace_back(
            "the recorded remote URL is not usable (only https, http, ssh, git or user@host:path are accepted); no "
            "remote is configured");
        return;
    }
    std::string redacted = redact_remote_url(*meta.remote_url);
    if (redacted != *meta.remote_url)
        plan.notes.emplace_back("credentials or a query were removed from the remote URL");
    if (!is_allowed_remote_url(redacted)) {
        plan.notes.emplace_back("the recorded remote URL is not usable; no remote is configured");
        return;
    }
    const std::string lower = ascii_lowercase(redacted);
    plan.unencrypted_remote = lower.starts_with("http://") || lower.starts_with("git://");
    plan.clone_url = std::move(redacted);
}

void check_bundle_and_diff(const RepoMeta& meta, RepoPlan& plan, const fs::path& record_dir) {
    if (meta.bundle) {
        const fs::path candidate = record_dir / bundle_file_name;
        // The recorded name must equal bundle_file_name exactly, so a recorded path cannot point
        // outside the record folder. Only the kinds "full" and "unpushed" are used.
        if (*meta.bundle == bundle_file_name && is_regular_no_follow(candidate)) {
            if (meta.bundle_kind == "full" || meta.bundle_kind == "unpushed") {
                plan.bundle_path = candidate;
                plan.bundle_kind = meta.bundle_kind;
            } else if (meta.bundle_kind == "incremental-shallow") {
                plan.notes.emplace_back(
                    "the bundle of a shallow clone is not standalone and is skipped (the remote is cloned instead)");
            } else {
                plan.notes.emplace_back("the bundle has an unknown kind and is skipped");
            }
        } else {
            plan.notes.emplace_back("the bundle file is missing or has an unexpected name and is ignored");
        }
    }
    if (meta.staged_diff) {
        // Only the fixed name is joined: a recorded "../x" must not name a file outside the record folder.
        const fs::path candidate = record_dir / "staged.diff";
        if (*meta.staged_diff == "staged.diff" && is_small_regular_no_follow(candidate))
            plan.staged_diff_path = candidate;
        else
            plan.notes.emplace_back("the staged diff is missing or unexpected and is ignored");
    }
}

}  // namespace

RepoPlan load_repo_record(const StagedBackup& staged, const fs::path& target, std::string_view dir_name,
                          const Item* record_item) {
    // Every plan field is set before any check, so a plan that ends in an error still names its
    // item and target. destination points at target until the folder name passes, so a rejected
    // name is never joined to target.
    RepoPlan plan;
    plan.dir_name = dir_name;
    plan.item_name = fmt::format("repos/{}", dir_name);
    plan.target = target;
    plan.destination = target;

    if (auto reason = check_folder_name(dir_name)) {
        plan.error = std::string(*reason);
        return plan;
    }
    PathVerdict unsafe = check_relative_path(dir_name);
    // The storable check runs only when the relative-path check found nothing.
    if (!unsafe) unsafe = check_storable_path(dir_name);
    if (unsafe) {
        plan.error = fmt::format("unsafe folder name: {}", *unsafe);
        return plan;
    }
    plan.destination = target / fs::path(std::string(dir_name));
    // This records whether the destination existed at planning time. repos_destination_exists
    // looks at the path again later.
    plan.destination_exists = path_exists(plan.destination);

    const std::string files_name = fmt::format("{}{}", files_prefix, dir_name);
    // Only the first files item with this name is used.
    for (const Item& item : staged.manifest.items) {
        if (item.name != files_name) continue;
        plan.files_dir = staged.staging_dir / item.id;
        for (const EntryView entry : item.entries) plan.file_entries.push_back(entry.to_entry());
        plan.files_secret = item.secret;
        plan.files_shown_secret = shown_as_secret(item);
        for (const auto& [id, path] : staged.skipped)
            if (id == item.id) plan.skipped_paths.insert(path);
        break;
    }
    // A files item with no record item stops here. preflight_repositories then gives that plan its
    // error.
    if (record_item == nullptr) return plan;

    const fs::path record_dir = staged.staging_dir / record_item->id;
    auto read = read_record(record_dir / repo_json);
    if (!read) {
        plan.error = std::move(read.error());
        return plan;
    }
    RepoMeta meta = std::move(*read);
    if (meta.v != 1) {
        plan.error = fmt::format("unsupported repo.json version {}", meta.v);
        return plan;
    }
    if (meta.dir_name != dir_name) {
        plan.error = "repo.json does not belong to this folder";
        return plan;
    }
    if (meta.head) {
        if (!is_object_id(*meta.head)) {
            plan.error = "repo.json has an invalid HEAD commit";
            return plan;
        }
        // The HEAD id is lowercased so that it compares equal to the ids git prints.
        meta.head = ascii_lowercase(*meta.head);
    }
    if (auto error = check_names(meta, plan, staged.staging_dir)) {
        plan.error = std::move(*error);
        return plan;
    }
    check_remote_url(meta, plan);

    meta.branches = filter_ref_list(meta.branches, "branch", true, plan.notes);
    meta.tags = filter_ref_list(meta.tags, "tag", false, plan.notes);
    retain_valid_tags(meta.annotated_tags);
    // This keeps the first repo_list_cap annotated tags, counted after the invalid ones were
    // removed.
    if (meta.annotated_tags.size() > repo_list_cap) meta.annotated_tags.resize(repo_list_cap);
    meta.staged = filter_path_list(meta.staged, "staged", plan.notes);
    meta.deleted = filter_path_list(meta.deleted, "deleted", plan.notes);
    meta.intent_to_add = filter_path_list(meta.intent_to_add, "intent-to-add", plan.notes);
    if (meta.submodule_paths.size() > repo_list_cap) meta.submodule_paths.resize(repo_list_cap);

    check_bundle_and_diff(meta, plan, record_dir);
    // The clone URL has priority: a plan with both a clone URL and a bundle clones.
    plan.source = plan.clone_url     ? RepoSource::Clone
                  : plan.bundle_path ? RepoSource::InitFromBundle
                                     : RepoSource::FilesOnly;
    plan.meta = std::move(meta);
    return plan;
}

std::vector<RepoPlan> preflight_repositories(const StagedBackup& staged, const fs::path& target) {
    std::vector<RepoPlan> plans;
    std::unordered_set<std::string> record_names;
    for (const Item& item : staged.manifest.items) {
        if (!item.name.starts_with(record_prefix)) continue;
        const std::string dir_name = item.name.substr(record_prefix.size());
        record_names.insert(dir_name);
        // Record items are loaded first, so the second pass below can tell which files items have
        // no record.
        plans.push_back(load_repo_record(staged, target, dir_name, &item));
    }
    for (const Item& item : staged.manifest.items) {
        if (!item.name.starts_with(files_prefix)) continue;
        const std::string dir_name = item.name.substr(files_prefix.size());
        if (record_names.contains(dir_name)) continue;
        RepoPlan plan = load_repo_record(staged, target, dir_name, nullptr);
        // An error found while loading, such as a bad folder name, is kept instead of this
        // message.
        if (!plan.error) plan.error = "the repository record (repos/...) is missing from the backup";
        plans.push_back(std::move(plan));
    }

    std::vector<std::pair<std::string, const Item*>> folder_firsts;
    for (const Item& item : staged.manifest.items)
        if (item.kind == "folder") folder_firsts.emplace_back(folded(item.name.substr(0, item.name.find('/'))), &item);
    std::unordered_set<std::string> taken;
    for (RepoPlan& plan : plans) {
        // Plans with errors are passed over and take no name, so a later valid plan with the same
        // name is not skipped because of them.
        if (plan.error) continue;
        const std::string name = folded(plan.dir_name);
        auto clash = std::ranges::find_if(folder_firsts, [&](const auto& f) { return f.first == name; });
        if (clash != folder_firsts.end()) {
            plan.skip_reason = fmt::format("collides with folder item {}", clash->second->name);
            continue;
        }
        // For two repositories whose names fold to the same text, the first in manifest order
        // keeps the name and the later one is skipped.
        if (!taken.insert(name).second) plan.skip_reason = "another repository uses the same folder name";
    }
    return plans;
}

void assign_repo_policies(std::vector<RepoPlan>& plans, ConflictPolicy default_policy,
                          const std::map<std::string, ConflictPolicy>& item_policies) {
    for (RepoPlan& plan : plans) {
        auto it = item_policies.find(plan.item_name);
        // The lookup key is "repos/<dir>", and the default policy applies to any plan not in the
        // map.
        plan.policy = it != item_policies.end() ? it->second : default_policy;
    }
}

bool repos_destination_exists(const std::vector<RepoPlan>& plans) {
    return std::ranges::any_of(plans, [](const RepoPlan& plan) {
        // Only plans that will run count. A destination present at planning time, or present now,
        // makes this true.
        return !plan.error && !plan.skip_reason && (plan.destination_exists || path_exists(plan.destination));
    });
}

std::vector<BranchRef> filter_ref_list(const std::vector<BranchRef>& refs, std::string_view label, bool refuse_head,
                                       std::vector<std::string>& notes) {
    std::vector<BranchRef> kept;
    std::size_t ignored = 0;
    for (const BranchRef& ref : refs) {
        // A ref past repo_list_cap is counted as ignored even when it is valid. Duplicates are
        // kept. refuse_head rules out a branch named "HEAD".
        if (kept.size() < repo_list_cap && is_object_id(ref.sha) && is_storable_ref_name(ref.name) &&
            !(refuse_head && ref.name == "HEAD")) {
            kept.push_back({ref.name, ascii_lowercase(ref.sha)});
        } else {
            ++ignored;
        }
    }
    // All the rejections together produce a single note.
    if (ignored != 0) notes.push_back(fmt::format("{} {}(s) were ignored (invalid name or commit)", ignored, label));
    return kept;
}

std::vector<std::string> filter_path_list(const std::vector<std::string>& paths, std::string_view label,
                                          std::vector<std::string>& notes) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    std::size_t ignored = 0;
    for (const std::string& path : paths) {
        if (kept.size() < repo_list_cap && !check_repo_relative_path(path)) {
            // A repeated path is dropped silently and is not counted. For example, "a", "a" and
            // one unsafe path keep ["a"] and give the note "1 staged path(s) were ignored".
            if (seen.insert(path).second) kept.push_back(path);
        } else {
            ++ignored;
        }
    }
    if (ignored != 0) notes.push_back(fmt::format("{} {} path(s) were ignored (unsafe or too many)", ignored, label));
    return kept;
}

void retain_valid_tags(std::vector<AnnotatedTag>& tags) {
    // A tag is dropped with no note when its name or either id is invalid, or when its message
    // text is longer than tag_message_max characters.
    std::erase_if(tags, [](const AnnotatedTag& tag) {
        return !is_storable_ref_name(tag.name) || !is_object_id(tag.sha) || !is_object_id(tag.target_sha) ||
               (tag.tagger_message_b64 && tag.tagger_message_b64->size() > tag_message_max);
    });
}

std::string repo_backup_stamp() {
    const std::string digits = keep_ascii_digits(now_utc_string());
    // The first eight digits and the next six are joined with a hyphen. With fewer than fourteen
    // digits the all-zero stamp is used instead.
    if (digits.size() < 14) return "00000000-000000";
    return fmt::format("{}-{}", digits.substr(0, 8), digits.substr(8, 6));
}

fs::path repo_backup_path(const fs::path& destination, std::string_view stamp, std::uint32_t n) {
    // For destination "proj", stamp S and n 2, this gives "proj.bak-S-2", with no number when n is
    // 0. The suffix is appended to the last path component, so the backup stays in the same parent
    // folder.
    std::string suffix = n == 0 ? fmt::format(".bak-{}", stamp) : fmt::format(".bak-{}-{}", stamp, n);
    fs::path path = destination;
    path += suffix;
    return path;
}

std::expected<fs::path, IoError> move_aside_repository(const fs::path& destination) {
    for (std::uint32_t n = 0; n < backup_names; ++n) {
        // The stamp is computed again on each attempt, so later candidates may carry a newer
        // stamp.
        fs::path candidate = repo_backup_path(destination, repo_backup_stamp(), n);
        if (path_exists(candidate)) continue;
        auto moved = platform::system_files().move_no_replace(destination, candidate);
        if (moved) return candidate;
        // Taken between the look and the move: the kernel refused; the next name is tried.
        if (moved.error().kind == IoError::Kind::AlreadyExists) continue;
        // Any error other than an existing target ends the search and is returned unchanged.
        return std::unexpected(moved.error());
    }
    return std::unexpected(IoError::other("no free backup name"));
}

bool path_exists(const fs::path& path) { return status_no_follow(path).has_value(); }

// This is the first seven characters of the commit, or the whole text when it is shorter.
std::string short_commit(std::string_view commit) { return std::string(take_chars(commit, 7)); }

std::string escape_controls(std::string_view text) { return escape_printable_restore(text); }

std::vector<std::string> collect_limited_escaped(const std::vector<std::string>& texts, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size() && i < n; ++i) out.push_back(escape_controls(texts[i]));
    return out;
}

std::string join_capped(const std::vector<std::string>& texts) {
    // Only the first five entries are escaped and shown. For example, seven paths give "a, b, c,
    // d, e, and 2 more".
    std::vector<std::string> pieces = collect_limited_escaped(texts, 5);
    if (texts.size() > 5) pieces.push_back(fmt::format("and {} more", texts.size() - 5));
    return fmt::format("{}", fmt::join(pieces, ", "));
}

}  // namespace zembra
