#pragma once

// The backup job: its upload step, its body and the body of the thread it runs on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zembra/client/client.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/app_state.hpp"
#include "zembra/shell/host.hpp"
#include "zembra/shell/records.hpp"
#include "zembra/shell/secret_text.hpp"
#include "zembra/state/state.hpp"

namespace zembra::shell {

// The host to report to, the job's record and the clock it times its transfers by. The host and the clock outlive
// the job.
struct JobHandle {
    ShellHandle& app;
    std::shared_ptr<RunningJob> job;
    const platform::Clock& clock;
};

// How a job step or the whole job ended: its result, the text the user sees, or the user's cancellation.
struct Failed {
    std::string text;
};
struct Cancelled {};

using UploadOutcome = std::variant<CompleteInfo, Failed, Cancelled>;
using BackupOutcome = std::variant<BackupSummary, Failed, Cancelled>;

// Uploads the pending blob under the held lock, with progress, lock refreshes and cancellation, and tidies the
// pending folder after a failure.
UploadOutcome upload_pending_blob(const JobHandle& handle, const ApiClient& client, const DerivedKeys& keys,
                                  ResumeKind kind, const std::filesystem::path& blob, std::uint64_t size,
                                  const CodeLock& lock);

// The number of 8 MiB parts of an upload of size bytes.
inline std::uint64_t part_count(std::uint64_t size) { return size / part_size_bytes + (size % part_size_bytes != 0); }

// Removes a pending blob (errors ignored); a path the local state names that is not a blob of the pending folder is
// left alone.
void remove_blob(const std::filesystem::path& blob);

// What start_backup hands the backup thread; the thread owns it.
struct BackupArgs {
    std::vector<SelectionItem> items;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> absent_left_out;
    std::optional<SecretText> code;  // none for a new backup
    bool force = false;
};

BackupOutcome run_backup_job(const JobHandle& handle, BackupArgs args);

// Runs the job, sends its one closing event, then gives the slot back.
void backup_thread_main(std::shared_ptr<AppState> state, JobHandle handle, BackupArgs args);

}  // namespace zembra::shell
