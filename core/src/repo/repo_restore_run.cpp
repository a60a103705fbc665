/*
 * Drives the rebuild of one planned repository and turns its result into a RepoOutcome.
 * restore_planned_repository settles plans that are skipped, in error, without a record or already
 * cancelled; otherwise it calls restore_into. restore_into checks that the destination sits
 * directly under the target folder, creates that folder when it is missing, and moves an existing
 * destination aside only under the Backup policy. It then makes the empty destination and hands
 * over to restore_repository. Afterwards, recorded problems turn a Restored status into
 * FailedIncomplete, and every failure or interruption goes through failure_cleanup_suffix, which
 * removes an empty destination or swaps a partial one for the backup.
 */
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "repo/repo_rebuild.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/repo/repo_restore.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;
using platform::NodeKind;

namespace {

// The path in absolute form (as the system resolves it against the current folder), without a trailing
// separator; the path as given when that fails.
fs::path absolute_or_given(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    // Example: "repos/" becomes "/cwd/repos/", whose filename is empty, so parent_path gives
    // "/cwd/repos" and the parent check in restore_into can match; a bare root such as "/" has no
    // relative path and is kept.
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    return absolute;
}

std::string shown(const fs::path& path) { return lossy_path_text(path); }

// After a failed or interrupted rebuild: removes an empty destination, or puts the previous folder back in place
// of a partial one. Returns the text that says what is left where ("" when nothing is left over).
std::string failure_cleanup_suffix(RepoRun& run, const std::optional<fs::path>& backup) {
    platform::NoClobberFiles& files = platform::system_files();
    auto node = files.inspect(run.destination);
    // Only a real folder at the destination is ever removed; a link or any other node is left
    // where it is.
    const bool real_folder = node && node->kind == NodeKind::Folder;
    if (!backup) {
        std::error_code ec;
        // Without a backup, the destination is removed only when it is an empty folder and no step
        // reports an error; anything else is reported as partially restored.
        if (real_folder && fs::is_empty(run.destination, ec) && !ec && fs::remove(run.destination, ec) && !ec)
            return "";
        return fmt::format(" (partially restored at {})", shown(run.destination));
    }
    // The backup is moved back only after the partial tree is gone; if either step fails, both
    // paths are named in the suffix.
    if (real_folder && files.remove_tree(run.destination) && files.move_no_replace(*backup, run.destination)) {
        // Clearing backed_up records that no backup folder remains under its moved-aside name.
        run.outcome.backed_up.reset();
        return " (the previous folder was put back)";
    }
    return fmt::format(" (partially restored at {}; the previous folder is at {})", shown(run.destination),
                       shown(*backup));
}

void restore_into(RepoRun& run, const RepoPlan& plan, std::optional<std::chrono::seconds> clone_limit) {
    RepoOutcome& outcome = run.outcome;
    const RepoMeta& meta = *plan.meta;
    // The plan's notes open the warning list, and the rebuild appends its own warnings after them.
    outcome.warnings = plan.notes;
    outcome.branch = meta.branch;
    if (meta.head) outcome.head = short_commit(*meta.head);

    const fs::path work_folder = absolute_or_given(plan.target);
    // The destination must be exactly one level below the absolute target: with target "/work",
    // "/work/repo" passes and "/work/a/repo" fails before anything is created.
    if (run.destination.parent_path() != work_folder) {
        run.set_status(RepoStatus::failed("the destination is not directly below the target folder"));
        return;
    }
    platform::NoClobberFiles& files = platform::system_files();
    auto target = files.inspect(work_folder);
    // A target that cannot be inspected is handled like a missing one, so creating it is
    // attempted.
    if (!target || target->kind == NodeKind::Missing) {
        if (auto made = files.make_folders(work_folder, 0755); !made) {
            run.set_status(
                RepoStatus::failed(fmt::format("cannot create the target folder: {}", made.error().display())));
            return;
        }
    } else if (target->kind == NodeKind::Link) {
        run.set_status(RepoStatus::failed("the target folder is a link"));
        return;
    } else if (target->kind != NodeKind::Folder) {
        run.set_status(RepoStatus::failed("the target is not a folder"));
        return;
    }

    // Under any policy other than Backup, an existing destination is kept and the repository is
    // skipped; under Backup it is moved aside and its new path is stored.
    if (path_exists(run.destination)) {
        if (plan.policy != ConflictPolicy::Backup) {
            run.set_status(RepoStatus::skipped("destination exists (kept as it is)"));
            return;
        }
        auto moved = move_aside_repository(run.destination);
        if (!moved) {
            run.set_status(RepoStatus::failed(
                fmt::format("cannot back up the existing destination: {}", moved.error().display())));
            return;
        }
        outcome.backed_up = *moved;
    }
    // A copy is taken because failure_cleanup_suffix may later clear outcome.backed_up.
    const std::optional<fs::path> backup = outcome.backed_up;

    if (auto made = files.make_folder(run.destination, 0755); !made) {
        // The destination was absent a moment earlier, so AlreadyExists means something else
        // created it; that folder is left untouched and no cleanup runs.
        if (made.error().kind == IoError::Kind::AlreadyExists) {
            run.set_status(RepoStatus::skipped("the destination appeared meanwhile and was left alone"));
            return;
        }
        // No partial tree exists yet, so the backup can go straight back into place.
        if (backup && files.move_no_replace(*backup, run.destination)) outcome.backed_up.reset();
        run.set_status(RepoStatus::failed(fmt::format("cannot create the destination: {}", made.error().display())));
        return;
    }

    restore_repository(run, plan, meta, clone_limit);

    // Skipped ends here with no cleanup. Restored with recorded problems becomes FailedIncomplete,
    // listing them joined by "; ", and is then cleaned up like a failure.
    switch (outcome.status.kind) {
        case RepoStatus::Kind::Skipped: return;
        case RepoStatus::Kind::Restored:
            if (run.problems.empty()) return;
            run.set_status(RepoStatus::failed_incomplete(fmt::format("{}", fmt::join(run.problems, "; "))));
            break;
        case RepoStatus::Kind::Failed:
        case RepoStatus::Kind::FailedIncomplete:
        case RepoStatus::Kind::Interrupted: break;
    }
    const std::string suffix = failure_cleanup_suffix(run, backup);
    // An Interrupted status keeps its own text, but the suffix still reaches the warnings without
    // its leading space.
    if (outcome.status.kind != RepoStatus::Kind::Interrupted) outcome.status.text += suffix;
    if (!suffix.empty()) run.warn(suffix.substr(1));
}

}  // namespace

