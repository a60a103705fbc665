// restore_open: the code's keys, the stored backup staged into a private folder, the backup marked as used, and
// the result kept as the one restore session.

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/restore/plan.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/commands.hpp"
#include "zembra/shell/events.hpp"
#include "zembra/shell/job_progress.hpp"
#include "zembra/shell/restore.hpp"
#include "zembra/state/state.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view cancelled_text = "Cancelled. Nothing was written.";

// A failure's text, decided as the failure arises: once the job is cancelled (Cancel, or a quit that removes the
// staging folder under it), whatever fails next fails because of the cancel, and a write into the removed folder may
// come before any read hears of it. A failure of its own keeps its text, whenever the cancel comes after it.
std::string failure_text(const RunningJob& job, std::string text) {
    return job.cancel->load() ? std::string(cancelled_text) : std::move(text);
}

// What a cancelled or faulted lookup adds to its text for a staging folder it could not remove.
std::string left_behind_text(std::string_view dir, const IoError& removal) {
    return fmt::format(" The staging directory {} could not be removed: {}.", dir, removal.display());
}

// The text of a failed staging, by what the staging saw as it failed. A folder it could not remove holds decrypted
// data: that is told whatever else the text says.
std::string stage_failure_text(const StageError& error) {
    if (!error.after_cancel) {
        if (is_not_found(error)) return "no backup found for this code (check for typos)";
        return fmt::format("restore download failed: {}", error.display());
    }
    std::string text(cancelled_text);
    for (const StageError* e = &error; e->kind == StageError::Kind::CleanupFailed && e->inner; e = e->inner.get())
        text += left_behind_text(e->text, e->io);
    return text;
}

// The text of a lookup that an exception ended (a cancel heard by a read, or a fault): the staging and the unstored
// session removed the job's staging folder on the way out, but cannot tell when that fails. What is left is removed
// once more, and named after the text, as a sentence of its own, when it cannot be: it holds decrypted data.
std::string with_work_dir_removed(RunningJob& job, std::string text) {
    const std::optional<fs::path> dir = job.work_dir.take();
    if (!dir) return text;
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return text;
    if (!text.ends_with('.')) text += '.';
    return text + left_behind_text(dir->string(), IoError::from_errno(ec.value()));
}

// Adds a stored item to the row of the item a user knows it as: a repository's raw files go into the repository's
// row, which shows them as secret only when one looks like a credential, as the backup list did. Raw files whose
// record is missing keep a row of their own, keyed by their own name: a row's key must name a stored item, for the
// policy chosen for it.
void add_summary_item(std::vector<RestoreSummaryItem>& rows, const Manifest& manifest, const Item& item) {
    const auto files = static_cast<std::uint64_t>(
        std::ranges::count_if(item.entries, [](const EntryView& e) { return e.t == EntryKind::File; }));
    std::string owner = owning_item_name(item.name);
    if (std::ranges::find(manifest.items, owner, &Item::name) == manifest.items.end()) owner = item.name;
    const bool secret = shown_as_secret(item);
    auto row = std::ranges::find(rows, owner, &RestoreSummaryItem::key);
    if (row == rows.end()) {
        rows.push_back(RestoreSummaryItem{escape_for_display(item_display_name(owner)), item.kind, secret, files,
                                          item.size, owner});
        return;
    }
    row->secret = row->secret || secret;
    row->files += files;
    row->bytes += item.size;
}

RestoreSummary make_summary(const StagedBackup& staged, std::vector<std::string> warnings) {
    RestoreSummary summary;
    for (const Item& item : staged.manifest.items) add_summary_item(summary.items, staged.manifest, item);
    for (const RestoreSummaryItem& row : summary.items) {
        summary.total_files += row.files;
        summary.total_bytes += row.bytes;
    }
    summary.created = escape_for_display(staged.manifest.created);
    summary.source_os = escape_for_display(staged.manifest.source_os);
    summary.tool = escape_for_display(staged.manifest.tool);
    summary.warnings = std::move(warnings);
    return summary;
}

// Marks the backup as used; only a touch the server accepted is recorded in the local state.
void touch_and_record(const ApiClient& client, const DerivedKeys& keys, std::vector<std::string>& warnings) {
    if (auto touched = touch_backup(client, keys); !touched) {
        warnings.push_back(
            fmt::format("Could not mark the backup as used on the server: {}", touched.error().display()));
        return;
    }
    (void)modify_state([](State& state) {
        state.last_restore = now_utc_string();
        return true;
    });
}

