/*
 * Defines the shell's shared state helpers: move-only owners that delete scan and restore work
 * folders, the single running-job slot with its id counter, the lock-ownership check and a
 * progress throttle. begin_job fills the slot under its lock, and finish_job clears it only while
 * it still holds that same job, so a job started later is never evicted. A folder owner deletes
 * its folders on destruction and on move-assignment before it takes the other's, and moved-from
 * owners are left empty, so no folder is deleted twice.
 */
#include "zembra/shell/app_state.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zembra/pending/pending.hpp"

namespace zembra::shell {

namespace {

// Longest page-supplied job id kept; an id that is absent, empty or longer is replaced by a
// counter id such as job-3.
constexpr std::size_t max_requested_id_bytes = 64;
// Minimum gap between passing progress_due calls: with 100 ms, calls at 0, 40 and 130 ms pass the
// first and the third only.
constexpr auto progress_interval = std::chrono::milliseconds(100);

// Errors are swallowed, so release and the destructors that call it never throw.
void remove_tree(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

ScanStaging::ScanStaging(std::filesystem::path repos_dir, std::filesystem::path extensions_dir)
    : repos_dir_(std::move(repos_dir)), extensions_dir_(std::move(extensions_dir)) {}

// The source is left with no folders, so its destructor deletes nothing that now belongs here.
ScanStaging::ScanStaging(ScanStaging&& other) noexcept
    : repos_dir_(std::exchange(other.repos_dir_, std::nullopt)),
      extensions_dir_(std::exchange(other.extensions_dir_, std::nullopt)) {}

ScanStaging& ScanStaging::operator=(ScanStaging&& other) noexcept {
    if (this != &other) {
        // This owner's own folders are deleted first, so taking the other's leaks none.
        release();
        repos_dir_ = std::exchange(other.repos_dir_, std::nullopt);
        extensions_dir_ = std::exchange(other.extensions_dir_, std::nullopt);
    }
    return *this;
}

ScanStaging::~ScanStaging() { release(); }

void ScanStaging::release() {
    if (repos_dir_) remove_tree(*repos_dir_);
    if (extensions_dir_) remove_tree(*extensions_dir_);
    // Cleared so that a second release, or the destructor after an explicit one, removes nothing.
    repos_dir_.reset();
    extensions_dir_.reset();
}

RestoreSession::RestoreSession(std::filesystem::path staging_dir, std::shared_ptr<const StagedBackup> staged_backup)
    : staging_dir_(std::move(staging_dir)), staged_backup_(std::move(staged_backup)) {}

// The source keeps owns_ false, so only one session ever deletes the staging folder.
RestoreSession::RestoreSession(RestoreSession&& other) noexcept
    : staging_dir_(std::move(other.staging_dir_)),
      staged_backup_(std::move(other.staged_backup_)),
      owns_(std::exchange(other.owns_, false)) {}

RestoreSession& RestoreSession::operator=(RestoreSession&& other) noexcept {
    if (this != &other) {
        release();
        staging_dir_ = std::move(other.staging_dir_);
        staged_backup_ = std::move(other.staged_backup_);
        owns_ = std::exchange(other.owns_, false);
    }
    return *this;
}

RestoreSession::~RestoreSession() { release(); }

void RestoreSession::release() {
    // The exchange makes release run once: a moved-from or already released session returns here.
    // The staged backup is dropped before its folder is removed.
    if (!std::exchange(owns_, false)) return;
    staged_backup_.reset();
    remove_tree(staging_dir_);
}

// Taking the session by value releases it when the parameter dies at the end of this call.
void release_session(RestoreSession session) { (void)session; }

std::shared_ptr<AppState> app_state_new() { return std::make_shared<AppState>(); }

// Claims the single job slot under its lock; any running job, whatever its kind, makes this fail
// with a message naming that kind.
std::expected<std::shared_ptr<RunningJob>, std::string> begin_job(AppState& state, std::string_view kind,
                                                                  std::optional<std::string> requested_id) {
    return state.current_job.with(
        [&](std::shared_ptr<RunningJob>& slot) -> std::expected<std::shared_ptr<RunningJob>, std::string> {
            if (slot) {
                return std::unexpected(fmt::format(
                    "another job is already running ({}). Wait for it to finish or cancel it first.", slot->kind));
            }
            auto job = std::make_shared<RunningJob>();
            // The page's id is kept only when it has 1 to 64 bytes; otherwise a counter id is
            // made.
            if (requested_id && !requested_id->empty() && requested_id->size() <= max_requested_id_bytes) {
                job->id = std::move(*requested_id);
            } else {
                job->id = next_id(state, "job");
            }
            job->kind = kind;
            slot = job;
            return job;
        });
}

void finish_job(AppState& state, const std::shared_ptr<RunningJob>& job) {
    // Set before the slot is cleared, so a waiter holding this job sees it finished even after the
    // slot has moved on.
    job->finished.store(true);
    state.current_job.with([&](std::shared_ptr<RunningJob>& slot) {
        // Only this same job is removed; a job that has taken the slot since stays.
        if (slot == job) slot.reset();
    });
}

std::string next_id(AppState& state, std::string_view prefix) {
    // fetch_add returns the old value, so the first id is prefix-1 (job-1, then job-2), unique
    // across threads.
    return fmt::format("{}-{}", prefix, state.id_counter.fetch_add(1) + 1);
}

bool owns_lock(RunningJob& job) {
    // Once lock_lost is set the job never counts as owning. With no lock file recorded it does;
    // otherwise lock_is_ours decides for the recorded path.
    if (job.lock_lost.load()) return false;
    return job.lock_file.with(
        [](const std::optional<std::filesystem::path>& path) { return !path || lock_is_ours(*path); });
}

bool progress_due(ProgressThrottle& throttle) {
    return throttle.last_.with([&](std::optional<std::chrono::steady_clock::time_point>& last) {
        const auto now = throttle.clock_.monotonic();
        // A clock that went backwards counts as no time passed.
        if (last && !(now - *last >= progress_interval)) return false;
        last = now;
        return true;
    });
}

}  // namespace zembra::shell
