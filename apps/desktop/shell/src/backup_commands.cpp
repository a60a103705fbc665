// Starting a backup, the resume status and deleting a stored backup.

#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "backup_job.hpp"
#include "local_state.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/current_backup.hpp"
#include "zembra/text/text.hpp"

namespace zembra::shell {

namespace {

// Wraps a message as the error side of any body result, so one helper serves functions with
// different success types.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A missing path and any filesystem error both give false, since the error is dropped.
bool is_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// True only for a server answer with this HTTP status, never for network or setup errors.
bool is_api_error(const ClientError& error, std::uint16_t status) {
    return error.kind == ClientError::Kind::Api && error.status == status;
}

// The body of delete_backup while it holds the slot.
BodyResult<DeleteResult> delete_with_slot(const std::string& code_text, bool also_remove_local) {
    // The parsed code lives only inside the block below; once the keys are derived it is
    // destroyed.
    std::optional<DerivedKeys> keys;
    {
        auto code = parse_code(code_text);
        if (!code) return fail(fmt::format("that is not a valid code: {}", code.error().display()));
        auto derived = derive_keys(*code);
        if (!derived) return fail(fmt::format("key derivation failed: {}", derived.error().display()));
        keys.emplace(std::move(*derived));
    }
    auto client = client_from_env();
    if (!client) {
        return fail(fmt::format("cannot set up the server client: {}", escape_for_display(client.error().display())));
    }
    const std::string_view id = keys->id.view();
    const auto state = load_state();
    // Something is pending when the local state has a resume record for this id or the packed blob
    // file still exists; a state that fails to load only drops the first test.
    const bool pending = (state && find_resume_record(*state, id)) || is_file(pending_blob_path(id));

    // A 404 means the server has no such backup; any other lookup error stops before anything is
    // deleted.
    if (auto meta = get_meta(*client, id); !meta) {
        if (!is_api_error(meta.error(), 404)) {
            return fail(fmt::format("cannot look up the backup: {}", escape_for_display(meta.error().display())));
        }
        // Nothing on the server and nothing pending: the code names no backup at all.
        if (!pending) return fail("no such backup (already deleted or wrong code)");
        // Not a deletion; the third field reports whether an unfinished local upload was kept.
        if (also_remove_local) {
            forget_pending_upload(id);
            return DeleteResult{
                false, "No such backup on the server; the unfinished local upload for this code was removed.", false};
        }
        return DeleteResult{false, "No such backup on the server. An unfinished local upload for this code was kept.",
                            true};
    }
    auto deleted = delete_stored_backup(*client, *keys);
    const bool forget = pending && also_remove_local;
    // A 404 or a not_found code from the delete counts as already gone, not as a failure, and the
    // local upload is handled as after a real delete.
    if (deleted || is_api_error(deleted.error(), 404) ||
        (deleted.error().kind == ClientError::Kind::Api && deleted.error().code == "not_found")) {
        if (forget) forget_pending_upload(id);
        const bool kept = pending && !also_remove_local;
        if (!deleted) {
            return DeleteResult{false, "Backup not found: it may already be deleted (or the code is wrong).", kept};
        }
        // Example: a delete with nothing pending formats "Deleted. ", trimmed to "Deleted.".
        const std::string_view note = !pending ? ""
                                      : forget ? "The unfinished local upload was removed."
                                               : "An unfinished local upload was kept.";
        return DeleteResult{true, std::string(trim_whitespace(fmt::format("Deleted. {}", note))), kept};
    }
    // Any other delete error is shown escaped, with nothing local touched.
    return fail(fmt::format("delete failed: {}", escape_for_display(deleted.error().display())));
}

}  // namespace

// Copies the stored selection under its lock, checks an update's code, claims the job slot and
// starts the backup on a detached thread, returning the job id at once; the thread itself settles
// the current backup and frees the slot.
BodyResult<JobStarted> start_backup(ShellHandle& app, const std::shared_ptr<AppState>& state,
                                    const StartBackupRequest& req) {
    BackupArgs args;
    const bool found = state->selections.with([&](std::map<std::string, StoredSelection>& selections) {
        const auto it = selections.find(req.selection_id);
        if (it == selections.end()) return false;
        args.items = it->second.items;
        args.folders = it->second.folders;
        args.absent_left_out = it->second.absent_left_out;
        return true;
    });
    if (!found) return fail("this selection is no longer available; scan again");
    // An update's code is parsed here so a bad one fails before any job is claimed; the thread
    // parses it again.
    if (req.mode == BackupMode::UpdateWithCode) {
        if (!req.code || trim_whitespace(*req.code).empty()) return fail("enter the code of the backup to update");
        if (auto code = parse_code(*req.code); !code) {
            return fail(fmt::format("that is not a valid code: {}", code.error().display()));
        }
        args.code.emplace(*req.code);
    }
    args.force = req.force;

    auto job = begin_job(*state, "backup", std::nullopt);
    if (!job) return std::unexpected(std::move(job.error()));
    // Checked after the slot is taken, and the slot is handed back when a scan is found running.
    if (state->scanning.load()) {
        finish_job(*state, *job);
        return fail("a scan is still running; wait for it to finish");
    }
    begin_current_backup(*state, *job, req.mode == BackupMode::UpdateWithCode);
    try {
        // The thread holds the shared state, so it may outlive this call; if it cannot be created,
        // the slot and the current backup are undone.
        std::thread(backup_thread_main, state, JobHandle{app, *job, *state->clock}, std::move(args)).detach();
    } catch (const std::system_error& e) {
        finish_job(*state, *job);
        (void)drop_current_backup(*state, (*job)->id);
        return fail(fmt::format("cannot start the backup: {}", e.what()));
    }
    return JobStarted{(*job)->id};
}

// Reports each recorded unfinished upload: kind, parts sent, total parts, size, start and whether
// its blob file still exists.
BodyResult<ResumeStatus> get_resume_status() {
    auto state = read_local_state();
    if (!state) return std::unexpected(std::move(state.error()));
    ResumeStatus status;
    // True with any resume record, even one whose blob file is gone.
    status.interrupted = !state->resume.empty();
    for (const auto& record : state->resume) {
        std::error_code ignored;
        status.uploads.push_back(PendingUpload{
            record.kind == ResumeKind::Update ? "update" : "create", record.parts.size(), part_count(record.size),
            record.size, record.started, std::filesystem::is_regular_file(record.blob_path, ignored)});
    }
    return status;
}

BodyResult<DeleteResult> delete_backup(const std::shared_ptr<AppState>& state, const std::string& code,
                                       std::optional<bool> also_remove_local) {
    // Deleting also claims the job slot, so it never overlaps a backup or another delete; it runs
    // on the calling thread.
    auto job = begin_job(*state, "delete", std::nullopt);
    if (!job) return std::unexpected(std::move(job.error()));
    BodyResult<DeleteResult> result;
    // Any exception becomes a plain error, so the slot is always freed below.
    try {
        result = delete_with_slot(code, also_remove_local.value_or(false));
    } catch (...) {
        result = fail("internal error while deleting; try again");
    }
    finish_job(*state, *job);
    return result;
}

}  // namespace zembra::shell
