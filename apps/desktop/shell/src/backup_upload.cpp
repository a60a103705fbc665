// The upload step of the backup job. Cancellation and a lost lock reach the core's uploader only as exceptions:
// thrown from its progress callback between parts, or, for a cancel, from the client's interrupt, which the HTTP
// transport catches inside its callback and rethrows once the aborted transfer has returned.

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "backup_job.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/shell/job_progress.hpp"
#include "zembra/upload/upload.hpp"

namespace zembra::shell {

namespace {

constexpr std::string_view lock_taken_over = "the lock for this code was taken over by another run; stopping";
constexpr auto lock_refresh_interval = std::chrono::seconds(59);

// The state of one upload's progress callback.
class UploadReporter {
public:
    UploadReporter(const JobHandle& handle, const CodeLock& lock, std::uint64_t total)
        : handle_(handle), lock_(lock), total_(total), last_refresh_(platform::system_clock().monotonic()) {}

    void operator()(std::uint64_t sent) {
        if (handle_.job->cancel->load()) throw JobCancelled{};
        const auto now = platform::system_clock().monotonic();
        if (std::chrono::duration_cast<std::chrono::seconds>(now - last_refresh_) > lock_refresh_interval) {
            last_refresh_ = now;
            if (!refresh_code_lock(lock_)) throw LockLost{};
        }
        if (sent < total_ && !progress_due(throttle_)) return;
        emit_backup_progress(handle_.app, *handle_.job, "uploading", sent, total_,
                             fmt::format("Uploading {} of {}", mib_text(sent), mib_text(total_)));
        // Every part is on the server, which now joins and checks them: long enough for a large backup to be seen.
        if (sent == total_)
            emit_backup_progress(handle_.app, *handle_.job, "finalizing", sent, total_, "Completing the upload");
    }

private:
    const JobHandle& handle_;
    const CodeLock& lock_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point last_refresh_;
    ProgressThrottle throttle_;
};

bool is_exists_refusal(const UploadError& error) {
    return error.kind == UploadError::Kind::Client && error.client.kind == ClientError::Kind::Api &&
           error.client.code == "exists";
}

// Whether the server may already hold this blob although the upload failed: a completion that went through while
// its run never heard so (cut off, killed or cancelled) leaves a later run with a refusal. A new backup's fresh
// session is refused because the code exists; a resumed session is found closed, which ends an update as no longer
// resumable.
bool may_be_stored_already(const UploadError& error, ResumeKind kind) {
    return (kind == ResumeKind::Create && is_exists_refusal(error)) || error.kind == UploadError::Kind::NotResumable;
}

// The stored backup is this very blob (its length and sealed end match), whole.
std::optional<CompleteInfo> stored_as_this_blob(const ApiClient& client, std::string_view id,
                                                const std::filesystem::path& blob, std::uint64_t size) {
    if (!verify_upload(client, id, blob, size)) return std::nullopt;
    auto meta = get_meta(client, id);
    if (!meta) return std::nullopt;
    return CompleteInfo{meta->size, meta->created, meta->gen};
}

bool resume_record_remains(std::string_view id) {
    const auto state = load_state();
    return state && find_resume_record(*state, id) != nullptr;
}

Failed failure_text(const UploadError& error, ResumeKind kind, bool record_remains) {
    if (kind == ResumeKind::Create && is_exists_refusal(error)) {
        return {
            "the server reports that this code is already in use; something is wrong with the code, nothing "
            "was uploaded"};
    }
    // The error may carry the server's own words.
    const std::string text = escape_for_display(error.display());
    if (!record_remains) return {fmt::format("cannot start the upload: {}", text)};
    const bool blob_problem = error.kind == UploadError::Kind::Blob;
    return {fmt::format("upload failed: {}{}", text,
                        blob_problem ? "" : ". Run again with the same code (update) to resume.")};
}

}  // namespace

UploadOutcome upload_pending_blob(const JobHandle& handle, const ApiClient& client, const DerivedKeys& keys,
                                  ResumeKind kind, const std::filesystem::path& blob, std::uint64_t size,
                                  const CodeLock& lock) {
    RunningJob& job = *handle.job;
    job.upload_started.exchange(true);
    if (!refresh_code_lock(lock)) {
        job.lock_lost.exchange(true);
        return Failed{std::string(lock_taken_over)};
    }
    UploadReporter reporter(handle, lock, size);
    const UploadOptions options{[&reporter](std::uint64_t sent) { reporter(sent); }, kind == ResumeKind::Create};
    StallWatch stalls(handle.app, event::backup_stalled, job.id, handle.clock);
    ApiClient cancellable = cancellable_client(client, job);
    stalls.watch(cancellable);
    const std::string_view id = keys.id.view();
    std::expected<CompleteInfo, UploadError> uploaded;
    try {
        uploaded = upload_blob_resumable(cancellable, keys, kind, blob, size, options);
        if (!uploaded && may_be_stored_already(uploaded.error(), kind)) {
            if (auto stored = stored_as_this_blob(cancellable, id, blob, size)) return std::move(*stored);
        }
    } catch (const JobCancelled&) {
        return Cancelled{};
    } catch (const LockLost&) {
        job.lock_lost.exchange(true);
        return Failed{std::string(lock_taken_over)};
    } catch (...) {
        return Failed{"internal error during the upload; run again with the same code to resume"};
    }
    if (uploaded) return std::move(*uploaded);

    const bool ours = owns_lock(job);
    if (uploaded.error().kind == UploadError::Kind::NotResumable) {
        if (ours) {
            (void)modify_state([&](State& state) {
                if (!find_resume_record(state, id)) return false;
                remove_resume_records(state, id);
                return true;
            });
            remove_blob(blob);
        }
        return Failed{
            "the interrupted update can no longer be resumed (the server session expired or was "
            "replaced); start the update again. The stored backup is unchanged."};
    }
    const bool record_remains = resume_record_remains(id);
    if (ours && !record_remains) remove_blob(blob);
    return failure_text(uploaded.error(), kind, record_remains);
}

}  // namespace zembra::shell
