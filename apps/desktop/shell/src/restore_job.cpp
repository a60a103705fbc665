// The restore job: writes the files, rebuilds the repositories, removes the staging folder, installs the editor
// extensions, and reports it all in one record. A cancel at any point ends with the report marked "interrupted".

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zembra/platform/os.hpp"
#include "zembra/repo/repo_restore.hpp"
#include "zembra/restore/redirects.hpp"
#include "zembra/restore/ssh_hardening.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/events.hpp"
#include "zembra/shell/job_progress.hpp"
#include "zembra/shell/restore.hpp"
#include "zembra/text/text.hpp"

namespace zembra::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t created_list_cap = 500;
constexpr std::string_view not_installed_note =
    "Not installed by zembra v1: project dependencies and tools (npm, pip, cargo, ...); reinstall them yourself.";

// The refusal of an apply that found differing files under "stop"; a secret item's file is never named.
std::string apply_error_text(const ApplyError& error, const RestorePlan& plan) {
    if (error.kind != ApplyError::Kind::Stop) return error.display();
    const bool secret =
        std::ranges::any_of(plan.items, [&](const PlanItem& item) { return item.secret && item.name == error.item; });
    const std::string example = secret ? "" : fmt::format(" (for example {})", path_display(error.example));
    return fmt::format("nothing was written: {} existing item(s) of '{}' differ{} and the policy for it is 'stop'",
                       error.count, escape_for_display(item_display_name(error.item)), example);
}

ExtensionsReport run_extension_phase(ShellHandle& app, RunningJob& job, const ExtensionLists& lists,
                                     const RestoreOptionsIn& options, const ApplyReport& applied, bool stopped) {
    ExtensionsReport report;
    for (const std::string& name : lists.zed) report.zed.push_back(escape_for_display(name));
    for (const std::string& note : lists.notes) report.notes.push_back(escape_for_display(note));
    if (stopped || lists.vscode.empty()) return report;
    if (options.no_extensions || !options.install_extensions.value_or(true)) {
        report.skipped_reason = "VS Code: not installed (extension installs were switched off)";
        return report;
    }
    if (!applied.failed.empty() || !applied.links_failed.empty() || applied.aborted) {
        report.skipped_reason = "Extension installs were skipped because the restore had failures";
        return report;
    }
    // One event per install, unthrottled, as the repositories have: the step and the bar show the install that runs
    // (its count of those before it against all), not one a quick failure before it left on screen.
    const auto total = static_cast<std::uint64_t>(lists.vscode.size());
    const ExtensionProgressFn progress = [&](std::size_t before, const std::string& line) {
        emit_restore_progress(app, job, "extensions", before, total, escape_for_display(line));
    };
    const CancelFlag cancel = job.cancel;
    const auto outcome = install_vscode_extensions(lists.vscode, progress, [cancel] { return cancel->load(); });
    report.ran = true;
    for (const std::string& id : outcome.installed) report.installed.push_back(escape_for_display(id));
    for (const auto& [id, detail] : outcome.failed)
        report.failed.push_back(PathNote{escape_for_display(id), escape_for_display(detail)});
    report.cli_missing = outcome.cli_missing;
    report.interrupted = outcome.interrupted;
    report.limit_reached = outcome.limit_reached;
    return report;
}

// A secret item's entries in one list of the report: how many, and the distinct texts shown beside them.
struct SecretTally {
    std::uint64_t entries = 0;
    std::vector<std::string> notes;
};

// Gathers one list of the report. An ordinary entry gets a line of its own, naming where it went; a secret item's
// entries are tallied into one line per item (appended after the others, sorted by the item's name) that says how
// many entries it stands for. So the lines account for exactly `count` entries, and no secret file is named.
class ReportList {
public:
    explicit ReportList(const ReportedDestinations& destinations) : destinations_(destinations) {}

