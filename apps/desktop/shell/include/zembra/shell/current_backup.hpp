#pragma once

// The latest backup job as its events told the page, kept in memory so that a page loaded anew (its process ended)
// gets the job's screen and its code back: the code is the only key to the backup. It is kept while the job runs
// and, once it ended with a code worth keeping (done, or stopped after its upload began), until the page lets it go.
// It is never written to disk, and every text that holds the code is wiped when released.

#include <memory>
#include <string>
#include <string_view>

#include "zembra/shell/app_state.hpp"
#include "zembra/shell/host.hpp"

namespace zembra::shell {

// Starts the record of a backup job that has just claimed the slot, in place of any earlier one.
void begin_current_backup(AppState& state, std::shared_ptr<RunningJob> job, bool is_update);

// The host a backup job reports through: each backup event of the job is kept in the record before it is sent on,
// so a page that asks after an event has been sent is never told less than that event. The state and the host
// must outlive it.
class CurrentBackupEvents final : public ShellHandle {
public:
    CurrentBackupEvents(AppState& state, ShellHandle& app, std::string job_id)
        : state_(state), app_(app), job_id_(std::move(job_id)) {}

    bool emit(std::string_view event, std::string payload_json) override;
    void request_exit(int code) override { app_.request_exit(code); }

private:
    AppState& state_;
    ShellHandle& app_;
    std::string job_id_;
};

// Called once the job's closing event has been sent: a job that ended with nothing to resume (it failed or was
// stopped before its upload began) leaves no record.
void settle_current_backup(AppState& state, const RunningJob& job, bool done);

// The record as JSON for the page: null when there is none, else {job_id, is_update, upload_started, code_copied,
// code, progress, stalled, done, error}, the last five being the last payload of that event sent (null when none
// was).
std::string current_backup_json(AppState& state);

// A page or the window has put the code of that job's backup on the clipboard: it counts as copied for every page
// from now on. Another job's id changes nothing.
void note_code_copied(AppState& state, std::string_view job_id);

// The page has let the backup's code go: the record of that job is dropped, unless the job still runs.
std::expected<void, std::string> drop_current_backup(AppState& state, const std::string& job_id);

}  // namespace zembra::shell
