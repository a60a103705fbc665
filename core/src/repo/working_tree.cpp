/*
 * Finishes a rebuild after its history steps: lays the captured files over the checkout, removes
 * recorded deletions, rebuilds the index, then compares line-ending settings and adds notes. When
 * history is ready and the staged diff applies cleanly, the index is rebuilt from that diff.
 * Otherwise stage_group adds the recorded staged paths from the files in batches, and
 * executable-bit changes are staged after them. Intent-to-add paths are added either way. Paths
 * whose links could not be created are left out of staging. After each phase, work ends early when
 * run.checkpoint() reports true.
 */
#include <algorithm>

#include <fmt/format.h>

#include "repo/repo_git.hpp"
#include "repo/worktree.hpp"
#include "zembra/repo/repo_restore.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr std::size_t batch_paths = 100;
constexpr std::size_t batch_bytes = 20000;

struct StagingCount {
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;
};

// Runs "git <lead...> <paths...>" in batches of at most 100 paths within 20,000 bytes; a failed batch is run again
// path by path. A cancel stops taking paths; what was collected is still submitted.
void stage_group(RepoRun& run, const std::vector<std::string>& lead, const std::vector<std::string>& paths,
                 StagingCount& count) {
    std::vector<std::string> batch;
    std::size_t length = 0;
    auto submit = [&] {
        if (batch.empty()) return;
        std::vector<std::string> args = lead;
        args.insert(args.end(), batch.begin(), batch.end());
        if (git_run_succeeded(run_repo_git_literal(run, args))) {
            count.ok += batch.size();
        } else {
            for (const std::string& path : batch) {
                std::vector<std::string> one = lead;
                one.push_back(path);
                // Each path is retried alone and counted as ok or failed on its own result.
                ++(git_run_succeeded(run_repo_git_literal(run, one)) ? count.ok : count.failed);
            }
        }
        batch.clear();
        length = 0;
    };
    for (const std::string& path : paths) {
        if (run.cancelled()) break;
        // Never an empty batch: "add -A --" without a path would stage the whole tree.
        if (batch.size() == batch_paths || length + path.size() > batch_bytes) submit();
        batch.push_back(path);
        // The extra 1 counts a separating space, so the 20,000-byte bound covers the separators as
        // well.
        length += path.size() + 1;
    }
    // This sends the last partial batch; an empty path list makes no git call at all.
    submit();
}

// Trims and lowercases the value and treats a blank as unset, so "True " and "true" compare equal.
std::optional<std::string> normalised(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view trimmed = trim_whitespace(*value);
    if (trimmed.empty()) return std::nullopt;
    return ascii_lowercase(trimmed);
}

void compare_line_endings(RepoRun& run, const RepoMeta& meta) {
    const std::pair<const char*, const std::optional<std::string>*> keys[] = {{"core.autocrlf", &meta.config.autocrlf},
                                                                              {"core.eol", &meta.config.eol}};
    for (const auto& [key, recorded] : keys) {
        std::optional<std::string> here;
        // A failed "config --get", as for an unset key, leaves the local value unset.
        if (auto out = repo_git_stdout(run, {"config", "--get", key})) here = std::string(trim_whitespace(*out));
        const auto mine = normalised(here);
        const auto theirs = normalised(*recorded);
        if (mine == theirs) continue;
        // An unset recorded autocrlf behaves like a local "false", so that pair raises no warning.
        if (!theirs && std::string_view(key) == "core.autocrlf" && mine == "false") continue;
        run.warn(fmt::format("{} here differs from the original ({}), files may show as modified (line endings)", key,
                             *recorded ? escape_controls(**recorded) : "unset"));
    }
}

}  // namespace