    // The line of an ordinary entry's destination; none for a secret item's entry, which is tallied instead with
    // `note` (a text already safe to show) kept once per item.
    std::optional<std::string> take(const fs::path& dest, const std::string& note = {}) {
        ++count_;
        const auto item = destinations_.secret_item(dest);
        if (!item) return destinations_.shown(dest);
        SecretTally& tally = tallies_[*item];
        ++tally.entries;
        if (!note.empty() && std::ranges::find(tally.notes, note) == tally.notes.end()) tally.notes.push_back(note);
        return std::nullopt;
    }

    std::uint64_t count() const { return count_; }
    const std::map<std::string, SecretTally>& tallies() const { return tallies_; }

    static std::string tally_line(const std::string& item, const SecretTally& tally) {
        return fmt::format("{} [SECRET]: {} entries", escape_for_display(item), tally.entries);
    }

private:
    const ReportedDestinations& destinations_;
    std::uint64_t count_ = 0;
    std::map<std::string, SecretTally> tallies_;
};

// Where the files went, the first 500 listed and the rest counted; secret items' entries tallied after them.
std::uint64_t fill_created(RestoreReport& report, const ApplyReport& applied, const ReportedDestinations& dests) {
    ReportList list(dests);
    for (const fs::path& dest : applied.created) {
        auto line = list.take(dest);
        if (!line) continue;
        if (report.created.size() >= created_list_cap) {
            ++report.created_more;
        } else {
            report.created.push_back(std::move(*line));
        }
    }
    for (const auto& [item, tally] : list.tallies()) report.created.push_back(ReportList::tally_line(item, tally));
    return list.count();
}

// One line per entry with its reason or error; a secret item's line gives its distinct reasons.
std::uint64_t fill_notes(std::vector<PathNote>& to, const std::vector<std::pair<fs::path, std::string>>& from,
                         const ReportedDestinations& dests, const SecretNames& secrets) {
    ReportList list(dests);
    for (const auto& [dest, reason] : from) {
        std::string note = escape_for_display(secrets.hide(reason, hidden_reason));
        if (auto line = list.take(dest, note)) to.push_back(PathNote{std::move(*line), std::move(note)});
    }
    for (const auto& [item, tally] : list.tallies())
        to.push_back(PathNote{ReportList::tally_line(item, tally), fmt::format("{}", fmt::join(tally.notes, "; "))});
    return list.count();
}

// Everything moved aside to a backup name: replaced files with their copies, then the repository folders the
// rebuild moved aside, then one line per secret item, whose copies are not named.
std::uint64_t fill_backed_up(RestoreReport& report, const ApplyReport& applied,
                             const std::vector<RepoOutcome>& outcomes, const ReportedDestinations& dests) {
    ReportList list(dests);
    for (const auto& [dest, copy] : applied.backed_up)
        if (auto line = list.take(dest)) report.backed_up.push_back(PathNote{std::move(*line), path_display(copy)});
    std::uint64_t folders = 0;
    for (const RepoOutcome& outcome : outcomes) {
        if (!outcome.backed_up) continue;
        report.backed_up.push_back(PathNote{path_display(outcome.destination), path_display(*outcome.backed_up)});
        ++folders;
    }
    for (const auto& [item, tally] : list.tallies())
        report.backed_up.push_back(
            PathNote{ReportList::tally_line(item, tally), fmt::format("{} [SECRET]", escape_for_display(item))});
    return list.count() + folders;
}

