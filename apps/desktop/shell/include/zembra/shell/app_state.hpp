#pragma once

// The shell's one shared state: the single job slot, the id counter, the scanned selections, the opened restore
// sessions and the scan's bookkeeping. Every command body and job thread holds a std::shared_ptr<AppState>.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/platform/clock.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/guarded.hpp"
#include "zembra/shell/secret_text.hpp"

namespace zembra::shell {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The record of the one job that holds the slot. The slot holds one reference until finish_job, the job's own
// thread or command body another.
struct RunningJob {
    std::string id;
    std::string_view kind;  // "backup", "delete", "restore-open" or "restore" (static texts)
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);  // set by cancels and shutdown, never reset
    // How many times the job's cancellable clients have looked at the flag: a count for tests, which check that a
    // transfer in flight ends at the first look after a cancel.
    std::shared_ptr<std::atomic<std::uint64_t>> cancel_looks = std::make_shared<std::atomic<std::uint64_t>>(0);
    Guarded<std::optional<std::string>> session_id;
    Guarded<std::optional<std::filesystem::path>> lock_file;  // the per-code lock file, once held
    Guarded<std::optional<std::filesystem::path>> blob_file;  // the packed upload blob
    Guarded<std::optional<std::filesystem::path>> work_dir;   // the staging folder the job makes or reads, if any
    std::atomic<bool> upload_started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> lock_lost{false};
};

// The latest backup job as the page was told of it (current_backup.hpp): the last payload of each of its events,
// as sent, empty when none was. The code's and the done event's hold the backup code.
struct CurrentBackup {
    std::string job_id;
    bool is_update = false;
    std::shared_ptr<const RunningJob> job;
    SecretText code;
    SecretText progress;
    SecretText stalled;
    SecretText done;
    SecretText error;
    // The code the user must keep (display form; empty while there is none): a new backup's, or that of a resumed
    // first backup once it is done. An update's code is the one the user typed.
    SecretText kept_code;
    // A page or the window has put the kept code on the clipboard.
    bool code_copied = false;
};

// A scanned selection kept under its selection id.
struct StoredSelection {
    std::vector<SelectionItem> items;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> absent_left_out;
    std::uint64_t history_bytes = 0;
    bool history_found = false;
};

// The work folders of the latest scan: the repository capture folder and the extension list folder. Dropping the
// pair removes the first folder, then the second, each with everything in it, ignoring failures.
class ScanStaging {
public:
    ScanStaging(std::filesystem::path repos_dir, std::filesystem::path extensions_dir);
    ScanStaging(ScanStaging&& other) noexcept;
    ScanStaging& operator=(ScanStaging&& other) noexcept;
    ScanStaging(const ScanStaging&) = delete;
    ScanStaging& operator=(const ScanStaging&) = delete;
    ~ScanStaging();

private:
    void release();
    std::optional<std::filesystem::path> repos_dir_;
    std::optional<std::filesystem::path> extensions_dir_;
};

// An opened backup kept under its session id. The session owns its staging folder: releasing it (destroying it)
// gives up its share of the staged backup, then removes the folder with everything below it, errors ignored,
// even while another holder still shares the staged backup.
class RestoreSession {
public:
    RestoreSession(std::filesystem::path staging_dir, std::shared_ptr<const StagedBackup> staged_backup);
    RestoreSession(RestoreSession&& other) noexcept;
    RestoreSession& operator=(RestoreSession&& other) noexcept;
    RestoreSession(const RestoreSession&) = delete;
    RestoreSession& operator=(const RestoreSession&) = delete;
    ~RestoreSession();

    const std::filesystem::path& staging_dir() const { return staging_dir_; }
    const std::shared_ptr<const StagedBackup>& staged_backup() const { return staged_backup_; }

private:
    void release();
    std::filesystem::path staging_dir_;
    std::shared_ptr<const StagedBackup> staged_backup_;
    bool owns_ = true;
};

// Releases a session given up by its holder.
void release_session(RestoreSession session);

struct AppState {
    Guarded<std::shared_ptr<RunningJob>> current_job;  // the single job slot
    std::atomic<std::uint64_t> id_counter{0};
    Guarded<std::map<std::string, StoredSelection>> selections;
    Guarded<std::optional<ScanStaging>> scan_staging;
    std::atomic<std::uint64_t> scan_generation{0};
    Guarded<std::map<std::string, RestoreSession>> restores;
    std::mutex scan_lock;  // held by a scan for its whole run
    std::atomic<bool> scanning{false};
    Guarded<std::optional<CurrentBackup>> current_backup;
    // The clock the jobs time a stalled transfer by; it must outlive every job. Tests set one of their own.
    const platform::Clock* clock = &platform::system_clock();
};

std::shared_ptr<AppState> app_state_new();

// Claims the job slot for a job of kind. The requested id is used when it is 1 to 64 bytes long; otherwise the id
// is "job-{n}". With the slot held: the refusal text naming the running job's kind, and no id number is spent.
std::expected<std::shared_ptr<RunningJob>, std::string> begin_job(AppState& state, std::string_view kind,
                                                                  std::optional<std::string> requested_id);

// Marks the job finished and frees the slot if it still holds this very record.
void finish_job(AppState& state, const std::shared_ptr<RunningJob>& job);

// "{prefix}-{n}" with n the next value of the shared counter (the first is 1).
std::string next_id(AppState& state, std::string_view prefix);

// Whether the job may still treat the per-code lock file as its own.
bool owns_lock(RunningJob& job);

// The rate limit of progress events: one every 100 ms. Each progress reporter owns one.
class ProgressThrottle {
public:
    // The clock must outlive the throttle.
    explicit ProgressThrottle(const platform::Clock& clock = platform::system_clock()) : clock_(clock) {}

private:
    friend bool progress_due(ProgressThrottle& throttle);
    const platform::Clock& clock_;
    Guarded<std::optional<std::chrono::steady_clock::time_point>> last_;
};

// True (and the instant kept) for the first call and for any call 100 ms or more after the last true one.
bool progress_due(ProgressThrottle& throttle);

}  // namespace zembra::shell
