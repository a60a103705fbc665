#pragma once

// What every job uses to report: the progress payloads and their sending, and the two markers that a progress
// callback (or a cancellable client) throws to stop the core's upload or download.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/client/client.hpp"
#include "zembra/pack/pack_progress.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/shell/app_state.hpp"
#include "zembra/shell/events.hpp"
#include "zembra/shell/host.hpp"

namespace zembra::shell {

// Thrown by a progress callback when the job's cancel flag is set.
struct JobCancelled {};
// Thrown by the upload's progress callback when another run has taken the per-code lock over.
struct LockLost {};

// A copy of the client whose calls throw JobCancelled once the job's cancel flag is set: between attempts, and in
// the middle of a transfer within about a second, however stalled it is. The flag (and the job's count of the looks
// at it) is shared with the copy.
ApiClient cancellable_client(const ApiClient& client, const RunningJob& job);

// How long no byte of a job's transfers may move before the page is told they stand still. The client's hook comes
// about once a second while the server is silent, so the page hears of a stall within about 11 s.
inline constexpr std::chrono::seconds stall_after{10};

// Watches one job's server transfers through the client's bytes-moved hook and tells the page by the event (with a
// StalledPayload) when they stand still: once no byte has moved for stall_after, and again as soon as bytes move. A
// change of the count is a move (each request counts from 0). Gone, it tells a stall it told as over. The app and
// the clock must outlive the watch; it is used on the job's thread only.
class StallWatch {
public:
    StallWatch(ShellHandle& app, std::string_view event, std::string job_id,
               const platform::Clock& clock = platform::system_clock());
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Makes the transfers of the client (and of copies made from it afterwards) report to this watch, which must
    // outlive their calls.
    void watch(ApiClient& client);
    // The hook: the bytes the request in flight has moved so far.
    void moved(std::uint64_t bytes);

private:
    void tell(bool stalled) noexcept;

    ShellHandle& app_;
    std::string_view event_;
    std::string job_id_;
    const platform::Clock& clock_;
    std::optional<std::uint64_t> last_bytes_;
    std::chrono::steady_clock::time_point last_move_;
    bool stalled_ = false;
};

// The payload of a progress event; the first copies its texts, the second takes them over.
ProgressPayload progress_event(std::string_view job_id, std::string_view phase, std::uint64_t done, std::uint64_t total,
                               std::string_view message);
ProgressPayload progress_event_owned(std::string job_id, std::string_view phase, std::uint64_t done,
                                     std::uint64_t total, std::string message);

// Sends the event; a failure to send is dropped (progress and closing events are never retried).
template <class Payload>
void emit_ignoring_error(ShellHandle& app, std::string_view name, const Payload& payload) {
    (void)emit_event(app, name, payload);
}

// Sends "backup://progress" for the job.
void emit_backup_progress(ShellHandle& app, const RunningJob& job, std::string_view phase, std::uint64_t done,
                          std::uint64_t total, std::string_view message);

// Sends "restore://progress" for the job.
void emit_restore_progress(ShellHandle& app, const RunningJob& job, std::string_view phase, std::uint64_t done,
                           std::uint64_t total, std::string_view message);

// The packing progress callback of a backup: "Packing: {} files" with the bytes packed against total, at most one
// event per 100 ms (its own throttle, on clock). The app and the clock must outlive the callback. Never throws back
// into the pack writer.
std::function<void(const PackProgress&)> pack_progress(ShellHandle& app, std::string job_id, std::uint64_t total,
                                                       const platform::Clock& clock = platform::system_clock());

// Bytes as MiB with one decimal: "20.5 MiB".
std::string mib_text(std::uint64_t bytes);

}  // namespace zembra::shell
