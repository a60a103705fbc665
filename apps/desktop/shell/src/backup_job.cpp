// The backup job and its thread.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backup_job.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/config_sets/item_names.hpp"
#include "zembra/platform/os.hpp"
#include "zembra/shell/current_backup.hpp"
#include "zembra/shell/events.hpp"
#include "zembra/shell/job_progress.hpp"
#include "zembra/text/text.hpp"
#include "zembra/upload/upload.hpp"

namespace zembra::shell {

namespace {

// Largest encrypted blob allowed, 10 GiB in bytes (10 × 1024³); a bigger pack fails before
// anything is uploaded.
constexpr std::uint64_t largest_blob = 10737418240;
constexpr std::string_view expires_note =
    "A backup expires 180 days after it was last used. Updating it or restoring from it counts as use.";

// Escapes the server text for display and puts the prefix before it; an empty prefix passes the
// text on alone.
Failed fail_with(std::string_view prefix, const std::string& server_text) {
    return Failed{fmt::format("{}{}", prefix, escape_for_display(server_text))};
}

// Removes a blob this job packed unless its upload has begun or the lock is no longer this run's, and forgets
// the path. Declared after the code lock, so it runs while the lock is still held.
class PendingBlobGuard {
public:
    // The blob is recorded as the job's file at once, so a shutdown during packing knows which
    // file is this run's.
    PendingBlobGuard(std::filesystem::path blob, std::shared_ptr<RunningJob> job)
        : blob_(std::move(blob)), job_(std::move(job)) {
        job_->blob_file.set(blob_);
    }
    PendingBlobGuard(const PendingBlobGuard&) = delete;
    PendingBlobGuard& operator=(const PendingBlobGuard&) = delete;
    // The blob is kept when its upload has started, since it can be resumed, or when the lock is
    // lost, since it is then another run's; the path is forgotten either way.
    ~PendingBlobGuard() {
        if (!job_->upload_started.load() && owns_lock(*job_)) remove_blob(blob_);
        job_->blob_file.set(std::nullopt);
    }

private:
    std::filesystem::path blob_;
    std::shared_ptr<RunningJob> job_;
};

// The saving of the local state failed after the backup reached the server: the code is the only key to it.
Failed state_not_saved(const CoreError& error) {
    return Failed{fmt::format(
        "backup uploaded, but the local state could not be saved: {}. The backup is on the server; keep its code.",
        escape_for_display(error.display()))};
}

// Reads the shared cancel flag, the same one handed to packing.
bool cancelled(const RunningJob& job) { return job.cancel->load(); }

// The items of a packed manifest as the backup list named and counted them: a repository's raw files are part of
// the repository.
std::vector<std::string> listed_item_names(const Manifest& manifest) {
    // Distinct owners in order of first appearance, so a repository and its raw files make one
    // entry and one count.
    std::vector<std::string> owners;
    for (const Item& item : manifest.items) {
        std::string owner = owning_item_name(item.name);
        if (std::ranges::find(owners, owner) == owners.end()) owners.push_back(std::move(owner));
    }
    std::vector<std::string> names;
    for (const auto& owner : owners) names.push_back(escape_for_display(item_display_name(owner)));
    return names;
}

// An interrupted upload of an earlier run, resumed as it was recorded. It ends as what it began as: a new backup or
// an update, with the items its blob holds.
BackupOutcome resume_upload(const JobHandle& handle, const ApiClient& client, const DerivedKeys& keys,
                            const CodeLock& lock, const ResumeRecord& record, const std::string& display) {
    // Uploads the recorded blob as it stands, verifies it when it is an update, lists its items
    // from the blob's own manifest, then deletes the blob and saves the state.
    RunningJob& job = *handle.job;
    // The blob of an earlier run can be resumed: neither a cancel nor a quit from here on may delete it.
    job.upload_started.exchange(true);
    emit_backup_progress(
        handle.app, job, "uploading", resumed_bytes(record), record.size,
        fmt::format("Resuming upload: {} of {} parts already sent", record.parts.size(), part_count(record.size)));
    // Recorded as the job's file so shutdown can release it; with upload_started set it is never
    // deleted there.
    job.blob_file.set(record.blob_path);
    // Sends the parts that are still missing; the result is a failure, a cancel or the server's
    // completion info.
    auto uploaded = upload_pending_blob(handle, client, keys, record.kind, record.blob_path, record.size, lock);
    if (auto* failed = std::get_if<Failed>(&uploaded)) return std::move(*failed);
    if (std::holds_alternative<Cancelled>(uploaded)) return Cancelled{};
    const bool update = record.kind == ResumeKind::Update;
    if (update) {
        emit_backup_progress(handle.app, job, "finalizing", record.size, record.size, "Verifying the upload");
        // Only an update is verified after its upload; a resumed new backup is not.
        if (auto verified = verify_upload(client, keys.id.view(), record.blob_path, record.size); !verified) {
            return fail_with("", verified.error().display());
        }
    }
    BackupSummary summary;
    summary.warnings.emplace_back("An interrupted upload was resumed; the folders you selected were not packed again.");
    // The manifest is read from the encrypted blob with the keys; a failure only adds a warning
    // and leaves the item list empty.
    if (auto manifest = read_blob_manifest(record.blob_path, keys)) {
        summary.item_names = listed_item_names(*manifest);
        summary.items = summary.item_names.size();
    } else {
        summary.warnings.push_back(fmt::format("The items of the resumed upload cannot be listed: {}",
                                               escape_for_display(manifest.error().display())));
    }
    remove_blob(record.blob_path);
    job.blob_file.set(std::nullopt);
    // Saved with no folder list and no left-out list, since nothing was selected or packed in this
    // run.
    if (auto saved = remember_backup_in_state(std::nullopt, std::nullopt); !saved)
        return state_not_saved(saved.error());
    summary.code = display;
    // The size reported is the server's from the completion info, not the recorded one.
    summary.bytes = std::get<CompleteInfo>(uploaded).size;
    summary.expires_note = std::string(expires_note);
    summary.resumed = true;
    summary.is_update = update;
    return summary;
}

// The job from the held lock on. An update of a code whose first backup this PC never finished, and can no longer
// resume, backs that first backup up again: the code is the one the user keeps, and nothing of it is stored yet.
BackupOutcome run_locked(const JobHandle& handle, BackupArgs& args, bool update, const ApiClient& client,
                         const DerivedKeys& keys, const CodeLock& lock, const std::string& display) {
    // Order: cancel check, update preflight, totals and warnings, packing, size limit, comparison
    // with the stored backup for an update, upload, verification, state save.
    RunningJob& job = *handle.job;
    const std::string id(keys.id.view());
    if (cancelled(job)) return Cancelled{};
    bool first_backup_again = false;
    if (update) {
        auto state = load_state();
        if (!state) return fail_with("cannot read the local state: ", state.error().display());
        // A create record whose blob changed is packed anew; otherwise an existing blob is
        // resumed; a record whose blob is gone falls through to the server lookup.
        if (const ResumeRecord* record = find_resume_record(*state, id)) {
            std::error_code ec;
            if (record->kind == ResumeKind::Create && !resume_blob_unchanged(*record)) {
                first_backup_again = true;
            } else if (std::filesystem::exists(record->blob_path, ec)) {
                return resume_upload(handle, client, keys, lock, *record, display);
            }
        }
        // A 404 ends the update unless the first backup is being packed again, which then runs as
        // a new backup instead.
        if (auto meta = get_meta(cancellable_client(client, job), id); !meta) {
            if (meta.error().kind != ClientError::Kind::Api || meta.error().status != 404) {
                return fail_with("cannot look up the backup: ", meta.error().display());
            }
            if (!first_backup_again) {
                return Failed{"no backup with this code and nothing to resume; start a new backup without a code"};
            }
            update = false;
        }
    }

    const SelectionTotals totals = selection_totals(args.items);
    // No ticked item stops the job before anything is packed.
    if (totals.count == 0) return Failed{"Nothing is ticked. Tick at least one item."};
    // Left out: what was absent before plus every unticked item except history: keys.
    std::vector<std::string> left_out = std::move(args.absent_left_out);
    for (auto& key : excluded_item_keys(args.items)) {
        if (!key.starts_with("history:")) left_out.push_back(std::move(key));
    }
    // The items as the list named and counted them; a repository's raw files are part of the repository.
    BackupSummary summary;
    if (first_backup_again) {
        summary.warnings.emplace_back(
            "The interrupted upload could not be continued: its packed file had changed. What you selected was "
            "packed again.");
    }
    // Names come from the ticked items as the list showed them, before packing splits them.
    for (const auto& item : args.items)
        if (item.included) summary.item_names.push_back(escape_for_display(item.name));
    summary.items = totals.count;
    // args.items is moved out here; only args.folders and left_out are read after this.
    std::vector<PackItem> packs = included_pack_items(std::move(args.items));

    // Warnings each item had before packing, by name, so only those packing adds are reported
    // below.
    std::vector<std::pair<std::string, std::size_t>> warning_counts;
    for (const auto& pack : packs) {
        warning_counts.emplace_back(pack.name, pack.warnings.size());
        const std::string name = escape_for_display(item_display_name(pack.name));
        // Secret items show only a count of their warnings, never the text.
        if (pack.secret) {
            if (!pack.warnings.empty()) {
                summary.warnings.push_back(
                    fmt::format("{}: {} warnings (details not shown for secret items)", name, pack.warnings.size()));
            }
        } else {
            for (const auto& warning : pack.warnings) {
                summary.warnings.push_back(fmt::format("{}: {}", name, escape_for_display(warning)));
            }
        }
    }

    // The unfinished upload goes only now that its backup is packed again in its place.
    if (first_backup_again) forget_pending_upload(id);
    // create_directories succeeds when the folder already exists; any other failure stops before
    // packing.
    std::error_code ec;
    std::filesystem::create_directories(pending_dir(), ec);
    if (ec) return Failed{fmt::format("cannot create the pending folder: {}", ec.message())};
    const auto blob = pending_blob_path(id);
    // Optional so it can be reset after the upload; it lives in this call, so the caller's lock is
    // still held when its destructor runs.
    std::optional<PendingBlobGuard> guard(std::in_place, blob, handle.job);

    emit_backup_progress(handle.app, job, "packing", 0, totals.bytes, "Packing and encrypting");
    std::optional<PackedBlob> packed;
    {
        ScanOptions options = default_scan_options();
        options.progress = pack_progress(handle.app, job.id, totals.bytes);
        // Packing watches the same cancel flag, and a cancel there ends the job as Cancelled, not
        // as a failure.
        options.cancel = job.cancel;
        auto result = pack_pending_blob(blob, std::move(packs), options, keys);
        if (!result) {
            if (result.error().kind == PackError::Kind::Cancelled) return Cancelled{};
            return Failed{fmt::format("packing failed: {}", escape_for_display(result.error().display()))};
        }
        packed.emplace(std::move(*result));
    }
    // Example: an item with 2 warnings before packing and 5 after gives "3 more warnings"; an item
    // not counted before starts from 0.
    for (const auto& item : packed->manifest.items) {
        const auto counted = std::ranges::find(warning_counts, item.name, &std::pair<std::string, std::size_t>::first);
        const std::size_t before = counted == warning_counts.end() ? 0 : counted->second;
        if (item.warnings.size() > before) {
            summary.warnings.push_back(fmt::format("{}: {} more warnings raised while packing",
                                                   escape_for_display(item_display_name(item.name)),
                                                   item.warnings.size() - before));
        }
    }
    emit_backup_progress(handle.app, job, "packing", totals.bytes, totals.bytes, "Packed");
    // The limit is checked after packing, so an oversized pack is never uploaded and its guard
    // deletes it.
    if (packed->size > largest_blob) {
        return Failed{
            fmt::format("the encrypted backup is {} which is over the {} limit; nothing was uploaded. "
                        "Remove large folders and try again",
                        mib_text(packed->size), mib_text(largest_blob))};
    }
    if (cancelled(job)) return Cancelled{};

    if (update) {
        emit_backup_progress(handle.app, job, "finalizing", 0, 0, "Comparing with the stored backup");
        auto stored = read_stored_manifest(cancellable_client(client, job), keys);
        if (!stored) return fail_with("", stored.error().display());
        // Refreshed after the possibly slow read; when another run has taken it, lock_lost keeps
        // this blob from being deleted by the guard or by shutdown.
        if (!refresh_code_lock(lock)) {
            job.lock_lost.exchange(true);
            return Failed{"the lock for this code was taken over by another run; stopping"};
        }
        const UpdateComparison comparison = update_safety_warnings(*stored, packed->manifest);
        summary.changes =
            fmt::format("{} added, {} changed, {} removed", comparison.added, comparison.changed, comparison.removed);
        // Any safety warning refuses the update unless force was given; notes are only added to
        // the summary.
        if (!comparison.warnings.empty() && !args.force) {
            return Failed{fmt::format(
                "Refusing to update: {}. The stored backup is unchanged. Check the selection, or update anyway.",
                fmt::join(comparison.warnings, "; "))};
        }
        summary.warnings.insert(summary.warnings.end(), comparison.notes.begin(), comparison.notes.end());
        if (cancelled(job)) return Cancelled{};
    }

    // An update whose first backup is packed again uploads as a create, since update was turned
    // off above.
    auto uploaded = upload_pending_blob(handle, client, keys, update ? ResumeKind::Update : ResumeKind::Create, blob,
                                        packed->size, lock);
    if (auto* failed = std::get_if<Failed>(&uploaded)) return std::move(*failed);
    if (std::holds_alternative<Cancelled>(uploaded)) return Cancelled{};
    if (update) {
        emit_backup_progress(handle.app, job, "finalizing", packed->size, packed->size, "Verifying the upload");
        // Checks the blob on the server against the local blob and size before the local copy
        // goes.
        if (auto verified = verify_upload(client, id, blob, packed->size); !verified) {
            return fail_with("", verified.error().display());
        }
    }
    // Removed before the guard is reset, so the guard only clears the job's file record.
    remove_blob(blob);
    guard.reset();

    std::vector<std::string> folders;
    for (const auto& folder : args.folders) folders.push_back(lossy_path_text(folder));
    // The state is saved only after the upload succeeded; a failure here still reports the code,
    // the only key to the stored backup.
    if (auto saved = remember_backup_in_state(std::move(folders), std::move(left_out)); !saved) {
        return state_not_saved(saved.error());
    }
    summary.code = display;
    summary.bytes = std::get<CompleteInfo>(uploaded).size;
    summary.expires_note = std::string(expires_note);
    summary.is_update = update;
    return summary;
}

}  // namespace

// Deletes only a path is_pending_blob_file accepts, so no other file is removed; errors are
// ignored.
void remove_blob(const std::filesystem::path& blob) {
    if (!is_pending_blob_file(blob)) return;
    std::error_code ignored;
    std::filesystem::remove(blob, ignored);
}

// Cleans the pending folder, sets up the client, makes or parses the code, sends its display form,
// takes the lock for the code's id and hands over to run_locked.
BackupOutcome run_backup_job(const JobHandle& handle, BackupArgs args) {
    RunningJob& job = *handle.job;
    clean_pending_folder();
    auto client = client_from_env();
    if (!client) return fail_with("cannot set up the server client: ", client.error().display());

    // The code lives only until the keys are derived; from then on the display form and the keys remain.
    SecretText display;
    std::optional<DerivedKeys> keys;
    {
        // Without a given code a new one is generated; a given one is parsed again here.
        auto code = args.code ? parse_code(args.code->text()) : std::expected<BackupCode, CodeError>(generate_code());
        if (!code) return Failed{fmt::format("that is not a valid code: {}", code.error().display())};
        display = SecretText(format_code(*code));
        auto derived = derive_keys(*code);
        if (!derived) return Failed{fmt::format("key derivation failed: {}", derived.error().display())};
        keys.emplace(std::move(*derived));
    }
    const bool update = args.code.has_value();
    // The typed code is dropped once its display form and keys exist.
    args.code.reset();

    // The code reaches the page before the lock and any packing, so the user sees it even if the
    // job later fails; the payload's copy is wiped after sending.
    CodePayload code_payload{job.id, display.text()};
    emit_ignoring_error(handle.app, event::backup_code, code_payload);
    wipe_text(code_payload.code);
    // A lock held elsewhere for this id fails the job; its path is recorded so shutdown can remove
    // the lock file.
    auto lock = acquire_code_lock(keys->id.view());
    if (!lock) return Failed{lock.error().display()};
    job.lock_file.set(lock->path());
    return run_locked(handle, args, update, *client, *keys, *lock, display.text());
}

void backup_thread_main(std::shared_ptr<AppState> state, JobHandle job_handle, BackupArgs args) {
    platform::set_current_thread_name("backup-job");
    const std::string& id = job_handle.job->id;
    // Every event of the job is kept for a page loaded anew before it is sent.
    CurrentBackupEvents events(*state, job_handle.app, id);
    const JobHandle handle{events, job_handle.job, job_handle.clock};
    BackupOutcome outcome;
    // Any exception becomes an outcome, so events, settling and freeing the slot below always run.
    try {
        outcome = run_backup_job(handle, std::move(args));
    } catch (const JobCancelled&) {
        outcome = Cancelled{};
    } catch (...) {
        outcome = Failed{"internal error during the backup; nothing was lost, try again"};
    }
    if (auto* summary = std::get_if<BackupSummary>(&outcome)) {
        BackupDonePayload done{id, std::move(*summary)};
        emit_ignoring_error(handle.app, event::backup_done, done);
        // The summary's copy of the code is wiped after it is sent.
        wipe_text(done.summary.code);
    } else if (auto* failed = std::get_if<Failed>(&outcome)) {
        emit_ignoring_error(handle.app, event::backup_error, ErrorPayload{id, failed->text, false});
    } else {
        // A started upload is kept and can be resumed, so the message differs from a cancel before
        // any upload.
        const std::string text = handle.job->upload_started.load()
                                     ? "Stopped. The upload can be resumed: choose update with the same code."
                                     : "Cancelled. Nothing was uploaded.";
        emit_ignoring_error(handle.app, event::backup_error, ErrorPayload{id, text, true});
    }
    // Settled before the slot is freed, so no new job can begin while this backup's record is
    // still open.
    settle_current_backup(*state, *handle.job, std::holds_alternative<BackupSummary>(outcome));
    finish_job(*state, handle.job);
}

}  // namespace zembra::shell