// The file lists and their counts. Entries that the repository rebuild or the extension installer handle are no
// skips of the file apply: they are left out, as the preview leaves them out.
void fill_file_lists(RestoreReport& report, const ApplyReport& applied, const std::vector<RepoOutcome>& outcomes,
                     const RestorePlan& plan, const SecretNames& secrets) {
    const ReportedDestinations dests(plan);
    OutcomeCounts& counts = report.counts;
    counts.created = fill_created(report, applied, dests);
    counts.identical = applied.identical;
    counts.backed_up = fill_backed_up(report, applied, outcomes, dests);
    ReportList kept(dests);
    for (const fs::path& dest : applied.skipped_existing)
        if (auto line = kept.take(dest)) report.skipped_existing.push_back(std::move(*line));
    for (const auto& [item, tally] : kept.tallies())
        report.skipped_existing.push_back(ReportList::tally_line(item, tally));
    counts.skipped_existing = kept.count();
    std::vector<std::pair<fs::path, std::string>> skipped;
    for (const auto& skip : applied.skipped_by_plan)
        if (!handled_by_another_phase(skip.second)) skipped.push_back(skip);
    counts.skipped_by_plan = fill_notes(report.skipped_by_plan, skipped, dests, secrets);
    counts.failed = fill_notes(report.failed, applied.failed, dests, secrets);
    counts.links_failed = fill_notes(report.links_failed, applied.links_failed, dests, secrets);
    if (applied.aborted) report.aborted = escape_for_display(secrets.hide(*applied.aborted, hidden_reason));
    for (const auto* list : {&applied.warnings, &plan.warnings})
        for (const std::string& warning : *list) secrets.add_warning(report.warnings, warning);
}

// Rebuilds the repositories in plan order; true when the job's cancel stopped the phase, during a rebuild or
// between two (a restore that left repositories unprocessed is never reported as done).
bool run_repository_phase(ShellHandle& app, RunningJob& job, const std::vector<RepoPlan>& repos,
                          std::vector<RepoOutcome>& outcomes) {
    ProgressThrottle throttle;
    const std::uint64_t n = repos.size();
    std::uint64_t i = 0;
    // A rebuild's own lines keep its step's figures: the step and the bar stay while it runs.
    const RepoProgressFn progress = [&](const std::string& line) {
        if (progress_due(throttle)) emit_restore_progress(app, job, "repos", i, n, escape_for_display(line));
    };
    for (; i < n; ++i) {
        if (job.cancel->load()) return true;
        emit_restore_progress(app, job, "repos", i, n, fmt::format("Rebuilding repository {} of {}", i + 1, n));
        outcomes.push_back(restore_planned_repository(repos[i], std::nullopt, progress, job.cancel));
        if (outcomes.back().status.kind == RepoStatus::Kind::Interrupted) return true;
    }
    return false;
}

