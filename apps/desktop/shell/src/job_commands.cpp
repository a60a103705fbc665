// The inline commands that stop or drop work: cancel_job, restore_cancel and restore_discard. None of them waits
// for a job; a cancelled job notices its flag at its next check and ends on its own thread.

#include "zembra/shell/commands.hpp"

namespace zembra::shell {

BodyResult<void> cancel_job(AppState& state, const std::string& job_id) {
    const auto job = state.current_job.get();
    if (!job) return {};
    if (job->id != job_id) return std::unexpected(std::string("that job is not the running one"));
    job->cancel->exchange(true);
    return {};
}

BodyResult<void> restore_cancel(AppState& state, const std::optional<std::string>& id) {
    const auto job = state.current_job.get();
    const bool no_id = !id || id->empty();
    if (job && job->kind.starts_with("restore")) {
        const auto session_id = job->session_id.get();
        if (no_id || *id == job->id || (session_id && *id == *session_id)) {
            job->cancel->exchange(true);
            return {};
        }
    }
    if (!no_id) return restore_discard(state, *id);
    // The sessions are released (their folders removed) under the map's lock, so a reader waiting for the lock
    // never finds a session whose folder is half gone.
    state.restores.with([](std::map<std::string, RestoreSession>& sessions) { sessions.clear(); });
    return {};
}

BodyResult<void> restore_discard(AppState& state, const std::string& session_id) {
    if (const auto job = state.current_job.get()) {
        if (job->session_id.get() == session_id) {
            return std::unexpected(std::string("this restore is running; cancel it first"));
        }
    }
    state.restores.with([&](std::map<std::string, RestoreSession>& sessions) { sessions.erase(session_id); });
    return {};
}

}  // namespace zembra::shell
