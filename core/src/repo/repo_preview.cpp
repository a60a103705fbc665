/*
 * Builds the human-readable lines that preview each repository restore plan and summarise each
 * restore outcome. describe_repository_plan writes a header line per plan and then, when the plan
 * has captured metadata, its source, head, bundle, file counts, notes and destination conflict,
 * using the small helpers above it for the varying phrases. repo_not_restored_notes lists the
 * captured repository features that a restore leaves out, and the plan preview reuses it. Names,
 * paths, branches and error texts from plans and outcomes go through escape_controls before they
 * reach a line.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zembra/config_sets/item_names.hpp"
#include "zembra/git/git.hpp"
#include "zembra/repo/repo_restore.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// Plan notes are added only while the running total of preview lines, counted across every plan so
// far rather than per plan, is at most this value, unless all_notes is set. A first plan with
// header, source, head, bundle and files lines has 5, so its notes appear; once earlier plans have
// filled the list past this value, later plans lose their plan notes.
constexpr std::size_t preview_notes_until = 11;
// Passed to repo_backup_path instead of a real time, so the preview shows the shape of the backup
// name that the restore will fill in.
constexpr std::string_view backup_stamp_pattern = "YYYYMMDD-HHMMSS";

std::string source_text(const RepoPlan& plan) {
    switch (plan.source) {
        case RepoSource::Clone:
            // The remote URL is redacted before it is escaped; a plan without a URL formats an
            // empty string.
            return fmt::format("clone {} (network)", escape_controls(redact_remote_url(plan.clone_url.value_or(""))));
        case RepoSource::InitFromBundle: return "init locally from bundle";
        case RepoSource::FilesOnly: return "files only (init locally)";
    }
    // Reached only for a source value outside the three cases, and then gives an empty text.
    return {};
}

std::string head_text(const RepoMeta& meta) {
    // Three cases: a head with a branch, a head with no branch (detached), and no head at all. An
    // unborn repository without a recorded branch is shown as "main", the same default unborn_head
    // uses when it sets HEAD.
    if (meta.head && meta.branch)
        return fmt::format("branch {} at {}", escape_controls(*meta.branch), short_commit(*meta.head));
    if (meta.head) return fmt::format("detached at {}", short_commit(*meta.head));
    return fmt::format("no commits yet (branch {})", meta.branch ? escape_controls(*meta.branch) : "main");
}

std::string bundle_text(const RepoPlan& plan, const RepoMeta& meta) {
    // A bundle is announced as applied only when the plan has both a kind and a path; otherwise
    // the text only says whether the capture recorded a bundle at all.
    if (plan.bundle_kind && plan.bundle_path)
        return fmt::format("bundle: {}; commits will be applied from it", *plan.bundle_kind);
    return meta.bundle ? "bundle: not used" : "bundle: none";
}

std::string conflict_text(const RepoPlan& plan) {
    switch (plan.policy) {
        case ConflictPolicy::Stop: return "the restore will stop before writing anything";
        case ConflictPolicy::Skip: return "this repository will be skipped";
        case ConflictPolicy::Backup:
            // The name's time is the restore's, not the preview's: it is shown as the pattern it fills.
            return fmt::format("will be renamed to {} (the date and time of the restore, UTC)",
                               escape_controls(lossy_path_text(
                                   repo_backup_path(plan.destination, backup_stamp_pattern, 0).filename())));
    }
    return {};
}

}  // namespace

// Returns the lines for every plan in order, with one unindented header per plan followed by that
// plan's indented detail lines.
std::vector<std::string> describe_repository_plan(const std::vector<RepoPlan>& plans, bool all_notes) {
    std::vector<std::string> lines;
    for (const RepoPlan& plan : plans) {
        lines.push_back(fmt::format("{}  ->  {}", escape_controls(item_display_name(plan.item_name)),
                                    escape_controls(lossy_path_text(plan.destination))));
        // The error is checked before the skip reason, so a plan with both shows only the error,
        // and either one ends that plan's block after the header.
        if (plan.error) {
            lines.push_back(fmt::format("  cannot be restored: {}", escape_controls(*plan.error)));
            continue;
        }
        if (plan.skip_reason) {
            lines.push_back(fmt::format("  will be skipped: {}", escape_controls(*plan.skip_reason)));
            continue;
        }
        // A plan without captured metadata gets only its header line.
        if (!plan.meta) continue;
        const RepoMeta& meta = *plan.meta;
        lines.push_back(fmt::format("  source: {}", source_text(plan)));
        // The warning only concerns clones, because the other sources never contact the remote.
        if (plan.source == RepoSource::Clone && plan.unencrypted_remote)
            lines.emplace_back("  warning: unencrypted remote (anyone on the network can alter it)");
        lines.push_back(fmt::format("  {}", head_text(meta)));
        lines.push_back(fmt::format("  {}", bundle_text(plan, meta)));
        // Only entries that are not directories count as overlaid files.
        const auto files =
            std::ranges::count_if(plan.file_entries, [](const Entry& e) { return e.t != EntryKind::Dir; });
        lines.push_back(fmt::format("  {} file(s) overlaid{}; {} deleted; {} staged", files,
                                    plan.files_shown_secret ? " [SECRET]" : "", meta.deleted.size(),
                                    meta.staged.size()));
        // The not-restored notes always appear; only the plan's own notes below are limited by
        // preview_notes_until.
        for (const std::string& note : repo_not_restored_notes(meta)) lines.push_back(fmt::format("  note: {}", note));
        if (all_notes || lines.size() <= preview_notes_until)
            for (const std::string& note : plan.notes)
                lines.push_back(fmt::format("  note: {}", escape_controls(note)));
        // The conflict line appears only when something already exists at the destination, and its
        // text depends on the plan's policy.
        if (plan.destination_exists) lines.push_back(fmt::format("  destination exists: {}", conflict_text(plan)));
    }
    return lines;
}

// Each note is added only when its feature was captured. The order of the notes is fixed: stashes,
// submodules, LFS, an operation in progress, partial clone, shallow clone, then worktree.
std::vector<std::string> repo_not_restored_notes(const RepoMeta& meta) {
    std::vector<std::string> notes;
    // Picks the singular or plural form: a count of 1 gives "1 stash entry NOT restored", and a
    // count of 3 gives "3 stash entries NOT restored".
    if (meta.stash_count > 0)
        notes.push_back(
            fmt::format("{} stash entr{} NOT restored", meta.stash_count, meta.stash_count == 1 ? "y" : "ies"));
    // The submodule flag alone is enough for the note; the parenthesised paths are added only when
    // collect_limited_escaped, given 5, returns some.
    if (meta.submodules || !meta.submodule_paths.empty()) {
        std::vector<std::string> shown = collect_limited_escaped(meta.submodule_paths, 5);
        notes.push_back(fmt::format("submodules NOT restored{}",
                                    shown.empty() ? "" : fmt::format(" ({})", fmt::join(shown, ", "))));
    }
    if (meta.lfs) notes.emplace_back("Git LFS objects NOT restored (files stay as pointers)");
    if (meta.operation_in_progress)
        notes.push_back(
            fmt::format("operation in progress ({}) NOT restored", escape_controls(*meta.operation_in_progress)));
    if (meta.partial_clone) notes.emplace_back("partial clone: missing objects are not restored");
    if (meta.is_shallow) notes.emplace_back("shallow clone: history is not completed");
    if (meta.worktree) notes.emplace_back("was a linked worktree: restored as a normal repository");
    return notes;
}

// Any status other than Restored ends after "name: status". A restored repository also gets its
// branch, its head as stored, its counts, and a link count when that count is nonzero.
std::string describe_repository_result(const RepoOutcome& outcome) {
    std::string status;
    switch (outcome.status.kind) {
        case RepoStatus::Kind::Restored: status = "restored"; break;
        case RepoStatus::Kind::Skipped:
            status = fmt::format("skipped: {}", escape_controls(outcome.status.text));
            break;
        case RepoStatus::Kind::Failed: status = fmt::format("FAILED: {}", escape_controls(outcome.status.text)); break;
        case RepoStatus::Kind::FailedIncomplete:
            status = fmt::format("FAILED-INCOMPLETE: {}", escape_controls(outcome.status.text));
            break;
        case RepoStatus::Kind::Interrupted: status = "INTERRUPTED"; break;
    }
    std::string line = fmt::format("{}: {}", escape_controls(outcome.dir_name), status);
    if (outcome.status.kind != RepoStatus::Kind::Restored) return line;
    if (outcome.branch) line += fmt::format("; branch {}", escape_controls(*outcome.branch));
    if (outcome.head) line += fmt::format(" at {}", *outcome.head);
    line += fmt::format("; {} file(s) overlaid, {} deleted, {} staged", outcome.files_overlaid, outcome.deleted,
                        outcome.staged);
    if (outcome.links_not_created != 0) line += fmt::format("; {} link(s) not created", outcome.links_not_created);
    return line;
}

}  // namespace zembra