// Removes a folder with everything below it; errors are ignored.
void remove_folder(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

RepoStep make_repo_step(const RestoreStep& step, const SecretNames& secrets) {
    return RepoStep{step.name, step.ok, escape_for_display(secrets.hide(step.detail, hidden_reason))};
}

RepoReport make_repo_report(const RepoOutcome& outcome, const SecretNames& secrets) {
    RepoReport report;
    report.dir_name = escape_for_display(outcome.dir_name);
    report.status = outcome.status.word();
    report.summary = describe_repository_result(outcome);
    if (outcome.backed_up) report.backed_up = path_display(*outcome.backed_up);
    if (outcome.hint) report.hint = escape_for_display(secrets.hide(*outcome.hint, hidden_reason));
    for (const RestoreStep& step : outcome.steps) report.steps.push_back(make_repo_step(step, secrets));
    for (const std::string& warning : outcome.warnings) secrets.add_warning(report.warnings, warning);
    return report;
}

ReportedDestinations::ReportedDestinations(const RestorePlan& plan) {
    std::set<std::string> secret_ids;
    for (const PlanItem& item : plan.items)
        if (item.secret) secret_ids.insert(item.id);
    for (const EntryPlan& entry : plan.entries) {
        Known known{std::nullopt, entry.kind == EntryKind::Dir};
        if (secret_ids.contains(entry.item_id)) known.secret_item = item_display_name(entry.item_name);
        known_.emplace(entry.dest.lexically_normal(), std::move(known));
    }
}

std::optional<std::string> ReportedDestinations::secret_item(const fs::path& dest) const {
    const auto it = known_.find(dest.lexically_normal());
    return it == known_.end() ? std::nullopt : it->second.secret_item;
}

std::string ReportedDestinations::shown(const fs::path& dest) const {
    const auto it = known_.find(dest.lexically_normal());
    return path_display(dest) + (it != known_.end() && it->second.folder ? "/" : "");
}

std::expected<RestoreReport, std::string> run_restore_job(ShellHandle& app, RunningJob& job, RestoreSession session,
                                                          PreparedRestore prepared, const RestoreOptionsIn& options) {
    const RestorePlan& plan = prepared.plan;
    emit_restore_progress(app, job, "applying", 0, 0, "Writing files");

    ApplyOptions apply_options;
    apply_options.item_policies = prepared.item_policies;
    apply_options.cancel = job.cancel;
    apply_options.progress = [&app, &job, throttle = std::make_shared<ProgressThrottle>()](const ApplyProgress& p) {
        const bool due = progress_due(*throttle);
        if (!due && p.entries_done != p.entries_total) return;
        emit_restore_progress(app, job, "applying", p.bytes_done, p.bytes_total,
                              fmt::format("Applying {} of {} entries", p.entries_done, p.entries_total));
    };
    apply_options.default_policy = prepared.default_policy;
    auto applied = apply_restore(plan, apply_options);
    if (!applied) {
        std::string text = apply_error_text(applied.error(), plan);
        release_session(std::move(session));
        return std::unexpected(std::move(text));
    }
    harden_ssh_folder(plan, *applied);
    bool repos_stopped = false;
    std::vector<RepoOutcome> outcomes;
    if (!prepared.repos.empty() && !applied->interrupted)
        repos_stopped = run_repository_phase(app, job, prepared.repos, outcomes);

    // The decrypted copy goes before anything else runs: no extension install waits with secrets on disk.
    const fs::path staged_dir = session.staged_backup() ? session.staged_backup()->staging_dir : fs::path();
    release_session(std::move(session));
    if (!staged_dir.empty()) remove_folder(staged_dir);

    RestoreReport report;
    report.extensions =
        run_extension_phase(app, job, prepared.extensions, options, *applied, applied->interrupted || repos_stopped);

    const SecretNames secrets(plan, prepared.repos);
    fill_file_lists(report, *applied, outcomes, plan, secrets);
    for (const RepoOutcome& outcome : outcomes) report.repos.push_back(make_repo_report(outcome, secrets));
    report.repos_not_processed = prepared.repos.size() > outcomes.size() ? prepared.repos.size() - outcomes.size() : 0;

    const bool interrupted =
        applied->interrupted || repos_stopped || (report.extensions.ran && report.extensions.interrupted);
    const auto failed_repos = std::ranges::count_if(outcomes, [](const RepoOutcome& o) {
        return o.status.kind == RepoStatus::Kind::Failed || o.status.kind == RepoStatus::Kind::FailedIncomplete;
    });
    const std::uint64_t failures = applied->failed.size() + applied->links_failed.size() + (applied->aborted ? 1 : 0) +
                                   static_cast<std::uint64_t>(failed_repos);
    report.outcome = interrupted ? "interrupted" : failures > 0 ? "failed" : "done";
    report.interrupted = interrupted;
    report.not_installed_note = std::string(not_installed_note);
    report.list_cap = created_list_cap;
    return report;
}

void restore_thread_main(RestoreStart start) {
    platform::set_current_thread_name("restore-job");
    ShellHandle& app = *start.app;
    const std::string job_id = start.job->id;
    try {
        auto result =
            run_restore_job(app, *start.job, std::move(start.session), std::move(start.prepared), start.options);
        if (result) {
            emit_ignoring_error(app, event::restore_done,
                                RestoreDonePayload{job_id, start.session_id, std::move(*result)});
        } else {
            emit_ignoring_error(app, event::restore_error, ErrorPayload{job_id, std::move(result.error()), false});
        }
    } catch (...) {
        // The session went with the unwinding job, and its staging folder with it.
        emit_ignoring_error(
            app, event::restore_error,
            ErrorPayload{job_id, "internal error during the restore; see what was written before trying again", false});
    }
    finish_job(*start.state, start.job);
}

}  // namespace zembra::shell
