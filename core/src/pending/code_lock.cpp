#include <fmt/format.h>

#include "zembra/home/home.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/text.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {
namespace {

// A lock holds one short line.
constexpr std::uint64_t lock_file_max_bytes = 4096;

std::string lock_line(const platform::Clock& clock) {
    return fmt::format("pid {} time {}\n", platform::current_process_id(), now_utc_string(clock));
}

}  // namespace

bool code_lock_is_held(const std::filesystem::path& path, std::int64_t now) {
    const auto modified = platform::modified_unix_seconds(path);
    if (!modified) return false;
    // Only the age tells: a process id says nothing about a run in another PID namespace sharing this home.
    const std::int64_t age = now - *modified;
    return age >= 0 && age < lock_stale_after_seconds;
}

std::filesystem::path pending_dir() { return app_home_dir() / "pending"; }

std::filesystem::path pending_blob_path(std::string_view id) { return pending_dir() / fmt::format("{}.blob", id); }

std::filesystem::path code_lock_path(std::string_view id) { return pending_dir() / fmt::format("{}.lock", id); }

CodeLock::CodeLock(CodeLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

CodeLock::~CodeLock() { (void)release_code_lock(*this); }

std::expected<CodeLock, CoreError> acquire_code_lock(std::string_view id, const platform::Clock& clock) {
    std::error_code ec;
    std::filesystem::create_directories(pending_dir(), ec);
    if (ec) return std::unexpected(CoreError::from_io(IoError::from_errno(ec.value())));
    const auto path = code_lock_path(id);

    for (int attempt = 0;; ++attempt) {
        if (attempt == 2)
            return std::unexpected(CoreError::message("another zembra run appears to be using this code"));
        auto created = platform::create_new_file(path, lock_line(clock));
        if (created) return CodeLock(path);  // a failed write of the line still leaves the lock taken
        if (created.error().kind != IoError::Kind::AlreadyExists) {
            return std::unexpected(
                CoreError::message(fmt::format("cannot create the lock file: {}", created.error().display())));
        }
        if (code_lock_is_held(path, clock.unix_seconds())) {
            return std::unexpected(CoreError::message(
                "another zembra run appears to be using this code. If no other run is active, wait two hours or "
                "delete the lock file in the pending folder and try again."));
        }
        std::filesystem::remove(path, ec);
    }
}

bool lock_is_ours(const std::filesystem::path& path) {
    // Never through a link and never waiting on a FIFO planted there.
    auto text = platform::read_regular_file(path, lock_file_max_bytes);
    if (!text || !is_valid_utf8(*text)) return false;
    return text->starts_with(fmt::format("pid {} ", platform::current_process_id()));
}

bool refresh_code_lock(const CodeLock& lock, const platform::Clock& clock) {
    if (!lock_is_ours(lock.path())) return false;
    auto temp = lock.path();
    temp.replace_extension("lock.tmp");
    const std::string line = lock_line(clock);
    // The rename replaces the lock in one step, so a reader never sees half a line. When it cannot be done, the
    // line is written in place: a lock that keeps its heartbeat matters more than one that is always whole.
    if (!platform::replace_file_durably(lock.path(), temp, line)) (void)platform::overwrite_file(lock.path(), line);
    return true;
}

std::expected<void, IoError> release_code_lock(CodeLock& lock) {
    if (!std::exchange(lock.held_, false)) return {};
    if (!lock_is_ours(lock.path_)) return {};
    std::error_code ec;
    std::filesystem::remove(lock.path_, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    return {};
}

}  // namespace zembra
