#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/state/core_error.hpp"
#include "zembra/state/state.hpp"

namespace zembra {

// A lock file younger than this (seconds since its last change) belongs to a live run.
inline constexpr std::int64_t lock_stale_after_seconds = 7200;

// The home folder joined with "pending". Creates nothing.
std::filesystem::path pending_dir();

// The pending folder joined with "{id}.blob". Creates nothing.
std::filesystem::path pending_blob_path(std::string_view id);

// The pending folder joined with "{id}.lock". Creates nothing.
std::filesystem::path code_lock_path(std::string_view id);

// The held lock file of one backup code. Dropping it releases the lock (errors ignored). Not copyable.
class CodeLock {
public:
    explicit CodeLock(std::filesystem::path path) : path_(std::move(path)) {}
    CodeLock(CodeLock&& other) noexcept;
    CodeLock& operator=(CodeLock&&) = delete;
    CodeLock(const CodeLock&) = delete;
    CodeLock& operator=(const CodeLock&) = delete;
    ~CodeLock();

    const std::filesystem::path& path() const { return path_; }

private:
    friend std::expected<void, IoError> release_code_lock(CodeLock& lock);
    std::filesystem::path path_;
    bool held_ = true;
};

// Creates the pending folder and the lock file of id ("pid {} time {}\n"). A lock file that is held
// (code_lock_is_held) means another run has the code; any other is removed and creation is tried once more.
std::expected<CodeLock, CoreError> acquire_code_lock(std::string_view id,
                                                     const platform::Clock& clock = platform::system_clock());

// Rewrites the lock file with a fresh line when it still names this process; false (and nothing written) when
// another run has taken it. Never fails otherwise.
bool refresh_code_lock(const CodeLock& lock, const platform::Clock& clock = platform::system_clock());

// Whether the lock file at path guards its code: its last change is readable and lies less than 7200 s before
// now and not in the future, whoever it names.
bool code_lock_is_held(const std::filesystem::path& path, std::int64_t now);

// Whether the file at path reads as text beginning with "pid {} " naming this process.
bool lock_is_ours(const std::filesystem::path& path);

// Removes the lock file when it is ours; does nothing (and succeeds) otherwise. Later calls do nothing.
std::expected<void, IoError> release_code_lock(CodeLock& lock);

// Whether path may be deleted as a pending blob: a regular file itself (not a link), directly inside the pending
// folder, named like a backup's blob ("{32 lowercase hex}.blob").
bool is_pending_blob_file(const std::filesystem::path& path);

// Keeps the resume records the housekeeping accepts, in order: drops a record whose blob is not an existing regular
// file, and drops one started more than 604800 s before now, appending its blob_path to removed.
void retain_resume_records(std::vector<ResumeRecord>& records, std::int64_t now,
                           std::vector<std::filesystem::path>& removed);

// Housekeeping at the start of a backup job: old temporary files, expired resume records and their blobs, stale
// locks, orphaned blobs and the work folders of other processes that went quiet for a day. Reports nothing.
void clean_pending_folder(const platform::Clock& clock = platform::system_clock());

// Forgets the unfinished upload of id and deletes its blob. Reports nothing.
void forget_pending_upload(std::string_view id);

// Removes this process's "extensions-{pid}" work folder in the pending folder (errors ignored); returns its path.
std::filesystem::path clear_extensions_work_dir();

// Whether two paths name the same place component by component (a doubled or trailing separator and inner "."
// make no difference; letter case does).
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zembra