void restore_working_tree(RepoRun& run, const RepoPlan& plan, bool history_ready) {
    const RepoMeta& meta = *plan.meta;
    PathSet unwritten_links;
    if (plan.files_dir) {
        const auto files =
            std::ranges::count_if(plan.file_entries, [](const Entry& e) { return e.t != EntryKind::Dir; });
        run.report(fmt::format("{}: restoring {} file(s)", escape_controls(plan.dir_name), files));
        OverlayReport overlay = overlay_repository_files(
            {run.destination, *plan.files_dir, plan.file_entries, plan.skipped_paths, plan.files_secret}, run.cancel);
        run.outcome.files_overlaid = overlay.files_written + overlay.links_written;
        run.outcome.files_skipped = overlay.skipped;
        run.outcome.links_not_created = overlay.links_not_created.size();
        // These paths are kept out of both staging passes, since nothing was written for them.
        unwritten_links.insert(overlay.links_not_created.begin(), overlay.links_not_created.end());
        run.record_step("files", overlay.skipped == 0,
                        fmt::format("{} file(s), {} link(s) written, {} skipped", overlay.files_written,
                                    overlay.links_written, overlay.skipped));
        for (auto& w : overlay.warnings) run.warn(std::move(w));
    }
    if (run.checkpoint()) return;

    if (!meta.deleted.empty()) {
        DeletionReport deletion = remove_deleted_paths(run.destination, meta.deleted, plan.files_secret, run.cancel);
        run.outcome.deleted = deletion.removed;
        run.record_step("deleted", true, fmt::format("{} deleted file(s) removed", deletion.removed));
        for (auto& w : deletion.warnings) run.warn(std::move(w));
    }
    if (run.checkpoint()) return;

    // Intent-to-add paths are taken out of the staged list and handled later by "add -N".
    const PathSet intent(meta.intent_to_add.begin(), meta.intent_to_add.end());
    std::vector<std::string> staged_paths;
    for (const std::string& path : meta.staged)
        if (path_not_in_sets(intent, unwritten_links, path)) staged_paths.push_back(path);

    bool applied = false;
    StagingCount count;
    // The diff is tried only when history_ready is set, because it is applied against the restored
    // index.
    if (plan.staged_diff_path && history_ready) {
        const std::string diff = lossy_path_text(*plan.staged_diff_path);
        std::vector<std::string> args = {"-c",       "core.autocrlf=false",
                                         "-c",       "core.safecrlf=false",
                                         "apply",    "--cached",
                                         "--binary", "--whitespace=nowarn",
                                         "--check",  diff};
        if (git_run_succeeded(run_repo_git(run, args))) {
            // Erasing the second-to-last argument removes "--check", so the same apply runs again
            // for real; it runs only after the dry check passed.
            args.erase(args.end() - 2);
            applied = git_run_succeeded(run_repo_git(run, args));
        }
        if (applied) {
            // Once the diff applies, every remaining staged path is counted as staged.
            count.ok = staged_paths.size();
            run.record_step("staged", true, "the staged changes were applied to the index");
        } else {
            run.warn("the staged diff could not be applied; the recorded paths are staged from the files instead");
        }
    }
    if (!applied) {
        PathSet captured;
        for (const Entry& e : plan.file_entries) captured.insert(e.p);
        std::vector<std::string> known;
        for (const std::string& path : staged_paths)
            if (captured.contains(path)) known.push_back(path);
        // For these paths, the captured file holds the working-tree content, so staging it loses
        // any difference between the staged and unstaged versions; the paths are listed unless the
        // repository is secret.
        if (!known.empty())
            run.warn(fmt::format("index/worktree split lost for {} path(s){}", known.size(),
                                 plan.files_secret ? "" : ": " + join_capped(known)));
        stage_group(run, {"add", "-A", "--"}, staged_paths, count);
    }
    std::vector<std::string> intent_paths;
    for (const std::string& path : meta.intent_to_add)
        if (!unwritten_links.contains(path)) intent_paths.push_back(path);
    stage_group(run, {"add", "-N", "--"}, intent_paths, count);

    const std::string staged_text = fmt::format("{} path(s) staged, {} could not be staged", count.ok, count.failed);
    if (applied) {
        run.outcome.staged = count.ok;
        if (count.failed > 0) run.record_step("staged", false, staged_text);
    } else {
        // Executable bits are staged separately only on this path; an applied diff already carries
        // its mode lines.
        if (history_ready && !staged_paths.empty()) stage_mode_changes(run, plan, staged_paths);
        run.outcome.staged = count.ok;
        // A "staged" step is recorded only when at least one path was tried.
        if (count.ok > 0 || count.failed > 0) run.record_step("staged", count.failed == 0, staged_text);
    }
    if (run.checkpoint()) return;

    compare_line_endings(run, meta);
    for (auto& note : repo_not_restored_notes(meta)) run.warn(std::move(note));
    // Every recorded step is scanned, including the "files" step recorded above.
    const bool files_lost = std::ranges::any_of(
        run.outcome.steps, [](const RestoreStep& s) { return !s.ok && (s.name == "files" || s.name == "staged"); });
    if (files_lost) run.warn("some files could not be restored (see the warnings)");
}

}  // namespace zembra
