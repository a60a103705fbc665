/*
 * Helpers a job uses to react to cancellation and to report progress. cancellable_client copies a
 * client and gives the copy an interrupt that throws JobCancelled once the job's cancel flag is
 * set. StallWatch hooks a client's byte counter and emits a stalled hint, and later its clearing,
 * when the count stops changing for stall_after. The progress functions build ProgressPayload
 * values and emit them, ignoring send errors. pack_progress returns a throttled callback for the
 * packing phase.
 */
#include "zembra/shell/job_progress.hpp"

#include <memory>

#include <fmt/format.h>

namespace zembra::shell {

ApiClient cancellable_client(const ApiClient& client, const RunningJob& job) {
    ApiClient copy = client;
    // Each check is counted in cancel_looks before the flag is tested. The lambda captures its own
    // copies of the job's handles rather than the job.
    copy.set_interrupt([cancel = job.cancel, looks = job.cancel_looks] {
        looks->fetch_add(1);
        if (cancel->load()) throw JobCancelled{};
    });
    return copy;
}

StallWatch::StallWatch(ShellHandle& app, std::string_view event, std::string job_id, const platform::Clock& clock)
    : app_(app), event_(event), job_id_(std::move(job_id)), clock_(clock), last_move_(clock.monotonic()) {}

// A stall still shown when the watch ends is cleared so the page does not keep it.
StallWatch::~StallWatch() {
    if (stalled_) tell(false);
}

void StallWatch::watch(ApiClient& client) {
    // The callback captures this, so the watch must outlive every use of the client it watches.
    client.set_bytes_moved([this](std::uint64_t bytes) { moved(bytes); });
}

void StallWatch::moved(std::uint64_t bytes) {
    const auto now = clock_.monotonic();
    // Any change in the byte count counts as movement and clears a reported stall.
    if (bytes != last_bytes_) {
        last_bytes_ = bytes;
        last_move_ = now;
        if (stalled_) tell(false);
    } else if (!stalled_ && now - last_move_ >= stall_after) {
        tell(true);
    }
}

void StallWatch::tell(bool stalled) noexcept {
    // The flag changes even when the hint is dropped, so the destructor and later calls act on the
    // last state tried.
    stalled_ = stalled;
    try {
        emit_ignoring_error(app_, event_, StalledPayload{job_id_, stalled});
    } catch (const std::bad_alloc&) {
        // A hint that cannot be built is dropped, as one that cannot be sent is.
    }
}

ProgressPayload progress_event(std::string_view job_id, std::string_view phase, std::uint64_t done, std::uint64_t total,
                               std::string_view message) {
    return ProgressPayload{std::string(job_id), std::string(phase), done, total, std::string(message)};
}

ProgressPayload progress_event_owned(std::string job_id, std::string_view phase, std::uint64_t done,
                                     std::uint64_t total, std::string message) {
    return ProgressPayload{std::move(job_id), std::string(phase), done, total, std::move(message)};
}

void emit_backup_progress(ShellHandle& app, const RunningJob& job, std::string_view phase, std::uint64_t done,
                          std::uint64_t total, std::string_view message) {
    emit_ignoring_error(app, event::backup_progress, progress_event(job.id, phase, done, total, message));
}

void emit_restore_progress(ShellHandle& app, const RunningJob& job, std::string_view phase, std::uint64_t done,
                           std::uint64_t total, std::string_view message) {
    emit_ignoring_error(app, event::restore_progress, progress_event(job.id, phase, done, total, message));
}

std::function<void(const PackProgress&)> pack_progress(ShellHandle& app, std::string job_id, std::uint64_t total,
                                                       const platform::Clock& clock) {
    // The throttle is not copyable; the callback shares it with its copies.
    auto throttle = std::make_shared<ProgressThrottle>(clock);
    // app is captured by reference and must outlive the callback; the copied job_id and shared
    // throttle travel with each copy.
    return [&app, job_id = std::move(job_id), total, throttle](const PackProgress& progress) noexcept {
        // Calls that the throttle does not let through are skipped without emitting.
        if (!progress_due(*throttle)) return;
        try {
            emit_ignoring_error(app, event::backup_progress,
                                progress_event_owned(job_id, "packing", progress.bytes_done, total,
                                                     fmt::format("Packing: {} files", progress.files_done)));
        } catch (const std::bad_alloc&) {
            // A progress hint that cannot be built is dropped, as one that cannot be sent is.
        }
    };
}

// Divides by 1048576 bytes per MiB and keeps one decimal: 5242880 bytes gives "5.0 MiB", and
// 1572864 gives "1.5 MiB".
std::string mib_text(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0); }

}  // namespace zembra::shell
