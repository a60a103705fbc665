// The restore job: writes the files, rebuilds the repositories, removes the staging folder, installs the editor
// extensions, and reports it all in one record. A cancel at any point ends with the report marked "interrupted".

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "zembra/platform/os.hpp"
#include "zembra/repo/repo_restore.hpp"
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
                       error.count, escape_for_display(error.item), example);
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
    ProgressThrottle throttle;
    const auto total = static_cast<std::uint64_t>(lists.vscode.size());
    const auto progress = [&](const std::string& line) {
        if (progress_due(throttle)) emit_restore_progress(app, job, "extensions", 0, total, escape_for_display(line));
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

// Secret items' entries are counted per item, never listed; the rest is listed up to the cap.
void fill_created(RestoreReport& report, const ApplyReport& applied, const std::vector<std::string>& secret_names) {
    std::map<std::string, std::uint64_t> secret_counts;
    for (const std::string& text : applied.created) {
        const auto secret = std::ranges::find_if(secret_names, [&](const std::string& name) {
            return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '/';
        });
        if (secret != secret_names.end()) {
            ++secret_counts[*secret];
        } else if (report.created.size() >= created_list_cap) {
            ++report.created_more;
        } else {
            report.created.push_back(escape_for_display(text));
        }
    }
    for (const auto& [name, n] : secret_counts)
        report.created.push_back(fmt::format("{} [SECRET]: {} entries", escape_for_display(name), n));
}

void fill_file_lists(RestoreReport& report, const ApplyReport& applied, const RestorePlan& plan,
                     const std::map<fs::path, std::string>& secret_destinations, const SecretNames& secrets) {
    const auto notes = [&](const std::vector<std::pair<fs::path, std::string>>& from, std::vector<PathNote>& to) {
        for (const auto& [path, reason] : from)
            to.push_back(PathNote{report_path_text(secret_destinations, path),
                                  escape_for_display(secrets.hide(reason, hidden_reason))});
    };
    report.counts = OutcomeCounts{applied.created.size(),         applied.identical,
                                  applied.backed_up.size(),       applied.skipped_existing.size(),
                                  applied.skipped_by_plan.size(), applied.failed.size(),
                                  applied.links_failed.size()};
    if (applied.aborted) report.aborted = escape_for_display(secrets.hide(*applied.aborted, hidden_reason));
    for (const auto& [dest, copy] : applied.backed_up) {
        const std::string shown = report_path_text(secret_destinations, dest);
        report.backed_up.push_back(
            PathNote{shown, secret_destinations.contains(dest.lexically_normal()) ? shown : path_display(copy)});
    }
    for (const fs::path& path : applied.skipped_existing)
        report.skipped_existing.push_back(report_path_text(secret_destinations, path));
    notes(applied.skipped_by_plan, report.skipped_by_plan);
    notes(applied.failed, report.failed);
    notes(applied.links_failed, report.links_failed);
    for (const auto* list : {&applied.warnings, &plan.warnings})
        for (const std::string& warning : *list)
            report.warnings.push_back(escape_for_display(secrets.hide(warning, hidden_warning)));
}

// Rebuilds the repositories in plan order; true when the job's cancel stopped the phase, during a rebuild or
// between two (a restore that left repositories unprocessed is never reported as done).
bool run_repository_phase(ShellHandle& app, RunningJob& job, const std::vector<RepoPlan>& repos,
                          std::vector<RepoOutcome>& outcomes) {
    ProgressThrottle throttle;
    const RepoProgressFn progress = [&](const std::string& line) {
        if (progress_due(throttle)) emit_restore_progress(app, job, "repos", 0, 0, escape_for_display(line));
    };
    const std::uint64_t n = repos.size();
    for (std::uint64_t i = 0; i < n; ++i) {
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
    for (const std::string& warning : outcome.warnings)
        report.warnings.push_back(escape_for_display(secrets.hide(warning, hidden_warning)));
    return report;
}

std::string report_path_text(const std::map<fs::path, std::string>& secret_destinations, const fs::path& path) {
    if (const auto it = secret_destinations.find(path.lexically_normal()); it != secret_destinations.end())
        return fmt::format("{} [SECRET]", escape_for_display(it->second));
    return path_display(path);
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

    std::vector<std::string> secret_names;
    std::set<std::string> secret_ids;
    for (const PlanItem& item : plan.items) {
        if (!item.secret) continue;
        secret_names.push_back(item.name);
        secret_ids.insert(item.id);
    }
    std::map<fs::path, std::string> secret_destinations;
    for (const EntryPlan& entry : plan.entries)
        if (secret_ids.contains(entry.item_id))
            secret_destinations.emplace(entry.dest.lexically_normal(), entry.item_name);

    fill_created(report, *applied, secret_names);
    const SecretNames secrets(plan, prepared.repos);
    fill_file_lists(report, *applied, plan, secret_destinations, secrets);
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