// The checks run in a fixed order (skip reason, plan error, missing record, cancel), and the
// destination is touched only when none of them applies.
RepoOutcome restore_planned_repository(const RepoPlan& plan, std::optional<std::chrono::seconds> clone_limit,
                                       const RepoProgressFn& progress, const CancelFlag& cancel) {
    RepoRun run;
    run.destination = absolute_or_given(plan.destination);
    run.outcome.dir_name = plan.dir_name;
    run.outcome.destination = run.destination;
    run.cancel = cancel;
    run.progress = progress;
    if (plan.skip_reason) {
        run.set_status(RepoStatus::skipped(*plan.skip_reason));
    } else if (plan.error) {
        run.set_status(RepoStatus::failed(*plan.error));
    } else if (!plan.meta) {
        run.set_status(RepoStatus::failed("no repository record"));
    } else if (run.cancelled()) {
        run.set_status(RepoStatus::interrupted());
    } else {
        try {
            restore_into(run, plan, clone_limit);
        } catch (const std::exception&) {
            RepoOutcome fault;
            fault.dir_name = plan.dir_name;
            fault.destination = run.destination;
            fault.status = RepoStatus::failed("internal error while restoring this repository");
            // Nothing is cleaned up after a fault, so a folder moved aside stays under its backup name: say where.
            fault.backed_up = run.outcome.backed_up;
            return fault;
        }
    }
    return std::move(run.outcome);
}

}  // namespace zembra