// Steps of the open between the code and the stored session; the error is the page's text.
BodyResult<RestoreOpened> open_session(ShellHandle& app, AppState& state, const std::shared_ptr<RunningJob>& job,
                                       const std::string& code) {
    const CancelRaisedFn cancelled = [&] { return job->cancel->load(); };
    const auto fail = [&](std::string text) { return std::unexpected(failure_text(*job, std::move(text))); };
    auto keys = [&]() -> std::expected<DerivedKeys, std::string> {
        auto parsed = parse_code(code);
        if (!parsed) return fail(fmt::format("that is not a valid code: {}", parsed.error().display()));
        if (cancelled()) return std::unexpected(std::string(cancelled_text));
        // The parsed code is released (zeroed) when this lambda returns, whatever the derivation did.
        auto derived = derive_keys(*parsed);
        if (!derived) return fail(fmt::format("key derivation failed: {}", derived.error().display()));
        return std::move(*derived);
    }();
    if (!keys) return std::unexpected(std::move(keys.error()));
    if (cancelled()) return std::unexpected(std::string(cancelled_text));
    auto client = client_from_env();
    if (!client) return fail(fmt::format("cannot set up the server client: {}", client.error().display()));

    const fs::path root = staging_root_dir();
    remove_stale_staging_dirs(root);
    if (cancelled()) return std::unexpected(std::string(cancelled_text));
    auto staging_dir = create_staging_dir(root);
    if (!staging_dir) return fail(fmt::format("cannot create the staging folder: {}", staging_dir.error().display()));
    // Recorded at once: an exit removes the folder whatever the download is doing, even stalled in a read.
    job->work_dir.set(*staging_dir);

    ProgressThrottle throttle;
    const DownloadProgressFn download_progress = [&](const DownloadProgress& p) {
        if (cancelled()) throw JobCancelled{};
        const bool due = progress_due(throttle);
        if (p.data_phase) {
            if (p.done < p.total && !due) return;
            emit_restore_progress(
                app, *job, "downloading", p.done, p.total,
                fmt::format("Downloading {:.1f} of {:.1f} MiB", static_cast<double>(p.done) / 1048576.0,
                            static_cast<double>(p.total) / 1048576.0));
        } else if (due) {
            emit_restore_progress(app, *job, "verifying", 0, 0, "Reading and verifying the backup");
        }
    };
    // A cancel also ends a ranged read the server stalls; the touch after the staging is no longer cancelled.
    StallWatch stalls(app, event::restore_stalled, job->id, *state.clock);
    ApiClient cancellable = cancellable_client(*client, *job);
    stalls.watch(cancellable);
    // The staging looks at the cancel as a failure arises, before it removes the folder: a cancel raised while it
    // cleans up does not hide the failure.
    auto staged = stage_backup_into(cancellable, *keys, *staging_dir, download_progress, cancelled);
    if (!staged) return std::unexpected(stage_failure_text(staged.error()));
    // From here until the session is stored, an exit removes the folder through the job, and a fault through the
    // session's own release, then through the job's as the lookup ends.
    auto shared = std::make_shared<const StagedBackup>(std::move(*staged));
    RestoreSession session(shared->staging_dir, shared);

    std::vector<std::string> warnings;
    for (const StageNote& note : shared->notes)
        if (auto text = staged_note_text(shared->manifest, note)) warnings.push_back(escape_for_display(*text));
    touch_and_record(*client, *keys, warnings);
    RestoreSummary summary = make_summary(*shared, std::move(warnings));
    shared.reset();

    const std::string session_id = next_id(state, "rs");
    job->session_id.set(session_id);
    // A session that held the id already is released after the lock, when `replaced` goes.
    std::optional<RestoreSession> replaced = state.restores.with([&](std::map<std::string, RestoreSession>& sessions) {
        std::optional<RestoreSession> old;
        if (auto it = sessions.find(session_id); it != sessions.end()) {
            old = std::move(it->second);
            sessions.erase(it);
        }
        sessions.emplace(session_id, std::move(session));
        return old;
    });
    // Stored: the folder is the session's now, no longer the job's to remove.
    job->work_dir.set(std::nullopt);
    return RestoreOpened{session_id, job->id, std::move(summary)};
}

}  // namespace

BodyResult<RestoreOpened> restore_open(ShellHandle& app, const std::shared_ptr<AppState>& state,
                                       const std::string& code, const std::optional<std::string>& job_id) {
    auto job = begin_job(*state, "restore-open", job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    // Every session opened before goes, with its folder, before the code is even read.
    state->restores.with([](std::map<std::string, RestoreSession>& sessions) { sessions.clear(); });

    BodyResult<RestoreOpened> result;
    try {
        result = open_session(app, *state, *job, code);
    } catch (const JobCancelled&) {
        result = std::unexpected(with_work_dir_removed(**job, std::string(cancelled_text)));
    } catch (...) {
        // Decided here, the first place that knows of the fault.
        result = std::unexpected(with_work_dir_removed(
            **job, failure_text(**job, "internal error while downloading the backup; try again")));
    }
    finish_job(*state, *job);
    return result;
}

}  // namespace zembra::shell
