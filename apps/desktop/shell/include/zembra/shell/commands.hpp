#pragma once

// The bodies of the commands, one function each, with their arguments already read (those of the current backup's
// record are in current_backup.hpp). A body returns its reply record or an error text, which the page sees
// unchanged. The dispatcher (dispatch.hpp) reads the arguments, runs the body on the right thread and writes the
// reply.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zembra/shell/app_state.hpp"
#include "zembra/shell/host.hpp"
#include "zembra/shell/records.hpp"
#include "zembra/shell/requests.hpp"

namespace zembra::shell {

template <class T>
using BodyResult = std::expected<T, std::string>;

inline constexpr std::string_view app_version = "0.1.0";

// Answered at once on the main thread.
AppInfo app_info();
void exit_app(ShellHandle& app);
BodyResult<void> cancel_job(AppState& state, const std::string& job_id);
BodyResult<void> restore_cancel(AppState& state, const std::optional<std::string>& id);
BodyResult<void> restore_discard(AppState& state, const std::string& session_id);

// Run on the task runner.
BodyResult<ExpiryInfo> expiry_status();
BodyResult<std::vector<RememberedFolder>> list_remembered_folders();
BodyResult<std::vector<RememberedFolder>> add_folder(const std::string& path);
BodyResult<std::vector<RememberedFolder>> remove_folder(const std::string& path);
BodyResult<ScanResult> scan_selection(const std::shared_ptr<AppState>& state, const ScanRequest& req);
BodyResult<ScanResult> toggle_item(const std::shared_ptr<AppState>& state, const std::string& selection_id,
                                   const std::string& key, bool included);
BodyResult<ScanResult> set_history(const std::shared_ptr<AppState>& state, const std::string& selection_id,
                                   bool included);
BodyResult<JobStarted> start_backup(ShellHandle& app, const std::shared_ptr<AppState>& state,
                                    const StartBackupRequest& req);
BodyResult<ResumeStatus> get_resume_status();
BodyResult<DeleteResult> delete_backup(const std::shared_ptr<AppState>& state, const std::string& code,
                                       std::optional<bool> also_remove_local);
BodyResult<RestoreOpened> restore_open(ShellHandle& app, const std::shared_ptr<AppState>& state,
                                       const std::string& code, const std::optional<std::string>& job_id);
BodyResult<RestorePreview> restore_preview(const std::shared_ptr<AppState>& state, const std::string& session_id,
                                           const RestoreOptionsIn& options);
BodyResult<JobStarted> restore_apply(ShellHandle& app, const std::shared_ptr<AppState>& state,
                                     const std::string& session_id, const RestoreOptionsIn& options);

}  // namespace zembra::shell
