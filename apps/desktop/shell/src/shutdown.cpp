#include "zembra/shell/shutdown.hpp"

#include <filesystem>
#include <system_error>

#include "zembra/home/home.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/shell/events.hpp"

namespace zembra::shell {

bool close_guard(AppState& state, ShellHandle& app) {
    if (!state.current_job.get() && !state.unsaved_code.load()) return true;
    emit_null_event(app, event::close_requested);
    return false;
}

void release_job_files(RunningJob& job) {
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
