/*
 * Decides what the quit dialog says and tears down the shell's state. close_stakes takes a
 * snapshot of whether a job runs and of any kept backup code, and quit_question_text turns that
 * snapshot into the dialog's title, texts and button. close_requested and close_answered pass a
 * close number to the page as events. shutdown raises the running job's cancel, waits a bounded
 * number of pauses, removes the job's files, then drops the stored maps and clears both work
 * folders.
 */
#include "zembra/shell/shutdown.hpp"

#include <filesystem>
#include <system_error>

#include "zembra/home/home.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/shell/events.hpp"

namespace zembra::shell {

CloseStakes close_stakes(AppState& state) {
    CloseStakes stakes;
    stakes.job_running = state.current_job.get() != nullptr;
    state.current_backup.with([&](const std::optional<CurrentBackup>& record) {
        // With no record, or an empty kept code, the stakes carry no code, and the dialog shows no
        // code text.
        if (!record || record->kept_code.text().empty()) return;
        stakes.job_id = record->job_id;
        // Copies the code into its own SecretText, so the snapshot stays valid after the record is
        // taken at shutdown.
        stakes.code = SecretText(record->kept_code.text());
        stakes.code_copied = record->code_copied;
    });
    return stakes;
}

QuitQuestionText quit_question_text(const CloseStakes& stakes) {
    QuitQuestionText text;
    const bool code = !stakes.code.text().empty();
    // A running job wins over an uncopied code for the title; a code that was copied gives the
    // plain "Quit now?".
    text.title = stakes.job_running            ? "Quit while a job is running?"
                 : code && !stakes.code_copied ? "Quit without copying the code?"
                                               : "Quit now?";
    if (stakes.job_running) {
        text.job_text =
            "Quitting stops the current backup or restore and cleans up temporary files. An interrupted upload can "
            "be resumed later with the same code.";
    }
    if (code)
        text.code_text = "The backup code is removed when the app quits and cannot be shown again. Copy it first:";
    text.quit_button = stakes.job_running ? "Stop and quit" : "Quit";
    return text;
}

void close_requested(ShellHandle& app, unsigned close, const CloseStakes& stakes) {
    (void)emit_event(app, event::close_requested, CloseRequestedPayload{close, stakes.job_running});
}

void close_answered(ShellHandle& app, unsigned close) {
    (void)emit_event(app, event::close_answered, CloseAnsweredPayload{close});
}

void release_job_files(RunningJob& job) {
    // Ownership is read once, before the lock file is taken out. The lock is removed only if both
    // checks pass, and the blob is kept once the upload has started so a later run can resume from
    // it.
    const bool ours = owns_lock(job);
    std::error_code ignored;
    if (auto lock = job.lock_file.take(); lock && ours && lock_is_ours(*lock)) {
        std::filesystem::remove(*lock, ignored);
    }
    if (ours && !job.upload_started.load()) {
        if (auto blob = job.blob_file.take()) std::filesystem::remove(*blob, ignored);
    }
    if (auto work_dir = job.work_dir.take()) std::filesystem::remove_all(*work_dir, ignored);
}

void shutdown(AppState& state, const ShutdownWait& wait) {
    if (auto job = state.current_job.get()) {
        job->cancel->exchange(true);
        // Stops early once the job reports finished; after the last attempt the files are released
        // whether or not it has ended.
        for (int i = 0; i < wait.attempts && !job->finished.load(); ++i) wait.sleep(wait.interval);
        release_job_files(*job);
    }
    // Each map is taken out under its lock and released after it, so no lock is held while folders are removed.
    { auto sessions = state.restores.take(); }
    { auto selections = state.selections.take(); }
    { auto staging = state.scan_staging.take(); }
    { auto backup = state.current_backup.take(); }
    clear_repos_work_dir();
    clear_extensions_work_dir();
}

}  // namespace zembra::shell
